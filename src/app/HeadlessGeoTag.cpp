#include "app/HeadlessGeoTag.h"

#include "nav/GeoTagFile.h"

#include <QStringList>
#include <cmath>
#include <cstdio>

int RunHeadlessGeoTag(const CommandLine& cl)
{
  if (cl.geotagEdges.isEmpty()) {
    GeoReference geo;
    QString message;
    if (!geotag::Read(cl.geotagFile, &geo, &message)) {
      std::fprintf(stderr, "vl-tool: %s: %s\n", qPrintable(cl.geotagFile), qPrintable(message.simplified()));
      return 1;
    }
    std::printf("top %f bottom %f left %f right %f\n", geo.CornerLat2, geo.CornerLat3, geo.CornerLon2,
                geo.CornerLon3);
    return 0;
  }
  const QStringList parts = cl.geotagEdges.split(',');
  double v[4] = {};
  bool ok = parts.size() == 4;
  for (int i = 0; ok && i < 4; ++i) {
    v[i] = parts[i].trimmed().toDouble(&ok);
    ok = ok && std::abs(v[i]) <= (i < 2 ? 90.0 : 180.0);
  }
  if (!ok || v[0] <= v[1] || v[2] == v[3]) {
    std::fprintf(stderr,
                 "vl-tool: --edges needs TOP,BOTTOM,LEFT,RIGHT in degrees: latitudes of the top and bottom "
                 "edge (top north of bottom), longitudes of the left and right edge.\n");
    return 2;
  }
  QString message;
  if (!geotag::Write(cl.geotagFile, v[0], v[1], v[2], v[3], &message)) {
    std::fprintf(stderr, "vl-tool: %s\n", qPrintable(message.simplified()));
    return 1;
  }
  std::printf("%s: GPS data written\n", qPrintable(cl.geotagFile));
  return 0;
}
