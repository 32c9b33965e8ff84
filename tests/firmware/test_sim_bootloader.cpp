/*
 * Drives a simulated bootloader through its byte protocol and checks the answers it returns and
 * the flash it leaves behind. Time is a plain millisecond number passed in by the caller, so
 * delays and windows are tested without waiting. A run starts with reset, then the handshake, then
 * commands through feed; answers held back are collected with takeDue. The helpers at the top
 * build block and chunk frames, and Session performs the opening steps for tests that do not
 * examine them.
 */
#include "sim/SimBootloader.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace {

const QByteArray kHandshake("\x1b\xaa", 2);

// Zero bytes are kept, which a string literal without an explicit length would cut off. Values
// above 127 are passed as int and keep their low eight bits.
QByteArray bytes(std::initializer_list<int> list)
{
  QByteArray out;
  for (int b : list)
    out += char(b);
  return out;
}

// The i >> 8 term makes neighbouring 256-byte pages differ; without it the data would repeat every
// 256 bytes and a misplaced page could go unnoticed. With seed 1, byte 0 is 13, byte 1 is 20 and
// byte 256 is 14.
QByteArray pattern(int n, int seed)
{
  QByteArray out(n, 0);
  for (int i = 0; i < n; ++i)
    out[i] = char((i * 7 + seed * 13 + (i >> 8)) & 0xFF);
  return out;
}

uint16_t crcOf(const QByteArray& data)
{
  return SimBootloader::crc16(reinterpret_cast<const uint8_t*>(data.constData()), int(data.size()));
}

// The length goes high byte first, so 256 bytes of data start with 'B', 1, 0, 'F'. The optional
// CRC covers the data but not this four-byte header, and is also sent high byte first.
QByteArray blockWrite(const QByteArray& data, bool withCrc)
{
  QByteArray out = bytes({'B', (int(data.size()) >> 8) & 0xFF, int(data.size()) & 0xFF, 'F'}) + data;
  if (withCrc) {
    uint16_t crc = crcOf(data);
    out += bytes({crc >> 8, crc & 0xFF});
  }
  return out;
}

// The length counts the three address bytes, the data and the two CRC bytes, but not itself: 100
// data bytes give 105, and the whole frame is 107 bytes. Unlike in blockWrite, the CRC also covers
// the length and address. Empty data gives length 5, which is the end chunk.
QByteArray chunk(uint32_t address, const QByteArray& data)
{
  int length = int(data.size()) + 5;
  QByteArray body = bytes({length >> 8, length & 0xFF, int(address >> 16) & 0xFF, int(address >> 8) & 0xFF,
                           int(address) & 0xFF}) +
                    data;
  uint16_t crc = crcOf(body);
  return body + bytes({crc >> 8, crc & 0xFF});
}

// A started session: reset at t=0, handshake answered.
struct Session
{
  SimBootloader boot;
  // Advances by one millisecond before each feed, so time never runs backwards within a session.
  // Tests that call boot directly continue from this value.
  qint64 now = 0;
  explicit Session(SimController c, SimBootloaderOptions o = {}) : boot(c, o)
  {
    boot.reset(now);
    EXPECT_EQ(boot.feed(kHandshake, ++now), QByteArray("VLBL"));
  }
  QByteArray send(const QByteArray& in) { return boot.feed(in, ++now); }
};

TEST(SimBootloaderHandshake, AnswersTheHandshakeOnlyWhileTheWindowIsOpen)
{
  SimBootloaderOptions options;
  options.handshakeWindowMs = 1000;
  SimBootloader boot(SimController::Mega644, options);
  EXPECT_FALSE(boot.active(0));
  EXPECT_EQ(boot.feed(kHandshake, 0), QByteArray()) << "not listening before the first reset";

  boot.reset(100);
  EXPECT_TRUE(boot.active(500));
  // The window's end is exclusive: opened at 100 for 1000 ms, it is already closed at 1100.
  EXPECT_FALSE(boot.active(1100));
  EXPECT_EQ(boot.feed(kHandshake, 1100), QByteArray()) << "window closed: the application runs";
  EXPECT_EQ(boot.feed("t", 1101), QByteArray());

  boot.reset(2000);
  // The two handshake bytes may arrive in separate feeds; the first alone draws no answer but is
  // remembered.
  EXPECT_EQ(boot.feed(QByteArray("\x1b", 1), 2010), QByteArray());
  EXPECT_EQ(boot.feed(QByteArray("\xaa", 1), 2030), QByteArray("VLBL"));
  EXPECT_TRUE(boot.active(1'000'000)) << "a session lasts until the exit command";
}

