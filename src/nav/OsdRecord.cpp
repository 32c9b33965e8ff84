#include "nav/OsdRecord.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace osd {

int CarriedBytes(int length)
{
  // Where each field of the record starts (the unnamed ones included), and
  // its end.
  static constexpr int kBoundaries[] = {0,  1,  5,  9,  14, 18, 22, 27, 31, 35, 39, 44, 46, 48, 49, 50, 51,
                                        53, 55, 57, 58, 60, 62, 64, 66, 67, 68, 69, 70, 71, 73, 74, 78};
  if (length >= kRecordSize)
    return kRecordSize;
  const auto it = std::upper_bound(std::begin(kBoundaries), std::end(kBoundaries), length);
  return it == std::begin(kBoundaries) ? 0 : *(it - 1);
}

} // namespace osd

namespace osdtext {

QString Satellites(uint8_t sats)
{
  return QString("#Sat %1").arg(sats);
}

QString Altitude(int16_t altimeter)
{
  return QString::asprintf("%dm", altimeter / 20); // C++ division truncates toward zero
}

QString HomeDistance(int16_t decimetres)
{
  return QString::asprintf("%dm", decimetres / 10);
}

QString MinutesSeconds(unsigned seconds)
{
  return QString::asprintf("%u:%02u", seconds / 60, seconds % 60);
}

QString Speed(uint16_t cmPerSecond)
{
  return QString::asprintf("%0d.%d", cmPerSecond / 100, (cmPerSecond / 10) % 10);
}

QString WaypointProgress(uint8_t index, uint8_t number)
{
  return QString("%1 / %2").arg(index).arg(number);
}

} // namespace osdtext

NeedleTip HeadingNeedleTip(int heading)
{
  // The angle in single precision, the sine and cosine in double: for 90°
  // this gives 11.99... and 6.99..., which truncate to 11 and 6.
  const float angle = float(heading) * 3.1415f / 180.0f;
  const double s = std::sin(double(angle));
  const double c = std::cos(double(angle));
  return {int(s * 5.0 + 7.0), int(7.0 - c * 5.0)};
}

OsdMonitor::Accept OsdMonitor::ShowOsdData(const uint8_t* payload, int length)
{
  if (!payload || length <= 0)
    return Accept::Dropped;
  if (payload[0] != osd::kLayoutVersion)
    return Accept::Incompatible;

  // A record shorter than its layout updates only the fields it carries in
  // full; what it does not carry keeps the value of the last record.
  const int n = osd::CarriedBytes(length);
  std::memcpy(LastOsd.bytes.data(), payload, size_t(n));
  m_carried = n;

  if (carries(osd::kCurrentLon))
    CurrentLon = LastOsd.s32(osd::kCurrentLon) / 10000000.0;
  if (carries(osd::kCurrentLat))
    CurrentLat = LastOsd.s32(osd::kCurrentLat) / 10000000.0;
  if (carries(osd::kTargetLon))
    TargetLon = LastOsd.s32(osd::kTargetLon) / 10000000.0;
  if (carries(osd::kTargetLat))
    TargetLat = LastOsd.s32(osd::kTargetLat) / 10000000.0;

  DataLinkCounter = 0;

  const uint8_t flags = LastOsd.u8(osd::kRtFlags);
  const LampColour second = (flags & osd::kFlagRxOnly) ? LampColour::Yellow : LampColour::Green;
  m_lamp = m_lamp == LampColour::Lime ? second : LampColour::Lime;

  if (carries(osd::kRtFlags)) {
    if (flags & osd::kFlagFree)
      m_modeWord = "FREE";
    else if (flags & osd::kFlagPositionHold)
      m_modeWord = "PH";
    else if (flags & osd::kFlagComingHome)
      m_modeWord = "CH";
    m_manual = (flags & osd::kFlagManual) != 0;
  }

  if (carries(osd::kWaypointIndex))
    ShownWaypointIndex = LastOsd.u8(osd::kWaypointIndex);
  if (carries(osd::kWaypointNumber))
    ShownWaypointNumber = LastOsd.u8(osd::kWaypointNumber);
  return Accept::Accepted;
}

QString OsdMonitor::flightModeText() const
{
  return m_manual ? m_modeWord + "(manual)" : m_modeWord;
}

OsdMonitor::Link OsdMonitor::Timer1Tick()
{
  ++DataLinkCounter;
  if (DataLinkCounter > 7) {
    DataLinkCounter = 10;
    return Link::Err;
  }
  if (DataLinkCounter < 3)
    return (LastOsd.u8(osd::kRtFlags) & osd::kFlagRxOnly) ? Link::RxOnly : Link::Ok;
  return Link::Unchanged;
}
