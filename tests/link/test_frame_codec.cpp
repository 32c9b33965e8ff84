#include "link/ComDataPacket.h"
#include "link/FrameCodec.h"

#include <gtest/gtest.h>
#include <random>

namespace {

struct EncodeCase
{
  char command;
  uint8_t address;
  QByteArray payload;
  QByteArray wire;
};

void PrintTo(const EncodeCase& c, std::ostream* os)
{
  *os << c.wire.left(c.wire.size() - 1).constData();
}

class EncodeTable : public ::testing::TestWithParam<EncodeCase>
{
};

TEST_P(EncodeTable, PutsExactlyTheseBytesOnTheWire)
{
  const auto& c = GetParam();
  EXPECT_EQ(frame::Encode(c.command, BoardAddr(c.address), c.payload), c.wire);
  // The packet the reader cuts out of it passes the check.
  EXPECT_TRUE(FrameCheck(c.wire.mid(1, c.wire.size() - 2)));
}

INSTANTIATE_TEST_SUITE_P(Frames, EncodeTable,
                         ::testing::Values(EncodeCase{'v', 1, {}, "#bv@x\r"},
                                           EncodeCase{'R', 0, {}, "#aR@S\r"},
                                           EncodeCase{'q', 1, QByteArray(1, char(0xFF)), "#bq|m==FV\r"},
                                           EncodeCase{'d', 0, QByteArray(1, char(10)), "#ad?]==D{\r"}));

TEST(Encode, FourBytesAreTwoGroupsPaddedWithZero)
{
  const QByteArray f = frame::Encode('s', BoardAddr(1), QByteArray("\x01\x02\x03\x04", 4));
  ASSERT_EQ(f.size(), 6 + 8);
  // Second group carries 0x04, 0x00, 0x00.
  EXPECT_EQ(f.mid(7, 4), QByteArray(">===")) << f.constData();
}

TEST(FrameCheck, LengthLimits)
{
  // 196 payload characters + address + command... build 200 and 201 character packets.
  auto packetOfLength = [](int n) {
    QByteArray body = "b";
    body.append('D');
    while (body.size() < n - 2)
      body.append('=');
    int16_t sum = '#';
    for (char c : body)
      sum = int16_t(sum + int8_t(c));
    const unsigned s = uint16_t(sum) & 0xFFF;
    body.append(char(61 + s / 64));
    body.append(char(61 + s % 64));
    return body;
  };
  EXPECT_TRUE(FrameCheck(packetOfLength(200)));
  EXPECT_FALSE(FrameCheck(packetOfLength(201)));
  EXPECT_FALSE(FrameCheck("b"));
  EXPECT_FALSE(FrameCheck(""));
}

TEST(FrameCheck, RejectsDamagedPackets)
{
  EXPECT_TRUE(FrameCheck("bv@x"));
  EXPECT_FALSE(FrameCheck("bv@y")); // wrong second check character
  EXPECT_FALSE(FrameCheck("bw@x")); // changed command letter
  EXPECT_FALSE(FrameCheck("#"));    // a lone start character
  QByteArray high = "bv@x";
  high[1] = char(0xF6); // a byte >= 128 counts negative: the sum no longer fits
  EXPECT_FALSE(FrameCheck(high));
}

TEST(FrameCheck, HighBytesCountAsSignedValues)
{
  // 0xE0 counts as -32: S = 35 + 98 - 32 = 101 -> '>' (61+1), 'b' (61+37).
  QByteArray p = "b";
  p.append(char(0xE0));
  p.append(">b");
  EXPECT_TRUE(FrameCheck(p));
}

TEST(DecodePayload, KnownPacketsAndStrayCharacter)
{
  uint8_t out[8];
  std::fill(std::begin(out), std::end(out), 0xAA);
  EXPECT_EQ(DecodePayload("bq|m==FV", out), 3);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 0xAA);

  std::fill(std::begin(out), std::end(out), 0xAA);
  EXPECT_EQ(DecodePayload("bv@x", out), 0);
  EXPECT_EQ(out[0], 0xAA);

  // One stray payload character: still one group, the stray one is ignored.
  EXPECT_EQ(DecodePayload("bq|m==XFV", out), 3);
  EXPECT_EQ(out[0], 255);
}

TEST(Codec, RoundTripForEveryPayloadLength)
{
  std::mt19937 rng(7);
  for (unsigned n = 0; n <= 147; ++n) {
    QByteArray payload(int(n), 0);
    for (auto& b : payload)
      b = char(rng());
    const QByteArray wire = frame::Encode('D', BoardAddr(1), payload);
    ASSERT_EQ(wire.size(), int(6 + 4 * ((n + 2) / 3)));
    const QByteArray packet = wire.mid(1, wire.size() - 2);
    ASSERT_TRUE(FrameCheck(packet)) << n;
    uint8_t out[150] = {};
    ASSERT_EQ(DecodePayload(packet, out), int(3 * ((n + 2) / 3)));
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(out), int(n)), payload) << n;
    for (unsigned i = n; i < 3 * ((n + 2) / 3); ++i)
      EXPECT_EQ(out[i], 0) << "pad byte " << i;
  }
}