TEST(SimBootloaderHandshake, OnlyEscFollowedBy0xAAIsAHandshake)
{
  SimBootloader boot(SimController::Mega644);
  boot.reset(0);
  // An 0xAA without Esc before it is ignored, and a 0x00 after Esc cancels the pair. The input
  // ends in two Escs: the second still counts as a first half, so the lone 0xAA in the next feed
  // completes a handshake.
  EXPECT_EQ(boot.feed(bytes({0xAA, 0x1B, 0x00, 0xAA, 'x', 0x1B, 0x1B}), 1), QByteArray());
  EXPECT_EQ(boot.feed(bytes({0xAA}), 2), QByteArray("VLBL"));
  EXPECT_EQ(boot.feed(kHandshake + kHandshake, 3), QByteArray("VLBLVLBL")) << "repeated pairs answered";
}

// One controller with the code byte it reports to 't' and its flash size in bytes.
struct ControllerRow
{
  const char* name;
  SimController controller;
  char code;
  int flashSize;
};

class SimBootloaderIdentity : public ::testing::TestWithParam<ControllerRow>
{
};

TEST_P(SimBootloaderIdentity, IdentifiesSelectsReportsVersionAndBlockSize)
{
  const ControllerRow row = GetParam();
  SimBootloaderOptions options;
  options.blockSize = 0x0180;
  options.versionMinor = '7';
  Session s(row.controller, options);
  // The answer is the device code followed by a zero byte, so the expected value is built by
  // length rather than from a C string.
  EXPECT_EQ(s.send("t"), QByteArray(1, row.code) + QByteArray(1, '\0'));
  EXPECT_EQ(s.send(QByteArray("T") + row.code), QByteArray("\r"));
  EXPECT_EQ(s.send("Tq"), QByteArray("?")) << "another controller's code is refused";
  // The first digit is the major version; the second comes from versionMinor.
  EXPECT_EQ(s.send("V"), QByteArray("17"));
  // The block size follows 'Y' high byte first: 0x0180, or 384 bytes, arrives as 1, 0x80.
  EXPECT_EQ(s.send("b"), bytes({'Y', 0x01, 0x80}));
  EXPECT_EQ(s.boot.flash().size(), row.flashSize);
  EXPECT_EQ(s.boot.flash(), QByteArray(row.flashSize, char(0xFF))) << "a new chip is erased";
  EXPECT_EQ(s.send("E"), QByteArray("\r"));
  EXPECT_TRUE(s.boot.exited());
  EXPECT_FALSE(s.boot.active(s.now + 1));
  EXPECT_EQ(s.send("t"), QByteArray()) << "the application runs after the exit";
}

