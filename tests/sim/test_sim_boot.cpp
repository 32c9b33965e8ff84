#include "link/LinkSwitch.h"
#include "sim/SimFixture.h"

#include <QElapsedTimer>

namespace {

// The program's raw path, as the bootloader code uses it.
struct SimBoot : SimLink
{
  void SetUp() override
  {
    SimLink::SetUp();
    link.detachReaders();
  }

  QByteArray exchange(const QByteArray& bytes, uint32_t expect)
  {
    link.port().clearRx();
    EXPECT_TRUE(link.port().write(bytes));
    link.WaitForBytes(expect, 10);
    return QByteArray(reinterpret_cast<const char*>(link.rxBytes()), int(link.rxCount()));
  }

  // The reset request as a frame, then the handshake pair.
  bool connect()
  {
    link.attachReaders();
    link.SendFrame('R', BoardAddr(0));
    link.detachReaders();
    for (int i = 0; i < 20; ++i) {
      const QByteArray got = exchange(QByteArray("\x1B\xAA", 2), 4);
      if (got.contains("VLBL"))
        return true;
    }
    return false;
  }

  void switchToFlightController()
  {
    const bool attached = link.readersAttached();
    link.attachReaders();
    link.SendFrame('u', BoardAddr(2), QByteArray(1, '\0'));
    link.SendFrame('u', BoardAddr(2), QByteArray(1, '\0'));
    if (!attached)
      link.detachReaders();
  }

  static QByteArray withCrc(const QByteArray& data)
  {
    const uint16_t crc =
        SimBootloader::crc16(reinterpret_cast<const uint8_t*>(data.constData()), int(data.size()));
    return data + QByteArray(1, char(crc >> 8)) + QByteArray(1, char(crc & 0xFF));
  }
};

TEST_F(SimBoot, ResetRequestStartsTheBootloaderOfTheBoardOnTheLine)
{
  ASSERT_TRUE(connect());
  EXPECT_EQ(exchange("t", 2), QByteArray("\xE0\x00", 2)) << "the navigation board is an STR91x";
  const QByteArray size = exchange("b", 3);
  ASSERT_EQ(size.size(), 3);
  EXPECT_EQ(size[0], 'Y');
  EXPECT_EQ(uint8_t(size[1]) << 8 | uint8_t(size[2]), 256);
  EXPECT_EQ(exchange("E", 1), QByteArray("\r"));

  // Back in the application: frames are answered again.
  link.attachReaders();
  link.SendFrame('v', BoardAddr(0));
  EXPECT_TRUE(waitFor('V'));
}

TEST_F(SimBoot, AcceptsACorrectBlockAndRefusesABadCrc)
{
  ASSERT_TRUE(connect());
  QByteArray block(256, '\0');
  for (int i = 0; i < block.size(); ++i)
    block[i] = char(i * 7 + 3);
  EXPECT_EQ(exchange(QByteArray("A\x00\x00", 3), 1), QByteArray("\r"));
  EXPECT_EQ(exchange(QByteArray("B\x01\x00"
                                "F",
                                4) +
                         withCrc(block),
                     1),
            QByteArray("\r"));
  EXPECT_EQ(sim->bootloader(2)->flash().left(256), block);

  QByteArray damaged = withCrc(QByteArray(256, char(0x11)));
  damaged[300 - 45] = char(damaged[300 - 45] ^ 0x40);
  EXPECT_EQ(exchange(QByteArray("B\x01\x00"
                                "F",
                                4) +
                         damaged,
                     1),
            QByteArray("\""));
  EXPECT_EQ(sim->bootloader(2)->flash().mid(256, 256), QByteArray(256, char(0xFF))) << "nothing stored";
  EXPECT_EQ(sim->bootloader(2)->blocksWritten(), 1);
}

TEST_F(SimBoot, CrcErrorOptionHitsTheChosenBlock)
{
  sim->bootloader(2)->options().crcErrorOnBlock = 1;
  ASSERT_TRUE(connect());
  exchange(QByteArray("A\x00\x00", 3), 1);
  const QByteArray block = withCrc(QByteArray(256, char(0x5A)));
  EXPECT_EQ(exchange(QByteArray("B\x01\x00"
                                "F",
                                4) +
                         block,
                     1),
            QByteArray("\r"));
  EXPECT_EQ(exchange(QByteArray("B\x01\x00"
                                "F",
                                4) +
                         block,
                     1),
            QByteArray("\""));
  EXPECT_EQ(exchange(QByteArray("B\x01\x00"
                                "F",
                                4) +
                         block,
                     1),
            QByteArray("\r"));
}

TEST_F(SimBoot, FlightControllerBehindThePassThroughHasItsOwnBootloader)
{
  switchToFlightController();
  ASSERT_TRUE(connect());
  EXPECT_EQ(exchange("t", 2), QByteArray("t\x00", 2)) << "Mega644";
  exchange(QByteArray("A\x00\x10", 3), 1); // word address 16 = byte 32
  EXPECT_EQ(exchange(QByteArray("B\x00\x04"
                                "F"
                                "\x01\x02\x03\x04",
                                8),
                     1),
            QByteArray("\r"));
  EXPECT_EQ(sim->bootloader(1)->flash().mid(32, 4), QByteArray("\x01\x02\x03\x04"));
  EXPECT_EQ(sim->bootloader(2)->blocksWritten(), 0);
  exchange("E", 1);
  // The switch sequence still brings the line back to the navigation board.
  ASSERT_TRUE(link.port().write(LinkSwitchSequence));
  link.attachReaders();
  link.SendFrame('v', BoardAddr(0));
  ASSERT_TRUE(waitFor('V'));
  EXPECT_EQ(last('V')->address, 2);
}

TEST_F(SimBoot, BaudSwitchChangesTheLineSpeedUntilExit)
{
  ASSERT_TRUE(connect());
  EXPECT_EQ(sim->engine().baudRate(), 57600);
  ASSERT_TRUE(link.port().write("H"));
  waiter.WaitUntil([&] { return sim->engine().baudRate() == 115200; }, 1000);
  EXPECT_EQ(sim->engine().baudRate(), 115200);
  // Until the program follows, the bootloader does not understand it.
  link.port().clearRx();
  ASSERT_TRUE(link.port().write(QByteArray("T\xE0", 2)));
  EXPECT_FALSE(waitFor([&] { return link.rxCount() > 0; }, 100));
  ASSERT_TRUE(link.port().setBaudRate(115200));
  EXPECT_EQ(exchange(QByteArray("T\xE0", 2), 1), QByteArray("\r"));
  exchange("E", 1);
  EXPECT_EQ(sim->engine().baudRate(), 57600);
}

TEST_F(SimBoot, WithoutAHandshakeTheApplicationRunsAgain)
{
  sim->bootloader(2)->options().handshakeWindowMs = 100;
  link.SendFrame('R', BoardAddr(0));
  link.attachReaders();
  // Once the board's window for the handshake has passed, the application
  // answers again.
  bool answered = false;
  for (int i = 0; i < 100 && !answered; ++i) {
    link.SendFrame('v', BoardAddr(0));
    answered = waitFor('V', 1, 100);
  }
  EXPECT_TRUE(answered);
}

TEST(SimBootControllers, OptionsChooseEachBoardsController)
{
  SimOptions o;
  ASSERT_TRUE(SimOptions::parse({"--fc", "mega32", "--compass", "mega8", "--block-size", "128"}, o, nullptr));
  SimEngine e(o);
  EXPECT_EQ(e.bootloader(1)->controller(), SimController::Mega32);
  EXPECT_EQ(e.bootloader(2)->controller(), SimController::Str91x);
  EXPECT_EQ(e.bootloader(3)->controller(), SimController::Mega8);
  EXPECT_EQ(e.bootloader(3)->options().blockSize, 128);
}

} // namespace

