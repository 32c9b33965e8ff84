/*
 * Prints the geo-reference stored in a JPEG file, or writes a new one when edges were given; text
 * that does not parse into four plausible edges ends the run before the file is touched.
 */
#include "app/HeadlessGeoTag.h"

#include "app/CliOutput.h"
#include "nav/GeoTagFile.h"

#include <QStringList>
#include <cmath>

int RunHeadlessGeoTag(const CommandLine& cl)
{
  CliOutput out(cl);
  if (cl.geotagEdges.isEmpty()) {
    GeoReference geo;
    QString message;
    if (!geotag::Read(cl.geotagFile, &geo, &message))
      return out.fail(cl.geotagFile + ": " + message.simplified());
    out.result(QString::asprintf("top %f bottom %f left %f right %f", geo.CornerLat(2), geo.CornerLat(3),
                                 geo.CornerLon(2), geo.CornerLon(3)));
    return exitcode::kOk;
  }
  const QStringList parts = cl.geotagEdges.split(',');
  double v[4] = {};
  bool ok = parts.size() == 4;
  for (int i = 0; ok && i < 4; ++i) {
    v[i] = parts[i].trimmed().toDouble(&ok);
    // The first two values are latitudes, the others longitudes. A parsed "nan" fails this
    // comparison too.
    ok = ok && std::abs(v[i]) <= (i < 2 ? 90.0 : 180.0);
  }
  // Left may be greater than right: 50,49,179,-179 passes, a map across the 180 degree meridian.
  // Only equal longitudes are refused.
  if (!ok || v[0] <= v[1] || v[2] == v[3])
    return out.fail(
        "--edges needs TOP,BOTTOM,LEFT,RIGHT in degrees: latitudes of the top and bottom edge (top "
        "north of bottom), longitudes of the left and right edge.",
        exitcode::kUsage);
  QString message;
  if (!geotag::Write(cl.geotagFile, v[0], v[1], v[2], v[3], &message))
    return out.fail(message.simplified());
  out.summary(cl.geotagFile + ": GPS data written");
  return exitcode::kOk;
}
