#pragma once
#include <QString>
#include <QStringList>

// The map's geo-reference, carried as text in the JPEG comment:
//
//   GEO-Information,top:right,top:left,bottom:right,bottom:left,0.000000
//
// four latitude:longitude pairs with six decimals and '.', then a number
// that is not read. Words are split at ',' and ':'; runs of separators count
// as one.
class GeoReference
{
public:
  // Pairs in comment order: 1 (top, right), 2 (top, left), 3 (bottom,
  // right), 4 (bottom, left) as this window writes them.
  double CornerLat(int pair) const;
  double CornerLon(int pair) const;
  // Pixels per degree of longitude and of latitude for the map area's size.
  double ScaleX() const { return m_scaleX; }
  double ScaleY() const { return m_scaleY; }

  static QString Comment(double top, double bottom, double left, double right);
  static QStringList Words(const QString& text);

  enum class Read {
    Ok,
    WrongWordCount, // "Illegal GPS JPEG comment! ..."
    WrongHeader,    // "Wrong header in JPEG comment!"
    BadNumber,      // "Can't read GPS coordinates from JPEG comment !"
  };
  // Takes the corners from a comment. A number too large for a double stops
  // the reading; the pairs read before it stay.
  Read ApplyComment(const QString& text, int* wordCount = nullptr);

  // Scales for a map area of width x height pixels. A zero span changes
  // nothing for its axis and the ones after it: no longitude span keeps both
  // scales, no latitude span keeps ScaleY.
  void ComputeMapScale(int width, int height);

  // Coordinates of a pixel of a map area of the given height; false while
  // there is no scale (no geo-reference).
  bool PixelToCoord(double x, double y, int height, double* lat, double* lon) const;
  // Pixel of a coordinate, x from the left edge, y from the top edge; false
  // when the result is not a number.
  bool CoordToPixel(double lat, double lon, double* x, double* y) const;

  // Top-left of a marker centred (by its half sizes, halved toward zero) on
  // a pixel, truncated toward zero and kept within a range a widget can take.
  static int MarkerPos(double pixel, int size);
  // The flag's offsets are the aircraft marker's: half its width, a quarter
  // of its height.
  static int FlagLeft(double x, int aircraftWidth) { return MarkerPos(x, aircraftWidth); }
  static int FlagTop(double y, int aircraftHeight) { return MarkerPos(y, aircraftHeight / 2); }

  // A decimal number as the comment reader takes it: blanks trimmed, '.'
  // separator, text that is no number reads as 0. False only for a number
  // too large for a double.
  static bool ReadNumber(const QString& word, double* value);

private:
  double CornerLat1 = 0, CornerLon1 = 0;
  double CornerLat2 = 0, CornerLon2 = 0;
  double CornerLat3 = 0, CornerLon3 = 0;
  double CornerLat4 = 0, CornerLon4 = 0;
  double m_scaleX = 0, m_scaleY = 0;
};
