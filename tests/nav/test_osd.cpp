// The OSD record as the navigation window reads it: value texts, flight
// mode, lamp, watchdog, short records and the heading needle.
#include "nav/OsdRecord.h"

#include <QByteArray>
#include <gtest/gtest.h>

namespace {

// A record laid out as the board sends it; offsets restated on purpose.
struct Rec
{
  // The record is 78 bytes long and starts zeroed, so a test sets only the fields it cares about
  // and the others read as 0.
  QByteArray b = QByteArray(78, '\0');
  // Byte 0 is the layout version. ShowOsdData accepts 1 and answers Incompatible to the 2 that a
  // later test puts here.
  Rec() { b[0] = 1; }
  Rec& u8(int o, int v)
  {
    b[o] = char(v);
    return *this;
  }
  Rec& s16(int o, int v)
  {
    // Low byte first. The value comes in as an int, so the same setter also fills unsigned fields:
    // 60000 is stored as 0x60 0xEA and u16 reads it back whole.
    b[o] = char(v & 0xFF);
    b[o + 1] = char((v >> 8) & 0xFF);
    return *this;
  }
  Rec& s32(int o, qint32 v)
  {
    // The cast to quint32 makes the shifts work on the plain bit pattern of a negative value,
    // again with the lowest byte first.
    for (int i = 0; i < 4; ++i)
      b[o + i] = char((quint32(v) >> (8 * i)) & 0xFF);
    return *this;
  }
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(b.constData()); }
};