// The name function gives each case a readable suffix. GoogleTest needs these names to be unique
// and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(EveryController, SimBootloaderIdentity,
                         ::testing::Values(ControllerRow{"Mega32", SimController::Mega32, 'r', 0x8000},
                                           ControllerRow{"Mega644", SimController::Mega644, 't', 0x10000},
                                           ControllerRow{"Mega168", SimController::Mega168, 'x', 0x40000},
                                           ControllerRow{"Mega8", SimController::Mega8, 'v', 0x20000},
                                           ControllerRow{"Str91x", SimController::Str91x, char(0xE0),
                                                         0x40000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimBootloaderIdentityFaults, AnswersAsTheOptionsSay)
{
  SimBootloaderOptions options;
  // This replaces the whole answer to 't', including the usual zero byte, which is why the
  // one-byte case below gets just "t".
  options.identAnswer = QByteArray("\x55\x07", 2);
  options.reportsBlockSize = false;
  options.acceptsBaudSwitch = false;
  Session s(SimController::Str91x, options);
  EXPECT_EQ(s.send("t"), QByteArray("\x55\x07", 2));
  EXPECT_EQ(s.send("T\x55"), QByteArray("\r")) << "selects the code it reported";
  EXPECT_EQ(s.send("b"), QByteArray("?"));
  EXPECT_EQ(s.send("H"), QByteArray("?"));
  EXPECT_FALSE(s.boot.takeBaudSwitch());
  EXPECT_EQ(s.boot.baudRate(), 57600);

  SimBootloaderOptions oneByte;
  oneByte.identAnswer = "t";
  Session t(SimController::Mega644, oneByte);
  EXPECT_EQ(t.send("t"), QByteArray("t"));
}

TEST(SimBootloaderIdentityFaults, HandshakeTailCanComeLate)
{
  SimBootloaderOptions options;
  options.identTailDelayMs = 15;
  SimBootloader boot(SimController::Mega644, options);
  boot.reset(0);
  // The first letter comes at once and the other three 15 ms later, at 115. The version answer
  // asked for at 110 queues behind them, so both leave together as "LBL12".
  EXPECT_EQ(boot.feed(kHandshake, 100), QByteArray("V"));
  EXPECT_EQ(boot.nextDueMs(), 115);
  EXPECT_EQ(boot.feed("V", 110), QByteArray()) << "the version answer waits behind the tail";
  EXPECT_EQ(boot.takeDue(115), QByteArray("LBL12"));
}

TEST(SimBootloaderFlash, StoresCorrectBlocksInOrderAndReadsThemBack)
{
  Session s(SimController::Mega644);
  const QByteArray first = pattern(256, 1), second = pattern(256, 2);
  EXPECT_EQ(s.send("e"), QByteArray("\r"));
  EXPECT_EQ(s.send(bytes({'A', 0, 0})), QByteArray("\r"));
  // The address moves on by itself after a block, so the second write needs no 'A' and lands at
  // byte 256. Reads advance it too, which the double 'g' below relies on.
  EXPECT_EQ(s.send(blockWrite(first, false)), QByteArray("\r"));
  EXPECT_EQ(s.send(blockWrite(second, false)), QByteArray("\r"));
  EXPECT_EQ(s.boot.blocksWritten(), 2);
  EXPECT_EQ(s.boot.flash().left(512), first + second);
  EXPECT_EQ(s.boot.flash().mid(512), QByteArray(0x10000 - 512, char(0xFF)));

  EXPECT_EQ(s.send(bytes({'A', 0, 0x80})), QByteArray("\r")) << "word address 0x80 is byte 256";
  // The read length is in bytes, high byte first, while the address set by 'A' counts 16-bit
  // words.
  EXPECT_EQ(s.send(bytes({'g', 1, 0, 'F'})), second);
  EXPECT_EQ(s.send(bytes({'A', 0, 0})), QByteArray("\r"));
  EXPECT_EQ(s.send(bytes({'g', 1, 0, 'F', 'g', 1, 0, 'F'})), first + second);
  EXPECT_EQ(s.boot.blocksRead(), 3);
}

TEST(SimBootloaderFlash, ProgrammingOnlyClearsBitsUntilTheNextErase)
{
  Session s(SimController::Mega8);
  // Writes straight into the simulated chip through the reference flash() returns, bypassing the
  // protocol. The block then combines with it by AND: 0xF0 and 0x3C leave 0x30, and 0x00 stays
  // 0x00 whatever is written.
  s.boot.flash().replace(0, 4, bytes({0x0F, 0xF0, 0x00, 0xFF}));
  EXPECT_EQ(s.send(bytes({'A', 0, 0}) + blockWrite(bytes({0xFF, 0x3C, 0xFF, 0x81}), false)),
            QByteArray("\r\r"));
  EXPECT_EQ(s.boot.flash().left(4), bytes({0x0F, 0x30, 0x00, 0x81}));
  EXPECT_EQ(s.send("e"), QByteArray("\r"));
  EXPECT_EQ(s.boot.erases(), 1);
  EXPECT_EQ(s.boot.flash(), QByteArray(0x20000, char(0xFF)));
}

TEST(SimBootloaderFlash, Str91xChecksTheBlockCrcAndRefusesAMismatch)
{
  Session s(SimController::Str91x);
  const QByteArray good = pattern(256, 3), next = pattern(256, 4);
  // 'X' announces the image size in three bytes, high byte first: 0, 2, 0 is 0x200, or 512 bytes.
  EXPECT_EQ(s.send(bytes({'X', 0x00, 0x02, 0x00})), QByteArray("\r"));
  EXPECT_EQ(s.boot.eraseSize(), 0x200u);
  EXPECT_EQ(s.send("e" + QByteArray(bytes({'A', 0, 0}))), QByteArray("\r\r"));
  EXPECT_EQ(s.send(blockWrite(good, true)), QByteArray("\r"));

  QByteArray damaged = blockWrite(next, true);
  // Flips one bit of the CRC itself, so the frame keeps its length and the receiver can find the
  // next command.
  damaged[damaged.size() - 1] = char(damaged[damaged.size() - 1] ^ 0x01);
  EXPECT_EQ(s.send(damaged), QByteArray("\"")) << "a CRC mismatch is answered with a double quote";
  EXPECT_EQ(s.boot.flash().mid(256, 256), QByteArray(256, char(0xFF))) << "nothing of it stored";
  EXPECT_EQ(s.boot.blocksRefused(), 1);

  // A refused block must leave the address where it was; otherwise this retry would land at byte
  // 512 instead of 256.
  EXPECT_EQ(s.send(blockWrite(next, true)), QByteArray("\r")) << "still in step after the refusal";
  EXPECT_EQ(s.boot.flash().left(512), good + next);
  EXPECT_EQ(s.boot.blocksWritten(), 2);

  QByteArray withoutCrc = blockWrite(pattern(256, 5), false);
  EXPECT_EQ(s.send(withoutCrc), QByteArray()) << "waits for the two CRC bytes";
  // These two bytes are taken as the missing CRC, not as commands, and they do not match the data.
  EXPECT_EQ(s.send(bytes({0, 0})), QByteArray("\""));
}

TEST(SimBootloaderFlash, Str91xErasesTheSectorsThatHoldTheAnnouncedSize)
{
  Session s(SimController::Str91x);
  s.boot.flash().fill(0x00);
  // The size is 0x10001, one byte past 64 KiB, so the erase has to extend to 0x20000. The zero
  // fill beforehand makes erased bytes distinguishable from untouched ones.
  EXPECT_EQ(s.send(bytes({'X', 0x01, 0x00, 0x01, 'e'})), QByteArray("\r\r"));
  EXPECT_EQ(s.boot.flash().left(0x20000), QByteArray(0x20000, char(0xFF)));
  EXPECT_EQ(s.boot.flash().mid(0x20000), QByteArray(0x20000, 0x00));

  Session avr(SimController::Mega644);
  // With 'X' unknown, its three size bytes are read as commands as well, giving four question
  // marks.
  EXPECT_EQ(avr.send(bytes({'X', 0, 1, 0})), QByteArray("????")) << "the AVR boards do not know 'X'";
}

TEST(SimBootloaderFlash, CrcErrorOptionRefusesTheChosenBlockOnly)
{
  SimBootloaderOptions options;
  // Counted from zero, so 1 means the second block. Its CRC is valid and the refusal comes from
  // the option alone; the same block sent again is accepted.
  options.crcErrorOnBlock = 1;
  Session s(SimController::Str91x, options);
  s.send(bytes({'A', 0, 0}));
  EXPECT_EQ(s.send(blockWrite(pattern(256, 1), true)), QByteArray("\r"));
  EXPECT_EQ(s.send(blockWrite(pattern(256, 2), true)), QByteArray("\""));
  EXPECT_EQ(s.send(blockWrite(pattern(256, 2), true)), QByteArray("\r"));
}

TEST(SimBootloaderFlash, OversizedBlockIsTakenOffTheWireAndRefused)
{
  SimBootloaderOptions options;
  options.blockSize = 128;
  Session s(SimController::Mega644, options);
  // All 256 data bytes must be consumed even though the limit is 128, or they would be run as
  // commands. The correct answer to the trailing "t" proves it. The explicit length 4 keeps the
  // final zero byte.
  EXPECT_EQ(s.send(bytes({'A', 0, 0}) + blockWrite(pattern(256, 1), false) + "t"), QByteArray("\r?t\0", 4));
  EXPECT_EQ(s.boot.blocksWritten(), 0);
}

TEST(SimBootloaderFlash, EepromBlockWritesTheEeprom)
{
  Session s(SimController::Mega644);
  s.boot.eeprom().fill(0x11);
  // No 'A' is sent, so the write starts at address 0. Turning 0x11 into 0xFF shows that EEPROM
  // bytes are overwritten, not ANDed as in flash.
  EXPECT_EQ(s.send(bytes({'B', 0x00, 0x04, 'E', 0xFF, 0xFF, 0xFF, 0xFF})), QByteArray("\r"));
  EXPECT_EQ(s.boot.eeprom().left(5), bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x11}));
  EXPECT_EQ(s.boot.flash(), QByteArray(0x10000, char(0xFF))) << "the flash is untouched";
  EXPECT_EQ(s.send(bytes({'A', 0, 4, 'g', 0, 3, 'E'})), QByteArray("\r\x11\x11\x11"));
}

