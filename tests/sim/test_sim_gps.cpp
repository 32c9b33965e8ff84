/*
 * Checks the simulated GPS receiver in two ways. One test goes over a live simulated link: it
 * switches the route to the receiver, gathers the bytes from the port in raw and searches them for
 * UBX headers. The others drive SimGps or SimBoardSet directly and pass in the bytes or the time
 * themselves, so no real second has to pass.
 */
#include "link/LinkSwitch.h"
#include "sim/SimFixture.h"

#include <QDir>

namespace {

struct SimGpsLink : SimLink
{
  QByteArray raw;

  void switchToGps()
  {
    // The readers already on the port go first; from here on the bytes are kept raw, not as
    // frames.
    link.detachReaders();
    link.port().attachReader([this](const QByteArray& b) { raw.append(b); });
    link.SendFrame('u', BoardAddr(2), QByteArray(1, char(2)));
    link.SendFrame('u', BoardAddr(2), QByteArray(1, char(2)));
  }

  int countMessages(uint8_t cls, uint8_t id) const
  {
    int n = 0;
    // Stops where fewer than four bytes are left, so class and id can be read. A header cut off at
    // the end is counted by a later call, when raw has grown.
    for (qsizetype i = raw.indexOf("\xB5\x62"); i >= 0 && i + 3 < raw.size();
         i = raw.indexOf("\xB5\x62", i + 2))
      n += uint8_t(raw[i + 2]) == cls && uint8_t(raw[i + 3]) == id;
    return n;
  }

  bool waitForMessages(uint8_t cls, uint8_t id, int n, int ms)
  {
    // n is the total since the switch, not the number of new messages.
    return waiter.WaitUntil([&] { return countMessages(cls, id) >= n; }, ms);
  }
};

// What the debug window writes to the receiver, and what the GPS window
// writes when it closes.
const QByteArray kSvInfoOn("\xB5\x62\x06\x01\x08\x00\x01\x30\x00\x01\x00\x00\x3F\x6E\xEE\xEC", 16);
// The length must be given because the bytes contain zeros, at which a plain string would end.
// Header 6, payload 6 and checksum 2 make 14.
const QByteArray kSvInfoOff("\xB5\x62\x06\x01\x06\x00\x01\x30\x00\x00\x00\x00\x3E\x6B", 14);

TEST_F(SimGpsLink, SolutionsOnceASecondAndSatellitesWhileSwitchedOn)
{
  switchToGps();
  ASSERT_TRUE(waitForMessages(0x01, 0x06, 1, 2500)) << "no NAV-SOL";
  EXPECT_EQ(countMessages(0x01, 0x30), 0);
  const qsizetype sol = raw.indexOf("\xB5\x62\x01\x06");
  // Header 6, payload 52 and checksum 2 make 60 bytes; without them the reads below would go past
  // the end.
  ASSERT_GE(raw.size(), sol + 6 + 52 + 2);
  EXPECT_EQ(uint8_t(raw[sol + 6 + 10]), 3) << "3D fix";
  // Builds the message again from its payload, so the length bytes are compared as well as the
  // checksum.
  EXPECT_EQ(SimGps::message(0x01, 0x06, raw.mid(sol + 6, 52)), raw.mid(sol, 60)) << "checksum";

  ASSERT_TRUE(link.port().write(kSvInfoOn));
  ASSERT_TRUE(waitForMessages(0x01, 0x30, 1, 2500)) << "no NAV-SVINFO";
  EXPECT_TRUE(sim->engine().gps().svInfoEnabled());

  ASSERT_TRUE(link.port().write(kSvInfoOff));
  // The result is not needed here: the wait only gives the simulator time, and the next line
  // decides.
  waiter.WaitUntil([&] { return !sim->engine().gps().svInfoEnabled(); }, 500);
  EXPECT_FALSE(sim->engine().gps().svInfoEnabled());

  // Back to the navigation board: no more UBX, frames again.
  ASSERT_TRUE(link.port().write(LinkSwitchSequence));
  waiter.WaitUntil([&] { return sim->engine().route() == SimEngine::Route::Navigation; }, 500);
  EXPECT_EQ(sim->engine().route(), SimEngine::Route::Navigation);
}

TEST(SimGpsReceiver, IgnoresAConfigurationWithAWrongChecksum)
{
  SimGps gps(1);
  QByteArray bad = kSvInfoOn;
  // Byte 15 is the last of the 16, the second checksum byte (0xEC).
  bad[15] = char(0);
  gps.feed(bad);
  EXPECT_FALSE(gps.svInfoEnabled());
  // Five bytes end between the two length bytes, so the receiver has to keep its state from one
  // feed to the next.
  gps.feed(kSvInfoOn.left(5)); // arrives in pieces
  gps.feed(kSvInfoOn.mid(5));
  EXPECT_TRUE(gps.svInfoEnabled());
  // Two messages were fed, but the one with the wrong checksum does not count.
  EXPECT_EQ(gps.cfgMessagesReceived(), 1);
}

TEST(SimGpsReceiver, ReplaysACaptureOneEpochPerSecond)
{
  const QString shared = qEnvironmentVariable("VL_SHARED_DIR");
  ASSERT_FALSE(shared.isEmpty()) << "VL_SHARED_DIR is not set";
  const QString path = QDir(shared).filePath("testdata/ubx/ublox-8-time.ubx");
  SimGps gps(1);
  QString why;
  ASSERT_TRUE(gps.loadCapture(path, &why)) << why.toStdString();
  gps.start(0);
  // Time is an argument: 0 gives the first epoch, 500 nothing, 1000 the second.
  const QByteArray first = gps.poll(0);
  EXPECT_TRUE(first.startsWith("\xB5\x62\x01\x06")) << "an epoch starts with its NAV-SOL";
  EXPECT_TRUE(gps.poll(500).isEmpty());
  const QByteArray second = gps.poll(1000);
  EXPECT_TRUE(second.startsWith("\xB5\x62\x01\x06"));
  EXPECT_NE(first, second);
  EXPECT_EQ(second.count("\xB5\x62\x01\x06"), 1);

  EXPECT_FALSE(gps.loadCapture(QDir(shared).filePath("testdata/no-such.ubx"), &why));
  EXPECT_FALSE(why.isEmpty());
}

TEST(SimGpsReceiver, BoardSetRefusesToStartWithAMissingCapture)
{
  SimOptions o;
  o.gpsCapture = "/nonexistent/capture.ubx";
  SimBoardSet sim(o);
  EXPECT_FALSE(sim.start());
  EXPECT_TRUE(sim.errorText().contains("capture")) << sim.errorText().toStdString();
}

} // namespace
