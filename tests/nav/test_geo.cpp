// The geo-reference: the comment text, the scales and the conversions
// between map pixels and coordinates.
#include "nav/GeoReference.h"

#include <gtest/gtest.h>

namespace {

// Sets the corners through the comment text, as a map file would, so values are rounded to the six
// decimals Comment() writes. It uses EXPECT because the fatal ASSERT macros need a function that
// returns void.
GeoReference Tagged(double top, double bottom, double left, double right)
{
  GeoReference g;
  EXPECT_EQ(g.ApplyComment(GeoReference::Comment(top, bottom, left, right)), GeoReference::Read::Ok);
  return g;
}

TEST(GeoComment, WrittenAndReadBackGivesTheEdgesInCommentOrder)
{
  const QString c = GeoReference::Comment(53.332312, 53.246238, 7.356465, 7.476575);
  // The pairs are latitude:longitude in the order top right, top left, bottom right, bottom left,
  // which are corners 1 to 4. The header, eight numbers and the closing value make ten words.
  EXPECT_EQ(c, "GEO-Information,53.332312:7.476575,53.332312:7.356465,53.246238:7.476575,53.246238:7.356465,"
               "0.000000");
  EXPECT_EQ(GeoReference::Words(c).size(), 10);
  // These edges are exact in binary, so the corners can be compared with EXPECT_EQ.
  const GeoReference g = Tagged(53.5, 53.25, 7.25, 7.75);
  EXPECT_EQ(g.CornerLat(1), 53.5);
  EXPECT_EQ(g.CornerLat(2), 53.5);
  EXPECT_EQ(g.CornerLat(3), 53.25);
  EXPECT_EQ(g.CornerLat(4), 53.25);
  EXPECT_EQ(g.CornerLon(1), 7.75);
  EXPECT_EQ(g.CornerLon(3), 7.75);
  EXPECT_EQ(g.CornerLon(2), 7.25);
  EXPECT_EQ(g.CornerLon(4), 7.25);
  EXPECT_EQ(GeoReference::Comment(-0.5, -1, -180, 180),
            "GEO-Information,-0.500000:180.000000,-0.500000:-180.000000,-1.000000:180.000000,"
            "-1.000000:-180.000000,0.000000");
}

TEST(GeoComment, ReadingRules)
{
  struct Case
  {
    const char* name;
    QString text;
    GeoReference::Read result;
    int words;
    double lat1, lon4;
  };
  // Commas and colons separate alike, and a run of them counts as one separator. The word count is
  // checked before the header, and a refused comment leaves the corners of a fresh reference at 0.
  const Case cases[] = {
      {"doubled separators", "GEO-Information,,53.5::7.75,,:53.5:7.25,53.25,7.75:,53.25:7.25,,0", //
       GeoReference::Read::Ok, 10, 53.5, 7.25},
      {"blanks around numbers", "GEO-Information, 53.5 : 7.75 ,53.5:7.25,53.25:7.75,53.25: 7.25 ,x",
       GeoReference::Read::Ok, 10, 53.5, 7.25},
      {"words that are no numbers read as 0", "GEO-Information,a:b,c:d,e:f,g:h,i", GeoReference::Read::Ok, 10,
       0, 0},
      {"nine words", "GEO-Information,1:2,3:4,5:6,7:8", GeoReference::Read::WrongWordCount, 9, 0, 0},
      {"empty", "", GeoReference::Read::WrongWordCount, 0, 0, 0},
      {"other header", "GPS-Information,1:2,3:4,5:6,7:8,0", GeoReference::Read::WrongHeader, 10, 0, 0},
  };
  for (const Case& c : cases) {
    GeoReference g;
    // Starts at a value no count can have, so a call that failed to set it would show.
    int words = -1;
    EXPECT_EQ(g.ApplyComment(c.text, &words), c.result) << c.name;
    EXPECT_EQ(words, c.words) << c.name;
    EXPECT_EQ(g.CornerLat(1), c.lat1) << c.name;
    EXPECT_EQ(g.CornerLon(4), c.lon4) << c.name;
  }
}

TEST(GeoComment, ANumberTooLargeStopsTheReadingAndKeepsThePairsBefore)
{
  // Four different edges, so each corner that keeps its value can be told apart. 1e400 is beyond
  // the range of a double, and it stands in the second pair.
  GeoReference g = Tagged(1, 2, 3, 4);
  EXPECT_EQ(g.ApplyComment("GEO-Information,53.5:7.75,1e400:7.25,53.25:7.75,53.25:7.25,0"),
            GeoReference::Read::BadNumber);
  EXPECT_EQ(g.CornerLat(1), 53.5);
  EXPECT_EQ(g.CornerLon(1), 7.75);
  EXPECT_EQ(g.CornerLat(2), 1) << "the pair that failed and those after keep their values";
  EXPECT_EQ(g.CornerLon(4), 3);
}

TEST(GeoScale, The800By400CaseClickAndMarkers)
{
  GeoReference g = Tagged(53.5, 53.25, 7.25, 7.75);
  g.ComputeMapScale(800, 400);
  // Pixels per degree: 800 / (7.75 - 7.25) and 400 / (53.5 - 53.25) are both 1600.
  EXPECT_DOUBLE_EQ(g.ScaleX(), 1600);
  EXPECT_DOUBLE_EQ(g.ScaleY(), 1600);

  double lat = 0, lon = 0;
  // Pixel rows grow downwards and latitude upwards, so the map height is needed: 53.25 + (400 -
  // 200) / 1600 = 53.375, and 7.25 + 400 / 1600 = 7.5.
  ASSERT_TRUE(g.PixelToCoord(400, 200, 400, &lat, &lon));
  EXPECT_DOUBLE_EQ(lat, 53.375);
  EXPECT_DOUBLE_EQ(lon, 7.5);
  double x = 0, y = 0;
  ASSERT_TRUE(g.CoordToPixel(lat, lon, &x, &y));
  // With 14 as the size both start 7 pixels left of the point. The flag starts 3 pixels above it,
  // the marker below starts 7 above.
  EXPECT_EQ(GeoReference::FlagLeft(x, 14), 393);
  EXPECT_EQ(GeoReference::FlagTop(y, 14), 197);

  ASSERT_TRUE(g.CoordToPixel(53.375, 7.5, &x, &y));
  EXPECT_DOUBLE_EQ(x, 400);
  EXPECT_DOUBLE_EQ(y, 200);
  EXPECT_EQ(GeoReference::MarkerPos(x, 14), 393);
  EXPECT_EQ(GeoReference::MarkerPos(y, 14), 193);
  EXPECT_EQ(GeoReference::MarkerPos(x, 13), 394) << "13 div 2 is 6";

  // Corners: the top-left pixel is the top-left corner, the bottom edge the
  // bottom latitude.
  ASSERT_TRUE(g.PixelToCoord(0, 400, 400, &lat, &lon));
  EXPECT_DOUBLE_EQ(lat, 53.25);
  EXPECT_DOUBLE_EQ(lon, 7.25);
}

TEST(GeoScale, ZeroSpansKeepTheScalesAndConversionsFailWithoutOne)
{
  GeoReference none;
  double lat = 0, lon = 0, x = -1, y = -1;
  EXPECT_FALSE(none.PixelToCoord(10, 10, 100, &lat, &lon)) << "no map yet";
  // Without a scale every coordinate maps to pixel 0, and half of 14 off that gives -7. The start
  // value -1 would have given -8.
  ASSERT_TRUE(none.CoordToPixel(53.3, 7.4, &x, &y));
  EXPECT_EQ(GeoReference::MarkerPos(x, 14), -7) << "markers sit on the top-left corner";
  EXPECT_EQ(GeoReference::MarkerPos(y, 14), -7);

  GeoReference g = Tagged(53.5, 53.25, 7.25, 7.75);
  g.ComputeMapScale(800, 400);
  // A new comment takes the corners and keeps the scales.
  GeoReference noLon = g;
  ASSERT_EQ(noLon.ApplyComment(GeoReference::Comment(53.5, 53.25, 7.25, 7.25)), GeoReference::Read::Ok);
  // A zero longitude span keeps both scales, although the latitude span alone would give 100 /
  // 0.25 = 400.
  noLon.ComputeMapScale(100, 100);
  EXPECT_EQ(noLon.ScaleX(), 1600);
  EXPECT_EQ(noLon.ScaleY(), 1600);
  GeoReference noLat = g;
  ASSERT_EQ(noLat.ApplyComment(GeoReference::Comment(53.5, 53.5, 7.25, 7.75)), GeoReference::Read::Ok);
  noLat.ComputeMapScale(100, 100);
  // A zero latitude span keeps only the vertical scale; the horizontal one becomes 100 / 0.5 =
  // 200.
  EXPECT_EQ(noLat.ScaleX(), 200);
  EXPECT_EQ(noLat.ScaleY(), 1600);

  // All-zero corners (ten words of no numbers) leave a fresh map unscaled.
  GeoReference zeros;
  zeros.ApplyComment("GEO-Information,a:b,c:d,e:f,g:h,i");
  zeros.ComputeMapScale(800, 400);
  EXPECT_EQ(zeros.ScaleX(), 0);
  EXPECT_FALSE(zeros.PixelToCoord(1, 1, 400, &lat, &lon));
}

TEST(GeoScale, MarkersFarOffTheMapStayInARangeAWidgetTakes)
{
  // The edges differ by one unit in the sixth decimal, the smallest span the comment can hold.
  // That makes about 800 million pixels per degree, so 170 degrees lies far beyond an int, and
  // MarkerPos() limits the result to a million either way.
  GeoReference g = Tagged(53.5, 53.499999, 7.25, 7.250001);
  g.ComputeMapScale(800, 400);
  double x = 0, y = 0;
  ASSERT_TRUE(g.CoordToPixel(-80, 170, &x, &y));
  EXPECT_EQ(GeoReference::MarkerPos(x, 14), 1000000);
  EXPECT_EQ(GeoReference::MarkerPos(-x, 14), -1000000);
}

} // namespace