TEST(SimBootloaderFlash, BaudSwitchOnlyOnTheStr91x)
{
  Session str(SimController::Str91x);
  // The switch sends no answer byte; the new rate and a flag read once through takeBaudSwitch are
  // the signs of it.
  EXPECT_EQ(str.send("H"), QByteArray());
  EXPECT_EQ(str.boot.baudRate(), 115200);
  EXPECT_TRUE(str.boot.takeBaudSwitch());
  EXPECT_FALSE(str.boot.takeBaudSwitch()) << "reported once";
  EXPECT_EQ(str.send(bytes({'T', 0xE0})), QByteArray("\r"));
  str.boot.reset(str.now);
  EXPECT_EQ(str.boot.baudRate(), 57600) << "a reset starts at the normal speed";

  Session avr(SimController::Mega644);
  EXPECT_EQ(avr.send("H"), QByteArray("?"));
  EXPECT_FALSE(avr.boot.takeBaudSwitch());
}

TEST(SimBootloaderPacked, WritesCheckedChunksUntilTheEndChunk)
{
  Session s(SimController::Str91x);
  const QByteArray a = pattern(100, 1), b = pattern(37, 2);
  EXPECT_EQ(s.send("C"), QByteArray("\r"));
  // Chunk addresses count bytes, not words as with 'A', so odd ones such as 0x012345 work and
  // chunks need not adjoin.
  EXPECT_EQ(s.send(chunk(0x000010, a)), QByteArray("\r"));
  EXPECT_EQ(s.send(chunk(0x012345, b)), QByteArray("\r"));
  EXPECT_FALSE(s.boot.packedImageComplete());
  EXPECT_EQ(s.send(chunk(0, {})), QByteArray("\r"));
  EXPECT_TRUE(s.boot.packedImageComplete());
  EXPECT_EQ(s.boot.packedChunksWritten(), 2);
  EXPECT_EQ(s.boot.flash().mid(0x10, 100), a);
  EXPECT_EQ(s.boot.flash().mid(0x012345, 37), b);
  EXPECT_EQ(s.boot.flash().left(0x10), QByteArray(0x10, char(0xFF)));
  EXPECT_EQ(s.send("t"), QByteArray("\xe0\0", 2)) << "back to commands after the end chunk";
}

