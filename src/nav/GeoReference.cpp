/*
 * Turns the text of a map's geo-reference into four corner pairs and back, and converts between
 * pixels of a map area and degrees. ApplyComment stores the corners, ComputeMapScale derives
 * pixels per degree from them, and PixelToCoord and CoordToPixel use both. The scales don't follow
 * the corners by themselves, so ComputeMapScale has to run again after a new comment or a change
 * of the area's size.
 */
#include "nav/GeoReference.h"

#include <QRegularExpression>
#include <cerrno>
#include <cmath>
#include <cstdlib>

QString GeoReference::Comment(double top, double bottom, double left, double right)
{
  // QString::asprintf formats with '.' whatever the locale.
  return "GEO-Information," + QString::asprintf("%f:%f,", top, right) +
         QString::asprintf("%f:%f,", top, left) + QString::asprintf("%f:%f,", bottom, right) +
         QString::asprintf("%f:%f,", bottom, left) + QString::asprintf("%f", 0.0);
}

QStringList GeoReference::Words(const QString& text)
{
  static const QRegularExpression separators("[,:]");
  return text.split(separators, Qt::SkipEmptyParts);
}

bool GeoReference::ReadNumber(const QString& word, double* value)
{
  // Keeps out forms that strtod would accept, such as "nan", "inf" and hexadecimal; they read as 0
  // like other text.
  static const QRegularExpression decimal(R"(^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$)");
  const QString t = word.trimmed();
  *value = 0;
  if (!decimal.match(t).hasMatch())
    return true;
  const QByteArray latin = t.toLatin1();
  // strtod sets errno only on failure, so an old ERANGE must be cleared. Underflow may also report
  // ERANGE, hence the added test for infinity.
  errno = 0;
  const double v = std::strtod(latin.constData(), nullptr);
  if (errno == ERANGE && std::isinf(v))
    return false;
  // An underflow reads as the tiny or zero value strtod gives.
  *value = std::isfinite(v) ? v : 0;
  return true;
}

GeoReference::Read GeoReference::ApplyComment(const QString& text, int* wordCount)
{
  const QStringList w = Words(text);
  if (wordCount)
    *wordCount = int(w.size());
  // The header, four pairs of two words and the last number make 10.
  if (w.size() != 10)
    return Read::WrongWordCount;
  if (w[0] != "GEO-Information")
    return Read::WrongHeader;
  double* const pairs[4][2] = {{&CornerLat1, &CornerLon1},
                               {&CornerLat2, &CornerLon2},
                               {&CornerLat3, &CornerLon3},
                               {&CornerLat4, &CornerLon4}};
  for (int i = 0; i < 4; ++i) {
    double lat = 0, lon = 0;
    if (!ReadNumber(w[1 + 2 * i], &lat))
      return Read::BadNumber;
    *pairs[i][0] = lat;
    if (!ReadNumber(w[2 + 2 * i], &lon))
      return Read::BadNumber;
    *pairs[i][1] = lon;
  }
  return Read::Ok;
}

double GeoReference::CornerLat(int pair) const
{
  const double lat[] = {CornerLat1, CornerLat2, CornerLat3, CornerLat4};
  return pair >= 1 && pair <= 4 ? lat[pair - 1] : 0;
}

double GeoReference::CornerLon(int pair) const
{
  const double lon[] = {CornerLon1, CornerLon2, CornerLon3, CornerLon4};
  return pair >= 1 && pair <= 4 ? lon[pair - 1] : 0;
}

void GeoReference::ComputeMapScale(int width, int height)
{
  // Pairs 2 and 3 are opposite corners, so they give both spans. A width of 800 over longitudes
  // 7.0 to 7.5 gives 1600 pixels per degree.
  const double lonSpan = CornerLon2 - CornerLon3;
  if (lonSpan == 0)
    return;
  const double sx = std::fabs(width / lonSpan);
  if (!std::isfinite(sx))
    return;
  m_scaleX = sx;
  const double latSpan = CornerLat2 - CornerLat3;
  if (latSpan == 0)
    return;
  const double sy = std::fabs(height / latSpan);
  if (std::isfinite(sy))
    m_scaleY = sy;
}

bool GeoReference::PixelToCoord(double x, double y, int height, double* lat, double* lon) const
{
  if (m_scaleX == 0 || m_scaleY == 0)
    return false;
  const double lo = x / m_scaleX + CornerLon2;
  // Pixel rows count downward, so the latitude is measured up from the bottom edge: with height
  // 600, scale 1200 and bottom 50, y = 150 gives 450 / 1200 + 50 = 50.375.
  const double la = (height - y) / m_scaleY + CornerLat3;
  if (!std::isfinite(lo) || !std::isfinite(la))
    return false;
  *lon = lo;
  *lat = la;
  return true;
}

bool GeoReference::CoordToPixel(double lat, double lon, double* x, double* y) const
{
  // While the scales are 0, finite coordinates give pixel (0, 0) and true.
  const double px = (lon - CornerLon2) * m_scaleX;
  const double py = (CornerLat1 - lat) * m_scaleY;
  if (!std::isfinite(px) || !std::isfinite(py))
    return false;
  *x = px;
  *y = py;
  return true;
}

int GeoReference::MarkerPos(double pixel, int size)
{
  // Far outside any map a marker is simply out of sight; the range keeps
  // the conversion to int defined.
  constexpr double kFar = 1e6;
  const double v = std::trunc(pixel - size / 2);
  // Written as a negation so that NaN, which fails every comparison, also ends here and never
  // reaches the int conversion.
  if (!(v > -kFar))
    return int(-kFar);
  if (v > kFar)
    return int(kFar);
  return int(v);
}