namespace {

TEST_F(SimBoot, ErasedEepromMarkBringsBackTheDefaultParameters)
{
  SimBoard* fc = sim->board(1);
  const QByteArray defaults = fc->parameterSet(2);
  link.attachReaders();
  QByteArray changed = defaults;
  changed[20] = char(99);
  switchToFlightController();
  link.SendFrame('s', BoardAddr(1), changed);
  ASSERT_TRUE(waitFor('S'));
  ASSERT_EQ(fc->parameterSet(2), changed);

  // Leaving the bootloader without touching the EEPROM keeps the settings.
  ASSERT_TRUE(connect());
  exchange("E", 1);
  EXPECT_EQ(fc->parameterSet(2), changed);

  // The maintenance command: four erased bytes at the start of the EEPROM.
  ASSERT_TRUE(connect());
  ASSERT_TRUE(link.port().write(QByteArray("B\x00\x04"
                                           "E",
                                           4) +
                                QByteArray(4, char(0xFF))));
  exchange("E", 1);
  EXPECT_EQ(fc->parameterSet(2), defaults);
  EXPECT_NE(sim->bootloader(1)->eeprom().left(4), QByteArray(4, char(0xFF))) << "the firmware marks it again";
}

} // namespace

// On a timed line a late acknowledge counts from when the block has crossed
// the line, not from when the program wrote it into the pty: a 1024-byte
// block takes 178 ms at 57600 baud, so with 50 ms of programming time the
// acknowledge cannot come before 228 ms. (Only a lower bound: a busy machine
// makes it later, never earlier.)
TEST_F(SimBoot, ALateAcknowledgeOnATimedLineCountsFromTheBlocksArrival)
{
  SimOptions o;
  o.wireTiming = true;
  o.blockSize = 1024;
  o.ackDelayMs = 50;
  startWith(o);
  link.detachReaders();
  ASSERT_TRUE(connect());
  EXPECT_EQ(exchange(QByteArray("A\x00\x00", 3), 1), QByteArray("\r"));
  QElapsedTimer t;
  t.start();
  const QByteArray got = exchange(QByteArray("B\x04\x00"
                                             "F",
                                             4) +
                                      withCrc(QByteArray(1024, char(0x5A))),
                                  1);
  const qint64 ms = t.elapsed();
  EXPECT_EQ(got, QByteArray("\r"));
  // 179.5 ms on the line and 50 ms held; the boards' clock counts whole
  // milliseconds, so a little less may show, never the 50 ms alone.
  EXPECT_GE(ms, 1034 * 10 * 1000 / 57600 + 50 - 5);
  EXPECT_EQ(sim->bootloader(2)->flash().left(1024), QByteArray(1024, char(0x5A)));
}