TEST(SimBootloaderPacked, DamagedChunkIsRefusedAndCanBeSentAgain)
{
  Session s(SimController::Mega644);
  QByteArray good = chunk(0x100, pattern(64, 1));
  QByteArray damaged = good;
  // Index 20 is data byte 15, after the two length and three address bytes. The length stays
  // intact, so the receiver still knows where the damaged chunk ends.
  damaged[20] = char(damaged[20] ^ 0x40);
  EXPECT_EQ(s.send("C"), QByteArray("\r"));
  EXPECT_EQ(s.send(damaged), QByteArray("\""));
  EXPECT_EQ(s.boot.flash().mid(0x100, 64), QByteArray(64, char(0xFF)));
  EXPECT_EQ(s.send(good), QByteArray("\r"));
  EXPECT_EQ(s.boot.flash().mid(0x100, 64), pattern(64, 1));
  EXPECT_EQ(s.boot.packedChunksRefused(), 1);
}

TEST(SimBootloaderPacked, RefusalOptionRefusesTheSameChunkThatManyTimes)
{
  SimBootloaderOptions options;
  // The index counts from zero and stays on the chunk until it is accepted: the second chunk is
  // refused twice, then its third sending is stored.
  options.refusePackedChunk = 1;
  options.refusePackedTimes = 2;
  Session s(SimController::Str91x, options);
  QByteArray first = chunk(0, pattern(32, 1)), second = chunk(32, pattern(32, 2));
  s.send("C");
  EXPECT_EQ(s.send(first), QByteArray("\r"));
  EXPECT_EQ(s.send(second), QByteArray("\""));
  EXPECT_EQ(s.send(second), QByteArray("\""));
  EXPECT_EQ(s.send(second), QByteArray("\r"));
  EXPECT_EQ(s.boot.flash().left(64), pattern(32, 1) + pattern(32, 2));
}