TEST(OsdTexts, EveryDisplayInItsFormat)
{
  struct Case
  {
    QString shown, expected;
  };
  // Each text drops the remainder toward zero instead of rounding. Altitude counts 20 units to the
  // metre, so -39 gives -1 and -19 gives 0 without a minus sign. HomeDistance counts 10 to the
  // metre, and Speed cuts 655.35 to 655.3. Minutes are not folded into hours: 3725 s is 62 * 60 +
  // 5.
  const Case cases[] = {
      {osdtext::Altitude(-39), "-1m"},       {osdtext::Altitude(-19), "0m"},
      {osdtext::Altitude(400), "20m"},       {osdtext::Altitude(-32768), "-1638m"},
      {osdtext::HomeDistance(1234), "123m"}, {osdtext::HomeDistance(-15), "-1m"},
      {osdtext::Speed(1234), "12.3"},        {osdtext::Speed(5), "0.0"},
      {osdtext::Speed(65535), "655.3"},      {osdtext::MinutesSeconds(3725), "62:05"},
      {osdtext::MinutesSeconds(0), "0:00"},  {osdtext::MinutesSeconds(65535), "1092:15"},
      {osdtext::Satellites(7), "#Sat 7"},    {osdtext::WaypointProgress(2, 5), "2 / 5"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.shown, c.expected);
}

TEST(OsdRecordFields, LittleEndianAndSigned)
{
  Rec r;
  // Positions are in units of 1e-7 degrees with longitude before latitude, so 533084080 at offset
  // 5 reads as 53.308408.
  r.s32(1, -1234567).s32(5, 533084080).s16(51, -39).s16(55, 60000);
  OsdMonitor m;
  ASSERT_EQ(m.ShowOsdData(r.data(), 78), OsdMonitor::Accept::Accepted);
  EXPECT_EQ(m.lastOsd().s32(osd::kCurrentLon), -1234567);
  EXPECT_DOUBLE_EQ(m.currentLon(), -0.1234567);
  EXPECT_DOUBLE_EQ(m.currentLat(), 53.308408);
  EXPECT_EQ(m.lastOsd().s16(osd::kAltimeter), -39);
  EXPECT_EQ(m.lastOsd().u16(osd::kFlyingTime), 60000);
}

TEST(OsdFlightMode, WordsBitsAndTheManualSuffixThatNeverPilesUp)
{
  struct Step
  {
    int flags;
    const char* text;
    bool manual;
  };
  const Step steps[] = {
      {0x00, "??", false},
      {0x40,
       "?"
       "?(manual)",
       true},
      {0x43, "FREE(manual)", true},
      {0x06, "PH", false},
      {0x40, "PH(manual)", true},
      {0x40, "PH(manual)", true},
      {0x44, "CH(manual)", true},
      {0x00, "CH", false},
      {0x07, "FREE", false},
  };
  OsdMonitor m;
  for (const Step& s : steps) {
    Rec r;
    r.u8(68, s.flags);
    m.ShowOsdData(r.data(), 78);
    EXPECT_EQ(m.flightModeText(), QString(s.text)) << "flags " << s.flags;
    EXPECT_EQ(m.manual(), s.manual) << "flags " << s.flags;
  }
}

TEST(OsdLamp, EveryRecordFlipsTheColourGreenOrYellowByTheRxOnlyBit)
{
  // The lamp starts at Lime. A record that finds it Lime turns it Green, or Yellow when bit 0x10
  // of byte 68 is set; the next record turns it back to Lime whatever that bit says.
  OsdMonitor m;
  EXPECT_EQ(m.dataLinkColour(), OsdMonitor::LampColour::Lime);
  Rec plain, rxOnly;
  rxOnly.u8(68, 0x10);
  m.ShowOsdData(plain.data(), 78);
  EXPECT_EQ(m.dataLinkColour(), OsdMonitor::LampColour::Green);
  m.ShowOsdData(plain.data(), 78);
  EXPECT_EQ(m.dataLinkColour(), OsdMonitor::LampColour::Lime) << "two toggles";
  m.ShowOsdData(rxOnly.data(), 78);
  EXPECT_EQ(m.dataLinkColour(), OsdMonitor::LampColour::Yellow);
  m.ShowOsdData(rxOnly.data(), 78);
  EXPECT_EQ(m.dataLinkColour(), OsdMonitor::LampColour::Lime);
}

TEST(OsdWatchdog, OkOnTicksOneAndTwoUnchangedToSevenErrOnEight)
{
  OsdMonitor m;
  EXPECT_EQ(m.Timer1Tick(), OsdMonitor::Link::Err) << "no record yet: no link";
  Rec r;
  m.ShowOsdData(r.data(), 78);
  EXPECT_EQ(m.dataLinkCounter(), 0u);
  // Ticks are counted from the last accepted record. Unchanged on ticks 3 to 7 means the display
  // keeps what it showed before, so a short gap does not yet count as a lost link.
  const OsdMonitor::Link expected[] = {
      OsdMonitor::Link::Ok,        OsdMonitor::Link::Ok,        OsdMonitor::Link::Unchanged,
      OsdMonitor::Link::Unchanged, OsdMonitor::Link::Unchanged, OsdMonitor::Link::Unchanged,
      OsdMonitor::Link::Unchanged, OsdMonitor::Link::Err,       OsdMonitor::Link::Err};
  for (size_t i = 0; i < std::size(expected); ++i)
    EXPECT_EQ(m.Timer1Tick(), expected[i]) << "tick " << i + 1;
  // Nine ticks leave 10 here, though a single tick leaves 1, so the counter is not a plain count
  // of ticks once the link is in error.
  EXPECT_EQ(m.dataLinkCounter(), 10u);

  // A new record ends the error state at once, and with bit 0x10 set the first tick reports RxOnly
  // where it would otherwise report Ok.
  r.u8(68, 0x10);
  m.ShowOsdData(r.data(), 78);
  EXPECT_EQ(m.Timer1Tick(), OsdMonitor::Link::RxOnly);
}

TEST(OsdVersion, OtherLayoutsChangeNothingAndDoNotFeedTheWatchdog)
{
  OsdMonitor m;
  Rec good;
  good.s32(1, 74790000).u8(50, 9);
  m.ShowOsdData(good.data(), 78);
  m.Timer1Tick();
  Rec v2;
  v2.u8(0, 2).s32(1, 1).u8(50, 3);
  EXPECT_EQ(m.ShowOsdData(v2.data(), 78), OsdMonitor::Accept::Incompatible);
  EXPECT_EQ(m.dataLinkCounter(), 1u);
  EXPECT_DOUBLE_EQ(m.currentLon(), 7.479);
  EXPECT_EQ(m.lastOsd().u8(osd::kSatsInUse), 9);
  // One tick ran before the rejected record, so these six end at tick 7 and the next one is tick
  // 8, the first Err. Had the rejected record reset the counter, that tick would still be
  // Unchanged.
  for (int i = 0; i < 6; ++i)
    m.Timer1Tick();
  EXPECT_EQ(m.Timer1Tick(), OsdMonitor::Link::Err);
  EXPECT_EQ(m.ShowOsdData(good.data(), 0), OsdMonitor::Accept::Dropped);
}

TEST(OsdShortRecord, OnlyTheFieldsCarriedInFullChange)
{
  // Frames decode in groups of three bytes: the cut falls on a field
  // boundary at or before the last byte carried.
  const std::pair<int, int> cut[] = {{0, 0},   {3, 1},   {9, 9},   {12, 9},  {48, 48},
                                     {51, 51}, {54, 53}, {75, 74}, {78, 78}, {147, 78}};
  // A field cut in the middle does not count. Of 12 bytes, 9 are usable: the version and two
  // four-byte positions, since the next field would need byte 12 as well. Lengths beyond the
  // record are capped at 78.
  for (auto [length, carried] : cut)
    EXPECT_EQ(osd::CarriedBytes(length), carried) << length;

  OsdMonitor m;
  Rec full;
  full.s32(1, 10).s32(5, 20).s32(14, 30).s32(18, 40).u8(50, 8).s16(51, 200).u8(68, 0x02);
  m.ShowOsdData(full.data(), 78);
  Rec shorter;
  // Altimeter and flags get new values in the buffer too, although they lie past the 51 bytes
  // announced. If the monitor read beyond the given length, 999 and FREE would show up below.
  shorter.s32(1, 11).s32(5, 21).s32(14, 31).s32(18, 41).s16(44, 99).u8(50, 2).s16(51, 999).u8(68, 0x01);
  ASSERT_EQ(m.ShowOsdData(shorter.data(), 51), OsdMonitor::Accept::Accepted);
  EXPECT_EQ(m.carried(), 51);
  EXPECT_DOUBLE_EQ(m.currentLon(), 11e-7);
  EXPECT_DOUBLE_EQ(m.targetLat(), 41e-7);
  EXPECT_EQ(m.lastOsd().s16(osd::kHomeDistance), 99);
  EXPECT_EQ(m.lastOsd().u8(osd::kSatsInUse), 2);
  EXPECT_TRUE(m.carries(osd::kSatsInUse));
  EXPECT_FALSE(m.carries(osd::kAltimeter));
  EXPECT_EQ(m.lastOsd().s16(osd::kAltimeter), 200) << "not carried: the last record's value";
  EXPECT_EQ(m.flightModeText(), "PH") << "flags not carried";
  EXPECT_EQ(m.dataLinkCounter(), 0u) << "a short record still shows the link alive";
}

TEST(HeadingNeedle, TipsOfTheFourDirections)
{
  struct Case
  {
    int heading, x, y;
  };
  // Heading 0 points up and 90 to the right, with y growing downward. 360 and 0 differ by one
  // pixel, as do -90 and 270, so folding the heading into 0..359 before the calculation would
  // break these rows.
  const Case cases[] = {{0, 7, 2},   {90, 11, 6}, {180, 7, 11}, {270, 2, 7},
                        {360, 6, 2}, {45, 10, 3}, {-90, 2, 6}};
  for (const Case& c : cases) {
    const NeedleTip t = HeadingNeedleTip(c.heading);
    EXPECT_EQ(t.x, c.x) << c.heading;
    EXPECT_EQ(t.y, c.y) << c.heading;
  }
}

} // namespace
