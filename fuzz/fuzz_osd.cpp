// The navigation board's OSD record decoded from arbitrary payloads: every
// record is accepted, refused or dropped, the bytes it carries end at a
// field boundary within the record, and the texts and the heading needle
// are worked out for whatever values it holds.
#include "nav/OsdRecord.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  OsdMonitor m;
  size_t at = 0;
  // Each step: a length byte, then that many payload bytes (or what is left).
  while (at < size) {
    const int len = data[at++];
    const int n = int(std::min<size_t>(size_t(len), size - at));
    const OsdMonitor::Accept a = m.ShowOsdData(data + at, n);
    at += size_t(n);
    if (m.carried() < 0 || m.carried() > osd::kRecordSize)
      std::abort();
    if (a == OsdMonitor::Accept::Accepted && osd::CarriedBytes(m.carried()) != m.carried())
      std::abort();
    const OsdRecord& r = m.lastOsd();
    (void)osdtext::Satellites(r.u8(osd::kSatsInUse));
    (void)osdtext::Altitude(r.s16(osd::kAltimeter));
    (void)osdtext::HomeDistance(r.s16(osd::kHomeDistance));
    (void)osdtext::MinutesSeconds(r.u16(osd::kFlyingTime));
    (void)osdtext::Speed(r.u16(osd::kGroundSpeed));
    (void)osdtext::WaypointProgress(r.u8(osd::kWaypointIndex), r.u8(osd::kWaypointNumber));
    const NeedleTip tip = HeadingNeedleTip(r.s16(osd::kHeading));
    if (tip.x < 0 || tip.x > 14 || tip.y < 0 || tip.y > 14)
      std::abort();
    (void)m.flightModeText();
    (void)m.Timer1Tick();
  }
  return 0;
}
