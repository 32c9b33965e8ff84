#pragma once
#include <QString>
#include <array>
#include <cstdint>

// The navigation board's OSD reply ('O' from address 2), 78 bytes,
// little-endian. Positions are degrees x 10^7, longitude first:
//
//   0 Version (1)          1 current lon/lat (+5 unused)  14 target lon/lat (+5)
//  27 target deviation     31 home lon/lat (+5)           44 HomeDistance dm
//  46 HomeBearing deg      48 WaypointIndex  49 WaypointNumber  50 SatsInUse
//  51 Altimeter 1/20 m     53 Variometer     55 FlyingTime s    57 Voltage 0.1 V
//  58 GroundSpeed cm/s     60 Heading        62 CompassHeading  64 (2 bytes)
//  66 RcQuality  67 VL_Flags  68 RT_Flags  69 Errorcode  70 OpRadius
//  71 TopSpeed   73 WaypointHoldTime s     74 (4 bytes)
namespace osd {
constexpr int kRecordSize = 78;
constexpr uint8_t kLayoutVersion = 1;

struct Field
{
  int offset;
  int width;
};
constexpr Field kVersion{0, 1};
constexpr Field kCurrentLon{1, 4};
constexpr Field kCurrentLat{5, 4};
constexpr Field kTargetLon{14, 4};
constexpr Field kTargetLat{18, 4};
constexpr Field kHomeDistance{44, 2};
constexpr Field kHomeBearing{46, 2};
constexpr Field kWaypointIndex{48, 1};
constexpr Field kWaypointNumber{49, 1};
constexpr Field kSatsInUse{50, 1};
constexpr Field kAltimeter{51, 2};
constexpr Field kVariometer{53, 2};
constexpr Field kFlyingTime{55, 2};
constexpr Field kVoltage{57, 1};
constexpr Field kGroundSpeed{58, 2};
constexpr Field kHeading{60, 2};
constexpr Field kCompassHeading{62, 2};
constexpr Field kRcQuality{66, 1};
constexpr Field kVlFlags{67, 1};
constexpr Field kRtFlags{68, 1};
constexpr Field kErrorcode{69, 1};
constexpr Field kOpRadius{70, 1};
constexpr Field kTopSpeed{71, 2};
constexpr Field kWaypointHoldTime{73, 1};

// Bits of RT_Flags.
constexpr uint8_t kFlagFree = 0x01;
constexpr uint8_t kFlagPositionHold = 0x02;
constexpr uint8_t kFlagComingHome = 0x04;
constexpr uint8_t kFlagRxOnly = 0x10;
constexpr uint8_t kFlagManual = 0x40;

// Start of every field, and the record's end: a short record is cut back to
// the last of these it reaches, so that no field is read half new, half old.
int CarriedBytes(int length);
} // namespace osd

// One OSD record with the number of its bytes that the last frame carried.
struct OsdRecord
{
  std::array<uint8_t, osd::kRecordSize> bytes{};

  bool carries(osd::Field f, int carried) const { return f.offset + f.width <= carried; }
  uint8_t u8(osd::Field f) const { return bytes[f.offset]; }
  int16_t s16(osd::Field f) const { return int16_t(bytes[f.offset] | bytes[f.offset + 1] << 8); }
  uint16_t u16(osd::Field f) const { return uint16_t(bytes[f.offset] | bytes[f.offset + 1] << 8); }
  int32_t s32(osd::Field f) const
  {
    return int32_t(uint32_t(bytes[f.offset]) | uint32_t(bytes[f.offset + 1]) << 8 |
                   uint32_t(bytes[f.offset + 2]) << 16 | uint32_t(bytes[f.offset + 3]) << 24);
  }
};

// The texts the navigation window shows for a record's values.
namespace osdtext {
QString Satellites(uint8_t sats);                        // "#Sat 7"
QString Altitude(int16_t altimeter);                     // 1/20 m, truncated: "-1m"
QString HomeDistance(int16_t decimetres);                // "123m"
QString MinutesSeconds(unsigned seconds);                // "62:05"
QString Speed(uint16_t cmPerSecond);                     // "12.3"
QString WaypointProgress(uint8_t index, uint8_t number); // "2 / 5"
} // namespace osdtext

// The aircraft marker's heading needle: a line from (7, 7) of the 14 x 14
// marker, 5 pixels long. The angle is worked out in single precision with
// the factor 3.1415; the tip is truncated toward zero.
struct NeedleTip
{
  int x;
  int y;
};
NeedleTip HeadingNeedleTip(int heading);

// What the navigation window keeps of the OSD stream: the last record, the
// positions, the flight mode and the data-link watchdog. No widgets; the
// window shows what this says.
class OsdMonitor
{
public:
  enum class Accept {
    Accepted,     // shown; carried() says how many bytes are new
    Incompatible, // another layout version: "OSD incomp.!"
    Dropped,      // no bytes at all
  };
  Accept ShowOsdData(const uint8_t* payload, int length);
  // Bytes of the last accepted record that its frame carried (at a field
  // boundary, at most 78); fields behind keep their earlier values.
  int carried() const { return m_carried; }
  bool carries(osd::Field f) const { return LastOsd.carries(f, m_carried); }

  // The data-link lamp: every accepted record flips its on-colour between
  // lime and the second colour, green (yellow when the board reports RX only).
  enum class LampColour { Lime, Green, Yellow };
  LampColour dataLinkColour() const { return m_lamp; }

  // The flight mode word with "(manual)" appended directly while bit 6 is
  // set. A record with no mode bit keeps the last word; the suffix is never
  // added twice.
  QString flightModeText() const;
  bool manual() const { return m_manual; }

  // One tick (315 ms) of the data-link watchdog.
  enum class Link { Unchanged, Ok, RxOnly, Err };
  Link Timer1Tick();

  // The last accepted record; the positions (WGS84 degrees) of the aircraft
  // and of its target, and the waypoint shown as being flown of those stored.
  const OsdRecord& lastOsd() const { return LastOsd; }
  double currentLat() const { return CurrentLat; }
  double currentLon() const { return CurrentLon; }
  double targetLat() const { return TargetLat; }
  double targetLon() const { return TargetLon; }
  uint8_t shownWaypointIndex() const { return ShownWaypointIndex; }
  uint8_t shownWaypointNumber() const { return ShownWaypointNumber; }
  // Watchdog ticks since the last accepted record.
  unsigned dataLinkCounter() const { return DataLinkCounter; }

private:
  OsdRecord LastOsd;
  double CurrentLat = 53.308408;
  double CurrentLon = 7.479;
  double TargetLat = 0;
  double TargetLon = 0;
  uint8_t ShownWaypointIndex = 0;
  uint8_t ShownWaypointNumber = 0;
  // Starts as if the link had long been silent: the watchdog shows
  // "Data Link: ERR" until the first record, not a link that never was.
  unsigned DataLinkCounter = 10;
  int m_carried = 0;
  LampColour m_lamp = LampColour::Lime;
  QString m_modeWord = "??";
  bool m_manual = false;
};