TEST(SimBootloaderPacked, PackImageRoundTrips)
{
  const QByteArray image = pattern(1000, 6);
  const QByteArray packed = SimBootloader::packImage(image, 0x100, 250);
  EXPECT_EQ(packed.size(), 1000 + 7 * (4 + 1)) << "four data chunks and the end chunk, 7 bytes of frame each";
  Session s(SimController::Mega168);
  // Six acknowledges: one for 'C', four for the data chunks of 250 bytes and one for the end
  // chunk.
  EXPECT_EQ(s.send("C" + packed), QByteArray(6, '\r'));
  EXPECT_TRUE(s.boot.packedImageComplete());
  EXPECT_EQ(s.boot.flash().mid(0x100, 1000), image);
  EXPECT_EQ(SimBootloader::packedFileText(bytes({0x01, 0xAB})), QByteArray("01 AB\r\n"));
}

TEST(SimBootloaderPacked, ExitCommandEndsAnImageWithoutItsEndChunk)
{
  Session s(SimController::Str91x);
  s.send("C");
  EXPECT_EQ(s.send(chunk(0, pattern(16, 1))), QByteArray("\r"));
  // 'E' arrives where the high byte of the next chunk's length would stand, and is taken as the
  // exit command there.
  EXPECT_EQ(s.send("E"), QByteArray("\r"));
  EXPECT_TRUE(s.boot.exited());
}

TEST(SimBootloaderTiming, DelayedAcknowledgesComeDueInOrder)
{
  SimBootloaderOptions options;
  options.ackDelayMs = 30;
  SimBootloader boot(SimController::Mega644, options);
  boot.reset(0);
  EXPECT_EQ(boot.feed(kHandshake, 10), QByteArray("VLBL")) << "data answers are not delayed";
  EXPECT_EQ(boot.nextDueMs(), -1);
  EXPECT_EQ(boot.feed("e", 100), QByteArray());
  // The acknowledge asked for at 100 is due 30 ms later; -1 means nothing is held. A due time is
  // inclusive, so takeDue returns nothing at 129 and everything at 130.
  EXPECT_EQ(boot.nextDueMs(), 130);
  EXPECT_EQ(boot.feed("V", 110), QByteArray()) << "an answer never overtakes a held one";
  EXPECT_EQ(boot.takeDue(129), QByteArray());
  EXPECT_EQ(boot.takeDue(130), QByteArray("\r12"));
  EXPECT_EQ(boot.nextDueMs(), -1);
}

