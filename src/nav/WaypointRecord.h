#pragma once
#include <QByteArray>
#include <array>
#include <cstdint>

// The 30-byte record of GO ('s'), Add and Clear ('w'), little-endian:
//
//   0 longitude  4 latitude (degrees x 10^7, truncated toward zero)
//   8 altitude (4)  12 status (1 go/add, 0 clear)  13 heading (2, signed)
//  15 tolerance radius  16 hold time  17 event  18..29 never written
//
// One record lives as long as the window: every operation overwrites only
// the fields it sets, so Clear sends the position and properties of the last
// GO or Add with status 0.
class WaypointRecord
{
public:
  static constexpr int kSize = 30;

  // The edit fields' values as the record takes them (truncated; the
  // one-byte fields take the low byte).
  struct Properties
  {
    double altitude = 10; // EHoehe
    double heading = -1;  // EHeading
    double radius = 3;    // ERadius
    double holdTime = 15; // EHaltTime
    double event = 1;     // EEvent
  };

  // GO and Add: the clicked point, the properties and status 1.
  void SetPoint(double lat, double lon, const Properties& p);
  // Clear: status 0, everything else as it was.
  void SetClear() { m_bytes[12] = 0; }

  const std::array<uint8_t, kSize>& bytes() const { return m_bytes; }
  QByteArray toByteArray() const { return QByteArray(reinterpret_cast<const char*>(m_bytes.data()), kSize); }

  // Degrees as the record's signed integer of 10^-7 degree.
  static int32_t Degrees7(double degrees);

private:
  void put(int offset, int width, int64_t value);
  std::array<uint8_t, kSize> m_bytes{};
};
