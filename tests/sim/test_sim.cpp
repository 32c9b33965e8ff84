#include "sim/SimFixture.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Requests written as the bytes the program puts on the wire.
struct WireCase
{
  const char* name;
  SimOptions::Topology topology;
  QByteArray request;
  char reply;
  uint8_t from;
  int minPayload;
};

void PrintTo(const WireCase& c, std::ostream* os)
{
  *os << c.name;
}

class SimRequests : public SimLink, public ::testing::WithParamInterface<WireCase>
{
  void SetUp() override
  {
    simOptions.topology = GetParam().topology;
    SimLink::SetUp();
  }
};

TEST_P(SimRequests, AnswersTheFrameFromTheRightBoard)
{
  const WireCase& c = GetParam();
  ASSERT_TRUE(link.port().write(c.request));
  ASSERT_TRUE(waitFor(c.reply)) << "no '" << c.reply << "' reply";
  const Reply* r = last(c.reply);
  EXPECT_TRUE(r->checkOk);
  EXPECT_EQ(r->address, c.from);
  EXPECT_GE(r->payload.size(), c.minPayload);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, SimRequests,
    ::testing::Values(WireCase{"VersionFromFlightController", SimOptions::Topology::FlightControllerOnly,
                               "#bv@x\r", 'V', 1, 0},
                      WireCase{"VersionToAnyBoard", SimOptions::Topology::Full,
                               frame::Encode('v', BoardAddr(0)), 'V', 2, 0},
                      WireCase{"DebugStreamEvery100ms", SimOptions::Topology::Full, "#ad?]==D{\r", 'D', 2,
                               66},
                      WireCase{"PollToNavigationBoard", SimOptions::Topology::Full,
                               frame::Encode('g', BoardAddr(2), QByteArray(1, '\x55')), 'G', 2, 0},
                      WireCase{"LabelZero", SimOptions::Topology::Full,
                               frame::Encode('a', BoardAddr(0), QByteArray(1, '\0')), 'A', 2, 17},
                      WireCase{"StatusReport", SimOptions::Topology::Full,
                               frame::Encode('i', BoardAddr(0), QByteArray(4, '\0')), 'I', 2, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimLink, OnlyTheBoardAtTheEndOfTheLineAnswersItsAddress)
{
  // The navigation board is attached: a request to the flight controller's
  // address is not answered until the line is passed through to it.
  link.SendFrame('v', BoardAddr(1));
  link.SendFrame('v', BoardAddr(3));
  link.SendFrame('v', BoardAddr(2));
  ASSERT_TRUE(waitFor('V'));
  EXPECT_FALSE(waitFor('V', 2, 300)) << "only the board at the end of the line answers";
  ASSERT_EQ(count('V'), 1);
  EXPECT_EQ(last('V')->address, 2);
}

TEST_F(SimLink, SendsAllThirtyTwoLabelsAsReadableTexts)
{
  for (int i = 0; i < 32; ++i)
    link.SendFrame('a', BoardAddr(0), QByteArray(1, char(i)));
  ASSERT_TRUE(waitFor('A', 32));
  QSet<QByteArray> texts;
  for (int i = 0; i < 32; ++i) {
    const Reply& r = replies[i];
    ASSERT_EQ(r.letter, 'A');
    EXPECT_EQ(uint8_t(r.payload[0]), i);
    const QByteArray text = r.payload.mid(1, 16);
    const QByteArray trimmed = text.trimmed();
    EXPECT_FALSE(trimmed.isEmpty()) << "label " << i;
    for (char ch : trimmed)
      EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << "label " << i;
    texts.insert(trimmed);
  }
  EXPECT_EQ(texts.size(), 32) << "labels repeat";
}

TEST_F(SimLink, LabelIndexOutOfRangeIsNotAnswered)
{
  link.SendFrame('a', BoardAddr(0), QByteArray(1, char(32)));
  link.SendFrame('g', BoardAddr(0), QByteArray(1, '\0'));
  ASSERT_TRUE(waitFor('G'));
  EXPECT_EQ(count('A'), 0);
}

TEST_F(SimLink, DebugStreamRunsAtTheIntervalUntilZero)
{
  link.SendFrame('d', BoardAddr(0), QByteArray(1, char(2))); // 20 ms
  ASSERT_TRUE(waitFor('D', 5));
  const Reply* d = last('D');
  ASSERT_EQ(d->payload.size(), 66);
  EXPECT_EQ(sim->board(2)->debugIntervalMs(), 20);
  link.SendFrame('d', BoardAddr(0), QByteArray(1, '\0'));
  ASSERT_TRUE(waitFor([&] { return sim->board(2)->debugIntervalMs() == 0; }));
  // A frame already on its way may still come; none after it.
  const int stopped = count('D');
  EXPECT_FALSE(waitFor('D', stopped + 2, 250));
}

TEST_F(SimLink, DebugValuesMove)
{
  link.SendFrame('d', BoardAddr(0), QByteArray(1, char(1)));
  ASSERT_TRUE(waitFor('D', 10));
  link.SendFrame('d', BoardAddr(0), QByteArray(1, '\0'));
  QSet<int> nick;
  for (const Reply& r : replies)
    if (r.letter == 'D')
      nick.insert(int16_t(uint8_t(r.payload[2]) | uint8_t(r.payload[3]) << 8));
  EXPECT_GT(nick.size(), 3);
}

TEST_F(SimLink, SameSeedSendsTheSameValues)
{
  SimOptions o;
  o.seed = 42;
  SimBoard a(1, o.seed), b(1, o.seed), c(1, 43);
  bool differs = false;
  for (int i = 0; i < 50; ++i) {
    const QByteArray va = a.debugValues(), vb = b.debugValues(), vc = c.debugValues();
    EXPECT_EQ(va, vb);
    differs = differs || va != vc;
  }
  EXPECT_TRUE(differs);
}

TEST_F(SimLink, DisplayRequestSendsFourLinesAndKeysMoveTheMenu)
{
  link.SendFrame('h', BoardAddr(0), QByteArray(1, '\0'));
  ASSERT_TRUE(waitFor('H', 4));
  for (int line = 0; line < 4; ++line) {
    ASSERT_EQ(replies[line].payload.size(), 21);
    EXPECT_EQ(uint8_t(replies[line].payload[0]), line);
  }
  const QByteArray firstPage = replies[3].payload.mid(1, 20);

  link.SendFrame('h', BoardAddr(0), QByteArray(1, char(0x02))); // key 2: next page
  ASSERT_TRUE(waitFor('H', 8));
  EXPECT_NE(replies[7].payload.mid(1, 20), firstPage);
  EXPECT_EQ(sim->board(2)->menuPage(), 1);

  link.SendFrame('h', BoardAddr(0), QByteArray(1, char(0x01))); // key 1: back
  ASSERT_TRUE(waitFor('H', 12));
  EXPECT_EQ(replies[11].payload.mid(1, 20), firstPage);
}

TEST_F(SimLink, ProgramMayCloseAndReopenThePort)
{
  link.port().close();
  ASSERT_TRUE(link.port().open());
  link.SendFrame('g', BoardAddr(0), QByteArray(1, '\0'));
  EXPECT_TRUE(waitFor('G'));
}

TEST_F(SimLink, SilentAnswersNothing)
{
  sim->options().silent = true;
  link.SendFrame('g', BoardAddr(0), QByteArray(1, '\0'));
  link.SendFrame('v', BoardAddr(0));
  EXPECT_FALSE(waitFor([&] { return !replies.isEmpty(); }, 200));
  sim->options().silent = false;
  link.SendFrame('v', BoardAddr(0));
  EXPECT_TRUE(waitFor('V'));
}

TEST_F(SimLink, BadCheckCharactersAreRefusedByTheProgramsCheck)
{
  sim->options().corruptCheck = true;
  for (int i = 0; i < 5; ++i)
    link.SendFrame('a', BoardAddr(0), QByteArray(1, char(i)));
  ASSERT_TRUE(waitFor('A', 5));
  for (const Reply& r : replies)
    EXPECT_FALSE(r.checkOk);
}

TEST_F(SimLink, DropAndCorruptTakeAboutTheirShare)
{
  sim->options().dropFraction = 0.5;
  sim->options().corruptFraction = 0.5;
  for (int i = 0; i < 200; ++i)
    link.SendFrame('a', BoardAddr(0), QByteArray(1, char(i % 32)));
  link.SendFrame('v', BoardAddr(0));
  // Each of the 201 answers arrives or is dropped.
  waitFor([&] { return quint64(count('A') + count('V')) + sim->engine().framesDropped() >= 201; }, 3000);
  const int got = count('A');
  int bad = 0;
  for (const Reply& r : replies)
    bad += !r.checkOk;
  // With 200 frames the shares lie far inside these bounds for any seed.
  EXPECT_GT(got, 50);
  EXPECT_LT(got, 150);
  EXPECT_GT(bad, 20);
  EXPECT_LT(bad, got);
  EXPECT_EQ(quint64(200 - got), sim->engine().framesDropped() - (count('V') ? 0 : 1));
}

TEST_F(SimLink, UnplugIsSeenByThePortAsALostDevice)
{
  QSignalSpy lost(&link.port(), &ComPort::portLost);
  sim->unplug();
  EXPECT_TRUE(waiter.WaitUntil([&] { return lost.count() > 0; }, 2000));
  EXPECT_FALSE(link.port().isOpen());
}

TEST_F(SimLink, BrokenFramesAreCountedAndIgnored)
{
  ASSERT_TRUE(link.port().write("#bv@y\r#av@w")); // wrong check; then no carriage return yet
  ASSERT_TRUE(link.port().write("\r"));
  ASSERT_TRUE(waitFor('V'));
  EXPECT_EQ(sim->engine().badFramesReceived(), 1u);
}

} // namespace

namespace {

TEST(SimWireTiming, AnAnswerWaitsForItsRequestAndForTheAnswersBeforeIt)
{
  SimWire wire;
  // 256 bytes at 57600 baud take 256 * 10 / 57600 s = 44444 us.
  EXPECT_EQ(SimWire::bytesUs(256, 57600), 44444);
  EXPECT_EQ(wire.inbound(1000, 256, 57600), 1000 + 44444);
  // The host's next bytes queue up behind the first ones on the line.
  EXPECT_EQ(wire.inbound(2000, 10, 57600), 1000 + 44444 + 1736);
  // A one-byte answer to them leaves after they arrived, plus its own time.
  EXPECT_EQ(wire.outbound(wire.rxFree(), 1, 57600), 1000 + 44444 + 1736 + 173);
  // A stream frame that is due meanwhile waits for the line.
  EXPECT_EQ(wire.outbound(0, 34, 57600), 1000 + 44444 + 1736 + 173 + 5902);
  // At 115200 everything takes half as long.
  EXPECT_EQ(SimWire::bytesUs(256, 115200), 22222);
  // After a quiet time the line starts at once.
  EXPECT_EQ(wire.inbound(10000000, 1, 115200), 10000000 + 86);
}

TEST_F(SimLink, WireTimingHoldsAnswersAtLeastAsLongAsARealLine)
{
  sim->options().wireTiming = true;
  QElapsedTimer clock;
  clock.start();
  // 40 label answers of 30 bytes ("#cA", six groups, check, carriage
  // return) take 40 * 30 * 10 / 57600 s = 208 ms on the line, whatever the
  // machine's speed.
  for (int i = 0; i < 40; ++i)
    link.SendFrame('a', BoardAddr(0), QByteArray(1, char(i % 32)));
  ASSERT_TRUE(waitFor('A', 40, 5000));
  EXPECT_GE(clock.elapsed(), 208);
  EXPECT_EQ(frame::Encode('A', BoardAddr(2), QByteArray(17, 'x')).size(), 30);
}

} // namespace

namespace {

TEST_F(SimLink, AnswersNobodyReadsDoNotPileUp)
{
  // A program that writes and then stops reading (or closes the port): the
  // pty holds what it can, the simulator keeps only a few KiB more.
  link.port().close();
  const int fd = ::open(sim->devicePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  QByteArray requests;
  constexpr int kRequests = 4000; // 120 KB of answers
  for (int i = 0; i < kRequests; ++i)
    requests += frame::Encode('a', BoardAddr(0), QByteArray(1, char(i % 32)));
  for (qsizetype off = 0; off < requests.size();) {
    const ssize_t n =
        ::write(fd, requests.constData() + off, size_t(std::min<qsizetype>(requests.size() - off, 512)));
    if (n > 0)
      off += n;
    else
      ASSERT_EQ(errno, EAGAIN);
    waiter.ProcessMessages();
  }
  ::close(fd);
  EXPECT_TRUE(waiter.WaitUntil([&] { return sim->engine().framesReceived() == kRequests; }, 5000));
  const quint64 answered = quint64(kRequests) * 30;
  EXPECT_GT(sim->bytesLost(), 0u);
  EXPECT_LE(sim->bytesSent() + sim->bytesLost(), answered);
  EXPECT_GE(sim->bytesSent() + sim->bytesLost(), answered - 4096) << "at most 4 KiB wait in the simulator";

  ASSERT_TRUE(link.port().open());
  link.SendFrame('v', BoardAddr(0));
  EXPECT_TRUE(waitFor('V'));
}

} // namespace

namespace {

TEST_F(SimLink, WithWireTimingAStreamFasterThanTheLineIsThinnedOut)
{
  sim->options().wireTiming = true;
  sim->options().baudRate = 9600; // 960 bytes/s: a 94-byte frame every 10 ms does not fit
  ASSERT_TRUE(link.port().setBaudRate(9600));
  link.SendFrame('d', BoardAddr(0), QByteArray(1, char(1)));
  ASSERT_TRUE(waitFor('D', 5, 3000));
  EXPECT_TRUE(waitFor([&] { return sim->streamBytesSkipped() > 0; }, 3000));
  // The answer to a request still comes soon: no endless backlog in front of it.
  link.SendFrame('d', BoardAddr(0), QByteArray(1, '\0'));
  link.SendFrame('v', BoardAddr(0));
  EXPECT_TRUE(waitFor('V', 1, 1500));
}

} // namespace

namespace {

TEST_F(SimLink, APortAtAnotherSpeedGetsGarbage)
{
  ASSERT_TRUE(link.port().setBaudRate(115200));
  EXPECT_EQ(sim->hostBaudRate(), 115200);
  QByteArray seen;
  const int id = link.port().attachReader([&](const QByteArray& b) { seen += b; });
  link.SendFrame('d', BoardAddr(0), QByteArray(1, char(2)));
  link.SendFrame('v', BoardAddr(0));
  EXPECT_FALSE(waitFor('V', 1, 200));
  EXPECT_EQ(sim->board(2)->debugIntervalMs(), 0) << "the request never reached the board";

  ASSERT_TRUE(link.port().setBaudRate(57600));
  link.SendFrame('d', BoardAddr(0), QByteArray(1, char(2)));
  ASSERT_TRUE(waitFor('D'));
  seen.clear();
  ASSERT_TRUE(link.port().setBaudRate(115200));
  EXPECT_TRUE(waitFor([&] { return !seen.isEmpty(); })) << "the stream goes on";
  EXPECT_FALSE(seen.contains('#'));
  link.port().detachReader(id);

  sim->options().anyBaud = true;
  link.SendFrame('v', BoardAddr(0));
  EXPECT_TRUE(waitFor('V'));
}

} // namespace