TEST(PacketReader, SameFramesWholeByteByByteOrInRandomChunks)
{
  QByteArray stream = "garbage before";
  QList<QByteArray> expected;
  for (int i = 0; i < 20; ++i) {
    const QByteArray f = frame::Encode('D', BoardAddr(uint8_t(i % 4)), QByteArray(i * 3, char(i)));
    stream += f;
    expected << f.mid(1, f.size() - 2);
    if (i % 5 == 0)
      stream += "noise\n";
  }
  auto collect = [&](auto chunker) {
    TComDataPacket reader;
    QList<QByteArray> got;
    QObject::connect(&reader, &TComDataPacket::packetReceived, [&](const QByteArray& p) { got << p; });
    chunker(reader);
    return got;
  };
  EXPECT_EQ(collect([&](TComDataPacket& r) { r.feed(stream); }), expected);
  EXPECT_EQ(collect([&](TComDataPacket& r) {
              for (char c : stream)
                r.feed(QByteArray(1, c));
            }),
            expected);
  std::mt19937 rng(3);
  EXPECT_EQ(collect([&](TComDataPacket& r) {
              for (int i = 0; i < stream.size();) {
                const int n = 1 + int(rng() % 17);
                r.feed(stream.mid(i, n));
                i += n;
              }
            }),
            expected);
}

TEST(PacketReader, FrameWithoutCarriageReturnDoesNotSwallowTheNext)
{
  TComDataPacket reader;
  QList<QByteArray> got;
  QObject::connect(&reader, &TComDataPacket::packetReceived, [&](const QByteArray& p) { got << p; });
  reader.feed("#bD==#bv@x\r");
  ASSERT_EQ(got.size(), 1);
  EXPECT_EQ(got[0], QByteArray("bv@x"));
}

} // namespace

// The receive path's two bounds. The packet reader of the link keeps at most
// 4096 characters between '#' and '\r' (a longer packet, or an endless
// stream without a stop, is dropped and the next packet still comes
// through); the frame check takes at most 200, the longest frame a board
// sends, so no packet can overrun the dispatcher's buffer.
TEST(ReceiveLimits, PacketReaderKeepsPacketsUpToItsBoundAndDropsLongerOnes)
{
  TComDataPacket reader;
  reader.setMaxSize(4096);
  QList<int> sizes;
  QObject::connect(&reader, &TComDataPacket::packetReceived,
                   [&](const QByteArray& p) { sizes << int(p.size()); });
  reader.feed("#" + QByteArray(4096, 'x') + "\r");
  reader.feed("#" + QByteArray(4097, 'y') + "\r");
  reader.feed("#ok\r");
  EXPECT_EQ(sizes, QList<int>({4096, 2}));
  // No stop at all: the reader drops what it holds once past the bound.
  sizes.clear();
  reader.feed("#");
  for (int i = 0; i < 1000; ++i)
    reader.feed(QByteArray(1000, 'z'));
  reader.feed("#again\r");
  EXPECT_EQ(sizes, QList<int>({5}));
}

// Runs of start characters restart the packet at each one. Done by moving
// the bytes behind each start down, 16 MiB of them took about 24 minutes; the
// reader passes over each byte a bounded number of times, so this ends in a
// moment (the test's timeout would stop a reader that is quadratic again).
TEST(ReceiveLimits, SixteenMebibytesOfStartCharactersPassInLinearTime)
{
  const QByteArray hashes(16 << 20, '#');
  for (const int chunk : {16 << 20, 4096, 61}) {
    TComDataPacket reader;
    reader.setMaxSize(4096);
    QList<QByteArray> got;
    QObject::connect(&reader, &TComDataPacket::packetReceived, [&](const QByteArray& p) { got << p; });
    for (qsizetype i = 0; i < hashes.size(); i += chunk)
      reader.feed(
          QByteArray::fromRawData(hashes.constData() + i, std::min<qsizetype>(chunk, hashes.size() - i)));
    reader.feed("ok\r");
    reader.feed(QByteArray(8 << 20, 'x') + "\r" + QByteArray(1 << 20, '\r') + "#two\r");
    EXPECT_EQ(got, QList<QByteArray>({"ok", "two"})) << chunk;
  }
}

TEST(ReceiveLimits, FrameCheckTakesTheLongestFrameAndRefusesLonger)
{
  // 49 groups: address, letter, 196 payload characters and two checks.
  const QByteArray longest = frame::Encode('D', BoardAddr(1), QByteArray(frame::kMaxPayload, char(0x5A)));
  const QByteArray packet = longest.mid(1, longest.size() - 2);
  ASSERT_EQ(packet.size(), frame::kMaxPacket);
  EXPECT_TRUE(FrameCheck(packet));
  // One payload character more, with check characters that match it.
  QByteArray past = packet.left(packet.size() - 2) + '=';
  int sum = frame::kStart;
  for (char c : past)
    sum += int8_t(c);
  const unsigned s = unsigned(sum) & 0x0FFF;
  past += char(61 + s / 64);
  past += char(61 + s % 64);
  ASSERT_EQ(past.size(), frame::kMaxPacket + 1);
  EXPECT_FALSE(FrameCheck(past));
}