// With the chips' timing a block is acknowledged only once it would be
// programmed: an AVR takes 4.5 ms a page, the STR91x 20 us a 32-bit word.
TEST(SimBootloaderTiming, FlashTimingHoldsEachBlockForItsProgrammingTime)
{
  struct Case
  {
    SimController chip;
    int block;
    qint64 heldMs;
  } const cases[] = {
      {SimController::Mega644, 256, 5},   // one page of 256 bytes: 4.5 ms, rounded up
      {SimController::Mega644, 1024, 18}, // four pages
      {SimController::Mega168, 256, 9},   // two pages of 128 bytes
      {SimController::Str91x, 1024, 6},   // 256 words: 5.12 ms
  };
  for (const Case& c : cases) {
    const bool str = c.chip == SimController::Str91x;
    SimBootloaderOptions options;
    options.flashTiming = true;
    // The limit must match the block under test, because a larger block would be refused instead
    // of programmed.
    options.blockSize = c.block;
    SimBootloader boot(c.chip, options);
    boot.reset(0);
    ASSERT_EQ(boot.feed(kHandshake, 10), QByteArray("VLBL"));
    EXPECT_EQ(boot.feed(bytes({'A', 0, 0}), 20), QByteArray("\r")) << "only flash writes take time";
    EXPECT_EQ(boot.feed(blockWrite(pattern(c.block, 1), str), 100), QByteArray()) << c.block;
    EXPECT_EQ(boot.nextDueMs(), 100 + c.heldMs) << c.block;
    EXPECT_EQ(boot.takeDue(100 + c.heldMs), QByteArray("\r"));
  }
  SimBootloaderOptions ideal;
  ideal.blockSize = 1024;
  SimBootloader boot(SimController::Mega644, ideal);
  boot.reset(0);
  boot.feed(kHandshake, 10);
  EXPECT_EQ(boot.feed(blockWrite(pattern(1024, 1), false), 100), QByteArray("\r")) << "without it, at once";
}

// The same session fed whole, one byte at a time and in random pieces gives
// the same answers and the same flash.
TEST(SimBootloaderSplit, AnySplitOfTheInputGivesTheSameResult)
{
  for (SimController c : {SimController::Mega644, SimController::Str91x}) {
    const bool str = c == SimController::Str91x;
    QByteArray session = kHandshake + "tV" + bytes({'T', SimBootloader::deviceCode(c)}) + "b";
    if (str)
      session += bytes({'X', 0, 3, 0});
    session += "e" + bytes({'A', 0, 0});
    for (int b = 0; b < 3; ++b)
      session += blockWrite(pattern(256, b), str);
    session += bytes({'A', 0, 0}) + bytes({'g', 3, 0, 'F'});
    session += "C" + chunk(0x1000, pattern(40, 9)) + chunk(0, {});
    // The lone Esc is not followed by 0xAA, so it gets no answer and must not swallow the 'V'
    // after it.
    session += bytes({0x1B, 'V', 'E'});

    // Feeds the session in pieces of the chosen length and returns answers and flash together, so
    // one comparison covers both. The clock follows the byte position, and no delay options are
    // set, so the different times must not change the result.
    auto run = [&](auto chooseLength) {
      SimBootloader boot(c);
      boot.reset(0);
      QByteArray answers;
      for (int pos = 0; pos < session.size();) {
        int n = std::min<int>(chooseLength(), int(session.size()) - pos);
        answers += boot.feed(session.mid(pos, n), 1 + pos);
        pos += n;
      }
      EXPECT_TRUE(boot.exited());
      return std::make_pair(answers, boot.flash());
    };

    const auto whole = run([&] { return int(session.size()); });
    // The run of six acknowledges belongs to the erase, the address, three blocks and the second
    // address. The three after the read data belong to 'C', the data chunk and the end chunk.
    QByteArray expected = "VLBL" + QByteArray(1, char(SimBootloader::deviceCode(c))) + QByteArray(1, '\0') +
                          "12\r" + bytes({'Y', 1, 0}) + (str ? "\r" : "") + "\r\r\r\r\r\r" + pattern(256, 0) +
                          pattern(256, 1) + pattern(256, 2) + "\r\r\r" + "12\r";
    EXPECT_EQ(whole.first, expected);
    EXPECT_EQ(whole.second.left(768), pattern(256, 0) + pattern(256, 1) + pattern(256, 2));

    EXPECT_EQ(run([] { return 1; }), whole);
    // The fixed seed makes a failing split repeatable. Pieces are 1 to 39 bytes, since the upper
    // bound is exclusive, so every block frame is cut several times.
    QRandomGenerator random(1234);
    for (int round = 0; round < 20; ++round)
      EXPECT_EQ(run([&] { return int(random.bounded(1, 40)); }), whole);
  }
}

TEST(SimBootloaderCrc, MatchesTheCheckValue)
{
  // The frame helpers use the same crc16 as the bootloader, so a wrong algorithm would agree with
  // itself in the other tests. This compares it with the known CRC-16/CCITT-FALSE result for the
  // nine digits.
  EXPECT_EQ(crcOf("123456789"), 0x29B1);
}

} // namespace
