// The 30-byte waypoint record.
#include "nav/WaypointRecord.h"

#include <gtest/gtest.h>

namespace {

QByteArray Hex(const char* hex)
{
  return QByteArray::fromHex(hex);
}

TEST(WaypointRecord, PositionsTruncateTowardZero)
{
  EXPECT_EQ(WaypointRecord::Degrees7(7.479), 74790000);
  // Scaled by 1e7 this is -1.9. Truncation gives -1, where rounding or flooring would give -2.
  EXPECT_EQ(WaypointRecord::Degrees7(-0.00000019), -1);
  EXPECT_EQ(WaypointRecord::Degrees7(0.00000019), 1);
  EXPECT_EQ(WaypointRecord::Degrees7(-179.99999999), -1799999999);
  // Converting a double that does not fit into an integer is undefined in C++, so the value has to
  // be limited before the conversion.
  EXPECT_EQ(WaypointRecord::Degrees7(1e300), 2147483647) << "kept within the field";
}

TEST(WaypointRecord, StartValuesClearAndAdd)
{
  WaypointRecord r;
  EXPECT_EQ(r.toByteArray(), QByteArray(30, '\0')) << "Clear right after start sends 30 zeros";
  r.SetClear();
  EXPECT_EQ(r.toByteArray(), QByteArray(30, '\0'));

  // SetPoint takes latitude first, but the record stores longitude first.
  r.SetPoint(53.308408, 7.479, WaypointRecord::Properties{});
  // lon 74790000 = 0x04753470, lat 533084080 = 0x1FC637B0, altitude 10,
  // status 1, heading -1, radius 3, hold time 15, event 1, 12 zeros.
  const QByteArray add = Hex("70347504"
                             "b037c61f"
                             "0a000000"
                             "01"
                             "ffff"
                             "03"
                             "0f"
                             "01"
                             "000000000000000000000000");
  EXPECT_EQ(r.toByteArray(), add);

  r.SetClear();
  QByteArray cleared = add;
  // Byte 12 is the status, 1 after SetPoint and 0 after SetClear. It is the only byte SetClear
  // changes, so a cleared record still names the point it refers to.
  cleared[12] = 0;
  EXPECT_EQ(r.toByteArray(), cleared) << "Clear keeps the Add's position and properties";
}

TEST(WaypointRecord, OneByteFieldsTakeTheLowByte)
{
  WaypointRecord r;
  WaypointRecord::Properties p;
  // Fractions are cut, not rounded: 250.9 is stored as 250 and the event's 255.7 as 255. Rounding
  // the latter would give 256, whose low byte is 0.
  p.altitude = 250.9;
  // 360 is 0x0168 and needs both heading bytes, stored as 0x68 and then 0x01.
  p.heading = 360;
  p.radius = 250;
  p.holdTime = 0;
  p.event = 255.7;
  r.SetPoint(-33.5, -70.25, p);
  const auto& b = r.bytes();
  EXPECT_EQ(b[8], 250);
  EXPECT_EQ(b[13], 0x68);
  EXPECT_EQ(b[14], 0x01);
  EXPECT_EQ(b[15], 250);
  EXPECT_EQ(b[16], 0);
  EXPECT_EQ(b[17], 255);
  p.radius = 300; // outside the edit's range: the low byte
  r.SetPoint(0, 0, p);
  EXPECT_EQ(r.bytes()[15], 300 & 0xFF);
}

} // namespace
