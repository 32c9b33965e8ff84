// The instrument widgets of the navigation window.
#include "widgets/AngularMeter.h"
#include "widgets/Lamp.h"
#include "widgets/LedMatrixText.h"
#include "widgets/LevelBar.h"
#include "widgets/NeedleMeter.h"

#include <QImage>
#include <gtest/gtest.h>

namespace {

TEST(Instruments, PositionsStayWithinTheirRanges)
{
  NeedleMeter volts(nullptr, 87, 155);
  AngularMeter compass(nullptr, 0, 360);
  LevelBar rx(nullptr, 0, 200);
  // Each row holds the input, then the position expected of the voltmeter, the compass and the
  // level bar. Inputs outside a range stop at its nearer end: -5 becomes 87 on the voltmeter,
  // whose range does not start at 0.
  const std::tuple<int, int, int, int> cases[] = {{-5, 87, 0, 0}, {100, 100, 100, 100}, {400, 155, 360, 200}};
  for (auto [in, v, c, r] : cases) {
    volts.setPosition(in);
    compass.setPosition(in);
    rx.setPosition(in);
    EXPECT_EQ(volts.position(), v) << in;
    EXPECT_EQ(compass.position(), c) << in;
    EXPECT_EQ(rx.position(), r) << in;
  }
}

// The voltmeter's caption ("UBat [V]") between the scale's numbers and the
// pivot: at the navigation window's size and at others, it covers none of
// them and stays inside the meter.
TEST(Instruments, TheNeedleMetersCaptionCoversNoNumberOfItsScale)
{
  const QSize sizes[] = {{86, 72}, {110, 80}, {70, 60}, {200, 150}, {60, 60}};
  for (const QSize size : sizes) {
    NeedleMeter volts(nullptr, 87, 155);
    volts.setCaption("UBat [V]");
    // Numbers start at 90 and follow every 20 while they fit the range up to 155: 90, 110, 130 and
    // 150, shown as 9, 11, 13 and 15.
    volts.setScale(90, 20, 5, 10);
    volts.setFixedSize(size);
    // Qt holds back the resize event of a hidden widget until it is shown, so the size is set
    // first and the rectangles are read only after this call.
    volts.show();
    const QRectF caption = volts.captionRect();
    // An empty rectangle intersects nothing, so without this check a missing caption would pass
    // the loop below.
    ASSERT_FALSE(caption.isEmpty()) << size.width() << "x" << size.height();
    EXPECT_TRUE(QRectF(volts.rect()).contains(caption)) << size.width() << "x" << size.height();
    const QList<QRectF> numbers = volts.scaleTextRects();
    ASSERT_EQ(numbers.size(), 4) << "9, 11, 13 and 15 V";
    for (const QRectF& n : numbers)
      EXPECT_FALSE(n.intersects(caption))
          << size.width() << "x" << size.height() << ": number at " << n.x() << "," << n.y() << " "
          << n.width() << "x" << n.height() << ", caption at " << caption.x() << "," << caption.y() << " "
          << caption.width() << "x" << caption.height();
  }
}

TEST(Instruments, LevelBarBandsRedYellowGreen)
{
  LevelBar bar(nullptr, 0, 200);
  // The bands are shares in percent: red up to 45, yellow for the next 35, thus up to 80, and
  // green above.
  bar.setBands(45, 35);
  const QColor red(255, 0, 0), yellow(255, 255, 0), green(0, 255, 0);
  for (int i = 0; i < LevelBar::kSegments; ++i) {
    // A segment takes the colour of the band its middle lies in. With 20 segments, number 8 lies
    // at 42.5 and is red, while number 9 at 47.5 is yellow.
    const double share = (i + 0.5) * 100.0 / LevelBar::kSegments;
    const QColor expected = share < 45 ? red : share < 80 ? yellow : green;
    EXPECT_EQ(bar.segmentColour(i, true), expected) << i;
    EXPECT_LT(bar.segmentColour(i, false).value(), expected.value()) << "unlit is dim";
  }
  // A segment lights only when its full 10 units are reached, so 9 lights none and 199 lights 19.
  const std::pair<int, int> lit[] = {{0, 0}, {9, 0}, {10, 1}, {90, 9}, {199, 19}, {200, 20}};
  for (auto [pos, n] : lit) {
    bar.setPosition(pos);
    EXPECT_EQ(bar.litSegments(), n) << pos;
  }
}

// Counts the pixels of roughly the lit colour in each character cell.
std::vector<int> LitPerCell(LedMatrixText& t, double dpr)
{
  // The image is sized in device pixels and told its ratio, so the widget paints in its own
  // coordinates and still fills the image at a ratio of 2.
  QImage img(t.size() * dpr, QImage::Format_RGB32);
  img.setDevicePixelRatio(dpr);
  t.render(&img);
  std::vector<int> cells(size_t(t.charCount()), 0);
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (qGreen(img.pixel(x, y)) > 200)
        ++cells[size_t(std::min(t.charCount() - 1, x * t.charCount() / img.width()))];
  return cells;
}

TEST(Instruments, LedTextSitsAtTheRightEndAtEveryPixelRatio)
{
  LedMatrixText t(6);
  t.resize(76, 22);
  t.setText("0m");
  for (double dpr : {1.0, 2.0}) {
    // "0m" fills two of the six cells, so cells 0 to 3 must stay dark and cells 4 and 5 must show
    // lit pixels.
    const std::vector<int> cells = LitPerCell(t, dpr);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(cells[size_t(i)], 0) << "cell " << i << " at " << dpr;
    EXPECT_GT(cells[4], 0);
    EXPECT_GT(cells[5], 0);
  }
  t.setAlignment(Qt::AlignLeft);
  EXPECT_GT(LitPerCell(t, 1.0)[0], 0);
}

TEST(Instruments, LampKeepsItsOnColour)
{
  Lamp l(nullptr, QColor(0, 255, 0));
  l.resize(16, 16);
  l.setLit(true);
  // The colour changes while the lamp is lit, so the picture must show the new green of 210 and
  // not just the stored value.
  l.setOnColour(QColor(0, 210, 0));
  EXPECT_EQ(l.onColour(), QColor(0, 210, 0));
  QImage img(16, 16, QImage::Format_RGB32);
  // A new QImage holds undefined pixels, so it is filled before drawing. The second fill removes
  // the lit picture, so that the dark reading cannot come from it.
  img.fill(Qt::black);
  l.render(&img);
  // The pixel lies just beside the centre of the 16 by 16 lamp. The limit of 150 separates the lit
  // green from the unlit shade.
  EXPECT_GT(qGreen(img.pixel(9, 9)), 150);
  l.setLit(false);
  img.fill(Qt::black);
  l.render(&img);
  EXPECT_LT(qGreen(img.pixel(9, 9)), 150);
}

} // namespace
