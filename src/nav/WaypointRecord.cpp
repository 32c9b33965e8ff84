#include "nav/WaypointRecord.h"

#include <cmath>

namespace {
// Truncated toward zero and kept within what the field's type can hold, so
// that a wild value cannot make the conversion undefined.
int64_t Truncate(double v)
{
  if (!(v == v))
    return 0;
  const double t = std::trunc(v);
  if (t > 2147483647.0)
    return 2147483647;
  if (t < -2147483648.0)
    return -2147483648LL;
  return int64_t(t);
}
} // namespace

int32_t WaypointRecord::Degrees7(double degrees)
{
  return int32_t(Truncate(degrees * 10000000.0));
}

void WaypointRecord::put(int offset, int width, int64_t value)
{
  const uint64_t u = uint64_t(value);
  for (int i = 0; i < width; ++i)
    m_bytes[size_t(offset + i)] = uint8_t(u >> (8 * i));
}

void WaypointRecord::SetPoint(double lat, double lon, const Properties& p)
{
  put(0, 4, Degrees7(lon));
  put(4, 4, Degrees7(lat));
  put(8, 4, Truncate(p.altitude));
  m_bytes[12] = 1;
  put(13, 2, Truncate(p.heading));
  put(15, 1, Truncate(p.radius));
  put(16, 1, Truncate(p.holdTime));
  put(17, 1, Truncate(p.event));
}
