/*
 * Checks what the simulated boards do with requests: where the line ends after a switch, what
 * parameter, mixer and waypoint writes leave behind, how streams start and stop, and what the
 * console echoes. The tests built on SimLink go through the pty and must wait for replies. The
 * plain ones call SimEngine or SimBoard directly and hand in the time in milliseconds, so seconds
 * of board time pass without waiting.
 */
#include "link/LinkSwitch.h"
#include "sim/SimBoard.h"
#include "sim/SimFixture.h"

#include <algorithm>

namespace {

QByteArray byte1(int v)
{
  return QByteArray(1, char(v));
}

// The switch to another board as the debug window makes it: the frame twice.
void switchTo(ComLink& link, int target)
{
  link.SendFrame('u', BoardAddr(2), byte1(target));
  link.SendFrame('u', BoardAddr(2), byte1(target));
}

struct SimRouting : SimLink
{
  // Asks whichever board is on the line for its version; returns its address.
  int whoAnswers()
  {
    // An old 'V' would satisfy the wait at once and give the address of the board that answered
    // last time.
    replies.clear();
    link.SendFrame('v', BoardAddr(0));
    if (!waitFor('V'))
      return -1;
    return last('V')->address;
  }
};

TEST_F(SimRouting, SwitchRequestRoutesTheLineAndTheSequenceBringsItBack)
{
  EXPECT_EQ(whoAnswers(), 2);
  // Switch value 0 leads to the board with address 1, value 1 further down to address 3.
  switchTo(link, 0);
  EXPECT_EQ(whoAnswers(), 1);
  EXPECT_EQ(sim->engine().route(), SimEngine::Route::FlightController);

  // The sequence arrives in two pieces; the navigation board still sees it.
  const quint64 before = sim->bytesReceived();
  ASSERT_TRUE(link.port().write(QByteArray("\x1B\x1B\x55", 3)));
  // Without this wait both writes could reach the simulator as one piece, and the split sequence
  // would not be tested.
  ASSERT_TRUE(waiter.WaitUntil([&] { return sim->bytesReceived() >= before + 3; }, 5000));
  // The length is given because a plain C string would end at the zero byte.
  ASSERT_TRUE(link.port().write(QByteArray("\xAA\x00", 2)));
  EXPECT_EQ(whoAnswers(), 2);
  EXPECT_EQ(sim->engine().switchBacks(), 1);

  switchTo(link, 1);
  EXPECT_EQ(whoAnswers(), 3);
  // The firmware update writes the sequence with a carriage return behind it.
  ASSERT_TRUE(link.port().write(QByteArray("\x1B\x1B\x55\xAA\x00\x0D", 6)));
  EXPECT_EQ(whoAnswers(), 2);
}

TEST_F(SimRouting, OtherSwitchValuesAndBrokenSequencesKeepTheLine)
{
  switchTo(link, 255);
  EXPECT_EQ(whoAnswers(), 2);
  switchTo(link, 0);
  // The fourth byte is AB instead of AA, so the line stays with the flight controller.
  ASSERT_TRUE(link.port().write(QByteArray("\x1B\x1B\x55\xAB\x00", 5)));
  ASSERT_TRUE(link.port().write(QByteArray("\x1B\xAA", 2))); // a bootloader handshake is no switch
  EXPECT_EQ(whoAnswers(), 1);
}

TEST_F(SimRouting, StreamsOfABoardBehindTheSwitchDoNotReachTheLine)
{
  link.SendFrame('d', BoardAddr(0), byte1(2)); // the navigation board's stream
  ASSERT_TRUE(waitFor('D', 2));
  switchTo(link, 0);
  ASSERT_TRUE(waitFor([&] { return sim->engine().route() == SimEngine::Route::FlightController; }));
  // A frame already on its way may still come; none after it.
  replies.clear();
  EXPECT_FALSE(waitFor('D', 2, 200));
  ASSERT_TRUE(link.port().write(LinkSwitchSequence));
  // At most one late frame is in replies, so the second shows that the stream is back on the line.
  // No new 'd' request was sent: the board kept its subscription behind the switch.
  EXPECT_TRUE(waitFor('D', 2));
  EXPECT_EQ(last('D')->address, 2);
}

TEST(SimTopology, WithOnlyTheFlightControllerThereIsNoSwitch)
{
  SimOptions o;
  o.topology = SimOptions::Topology::FlightControllerOnly;
  SimEngine e(o);
  EXPECT_EQ(e.route(), SimEngine::Route::FlightController);
  e.feed(frame::Encode('u', BoardAddr(2), byte1(1)), 0);
  EXPECT_EQ(e.route(), SimEngine::Route::FlightController);
  const QByteArray answer = e.feed(frame::Encode('v', BoardAddr(0)), 0);
  // The character after '#' is 'a' plus the address, so 'b' is board 1.
  EXPECT_TRUE(answer.startsWith("#bV")) << answer.toStdString();
  EXPECT_TRUE(e.feed(frame::Encode('v', BoardAddr(2)), 0).isEmpty());
}

struct SimFlightController : SimLink
{
  void SetUp() override
  {
    // Must come before SimLink::SetUp, which starts the simulator with these options.
    simOptions.topology = SimOptions::Topology::FlightControllerOnly;
    SimLink::SetUp();
  }
};

TEST_F(SimFlightController, ParameterBanksKeepWhatWasWritten)
{
  // 255 asks for the active bank; the first payload byte of the answer names the bank that was
  // sent.
  link.SendFrame('q', BoardAddr(1), byte1(255));
  ASSERT_TRUE(waitFor('Q'));
  const int active = uint8_t(last('Q')->payload[0]);
  EXPECT_EQ(active, sim->board(1)->activeBank());
  EXPECT_EQ(uint8_t(last('Q')->payload[1]), 75);
  ASSERT_GE(last('Q')->payload.size(), 95);

  QByteArray set = sim->board(1)->parameterSet(2);
  set[1] = 75;
  set[20] = char(123);
  set.replace(83, 5, "Hallo");
  link.SendFrame('s', BoardAddr(1), set);
  ASSERT_TRUE(waitFor('S'));
  EXPECT_EQ(uint8_t(last('S')->payload[0]), 2);

  link.SendFrame('q', BoardAddr(1), byte1(2));
  ASSERT_TRUE(waitFor('Q', 2));
  // The decoded payload may be longer than the 95 bytes of the set, so only those are compared.
  EXPECT_EQ(last('Q')->payload.left(95), set);
  link.SendFrame('q', BoardAddr(1), byte1(255));
  ASSERT_TRUE(waitFor('Q', 3));
  EXPECT_EQ(uint8_t(last('Q')->payload[0]), 2) << "the written bank is the active one";
}

TEST_F(SimFlightController, RefusesAParameterSetItCannotStore)
{
  QByteArray set = sim->board(1)->parameterSet(1);
  const QByteArray before = set;
  set[0] = 0; // no bank
  // A marker to look for afterwards; it works only as long as no bank holds 1 at this place by
  // default.
  set[30] = 1;
  link.SendFrame('s', BoardAddr(1), set);
  ASSERT_TRUE(waitFor('S'));
  EXPECT_EQ(uint8_t(last('S')->payload[0]), 0);
  for (int bank = 1; bank <= 5; ++bank)
    EXPECT_NE(sim->board(1)->parameterSet(bank)[30], char(1)) << bank;
}

TEST_F(SimFlightController, OtherParameterRevisionOption)
{
  // Set while the simulator is running: the option takes effect with the next answer.
  sim->options().parameterRevision = 74;
  link.SendFrame('q', BoardAddr(1), byte1(1));
  ASSERT_TRUE(waitFor('Q'));
  EXPECT_EQ(uint8_t(last('Q')->payload[1]), 74);
}

TEST_F(SimFlightController, MixerReadAndWrite)
{
  link.SendFrame('n', BoardAddr(1));
  ASSERT_TRUE(waitFor('N'));
  ASSERT_GE(last('N')->payload.size(), 77);
  EXPECT_EQ(uint8_t(last('N')->payload[0]), 1);

  QByteArray mixer = last('N')->payload.left(77);
  // This is byte 33, the start of row 5 if the 64 bytes after the first 13 are read as rows of
  // four. A negative value shows that the sign survives the way there and back.
  mixer[13 + 4 * 5] = char(-32);
  link.SendFrame('m', BoardAddr(1), mixer);
  ASSERT_TRUE(waitFor('M'));
  EXPECT_EQ(uint8_t(last('M')->payload[0]), 1);
  EXPECT_EQ(sim->board(1)->mixer(), mixer);

  QByteArray wrongRevision = mixer;
  // The mixer read above carries revision 1; any refusal must answer 0 and leave the stored table
  // as it was.
  wrongRevision[0] = 2;
  link.SendFrame('m', BoardAddr(1), wrongRevision);
  ASSERT_TRUE(waitFor('M', 2));
  EXPECT_EQ(uint8_t(last('M')->payload[0]), 0);
  EXPECT_EQ(sim->board(1)->mixer(), mixer);
}

TEST_F(SimFlightController, ReceiverChannelsMotorTestAndBind)
{
  link.SendFrame('p', BoardAddr(1));
  ASSERT_TRUE(waitFor('P'));
  EXPECT_GE(last('P')->payload.size(), 18);

  QByteArray motors(12, '\0');
  motors[2] = 40;
  link.SendFrame('t', BoardAddr(1), motors);
  link.SendFrame('x', BoardAddr(1), QByteArray("\x01\x0F", 2));
  link.SendFrame('x', BoardAddr(1), QByteArray("\x02\x0F", 2));
  // The test does not wait for answers to 't' and 'x'. Frames are handled in order, so the 'G'
  // tells that those before it have reached the board.
  link.SendFrame('g', BoardAddr(0), byte1(0));
  ASSERT_TRUE(waitFor('G'));
  EXPECT_EQ(sim->board(1)->motorSetPoints(), motors);
  ASSERT_EQ(sim->board(1)->bindSteps().size(), 2);
  EXPECT_EQ(sim->board(1)->bindSteps()[0].step, 1);
  EXPECT_EQ(sim->board(1)->bindSteps()[1].step, 2);
  EXPECT_EQ(sim->board(1)->bindSteps()[1].timeoutSeconds, 15);
}

// Builds a 30-byte record with longitude at 0 and latitude at 4, both low byte first: 258 becomes
// 02 01 00 00. Status goes to byte 12 and hold time to byte 16; the rest stays zero.
QByteArray waypoint(qint32 lon, qint32 lat, int status, int hold)
{
  QByteArray r(30, '\0');
  for (int i = 0; i < 4; ++i) {
    r[i] = char((quint32(lon) >> (8 * i)) & 0xFF);
    r[4 + i] = char((quint32(lat) >> (8 * i)) & 0xFF);
  }
  r[12] = char(status);
  r[16] = char(hold);
  return r;
}

// Reads back what waypoint writes: 02 01 00 00 gives 258. The caller makes sure that four bytes
// exist from o on. Without the uint8_t cast a byte of 0x80 or more could be sign-extended and
// spoil the higher bytes.
qint32 s32(const QByteArray& b, int o)
{
  quint32 u = 0;
  for (int i = 0; i < 4; ++i)
    u |= quint32(uint8_t(b[o + i])) << (8 * i);
  return qint32(u);
}

TEST_F(SimLink, OsdStreamReflectsTheWaypointsReceived)
{
  link.SendFrame('o', BoardAddr(0), byte1(2));
  ASSERT_TRUE(waitFor('O'));
  const Reply* o = last('O');
  EXPECT_EQ(o->address, 2);
  ASSERT_GE(o->payload.size(), 78);
  EXPECT_EQ(uint8_t(o->payload[0]), 1);
  EXPECT_EQ(uint8_t(o->payload[49]), 0);
  // The aircraft circles around home, so its position is only known to lie within a band on each
  // axis.
  EXPECT_NEAR(s32(o->payload, 1), 74790000, 6100);
  EXPECT_NEAR(s32(o->payload, 5), 533084080, 3700);

  link.SendFrame('w', BoardAddr(2), waypoint(74791000, 533085000, 1, 20));
  link.SendFrame('w', BoardAddr(2), waypoint(74792000, 533086000, 1, 20));
  // The first frame after the clear may have been made before the waypoints were handled, so the
  // checks use the second or a later one.
  replies.clear();
  ASSERT_TRUE(waitFor('O', 2));
  // The old pointer led into the list that was just cleared.
  o = last('O');
  EXPECT_EQ(uint8_t(o->payload[49]), 2);
  EXPECT_EQ(uint8_t(o->payload[48]), 0);
  EXPECT_EQ(s32(o->payload, 14), 74791000) << "flies to the first waypoint";
  // The hold time of 20 may already be running down; the bound leaves room for a few seconds.
  EXPECT_GT(uint8_t(o->payload[73]), 15);
  EXPECT_EQ(sim->board(2)->waypoints().size(), 2);

  // A waypoint with status 0 empties the list, as the count in byte 49 shows.
  link.SendFrame('w', BoardAddr(2), waypoint(0, 0, 0, 0));
  replies.clear();
  ASSERT_TRUE(waitFor('O', 2));
  EXPECT_EQ(uint8_t(last('O')->payload[49]), 0);

  // To this board 's' sends a target position; to the flight controller the same letter writes a
  // parameter set.
  link.SendFrame('s', BoardAddr(2), waypoint(74795000, 533089000, 1, 0));
  replies.clear();
  ASSERT_TRUE(waitFor('O', 2));
  EXPECT_EQ(s32(last('O')->payload, 14), 74795000);
  EXPECT_EQ(uint8_t(last('O')->payload[68]) & 0x07, 0x02) << "position hold on the target";

  link.SendFrame('o', BoardAddr(0), byte1(0));
  ASSERT_TRUE(waitFor([&] { return sim->board(2)->osdIntervalMs() == 0; }));
  replies.clear();
  EXPECT_FALSE(waitFor('O', 2, 150)) << "a frame already on its way may still come; none after it";
}

TEST(SimWaypoints, HoldTimeRunsDownAndTheNextWaypointFollows)
{
  SimBoard nav(SimBoard::Navigation, 1);
  nav.request('w', waypoint(1, 1, 1, 2), 0);
  nav.request('w', waypoint(2, 2, 1, 5), 0);
  // The hold time of 2 shows as 2 at the start and as 0 after 2.5 s. By 3.1 s the index in byte 48
  // has moved to 1 and the second waypoint shows its full 5.
  EXPECT_EQ(uint8_t(nav.osdRecord(0)[73]), 2);
  EXPECT_EQ(uint8_t(nav.osdRecord(2500)[73]), 0);
  const QByteArray later = nav.osdRecord(3100);
  EXPECT_EQ(uint8_t(later[48]), 1);
  EXPECT_EQ(uint8_t(later[73]), 5);
  EXPECT_EQ(s32(later, 14), 2);
}

} // namespace

namespace {

TEST(SimOsd, CircleAroundHomeWithMatchingBearingAndHeading)
{
  SimBoard nav(SimBoard::Navigation, 1);
  const QByteArray first = nav.osdRecord(0);
  // Joins two bytes, low one first, and keeps the sign: 0E 01 gives 270.
  auto s16 = [](const QByteArray& b, int o) { return int(int16_t(uint8_t(b[o]) | uint8_t(b[o + 1]) << 8)); };
  // East of home: home lies to the west, and the aircraft flies north.
  EXPECT_GT(s32(first, 1), 74790000);
  EXPECT_EQ(s32(first, 5), 533084080);
  EXPECT_EQ(s16(first, 46), 270);
  EXPECT_EQ(s16(first, 62), 0);
  EXPECT_EQ(uint8_t(first[68]) & 0x07, 0x01) << "free flight without target or waypoints";
  // A quarter of the circle later it is north of home.
  QByteArray quarter;
  // The circle advances with each call and not with the clock, which stays at 0. A quarter in 80
  // calls is about 1.1 degrees a call, so the tolerance of 3 degrees below allows for two steps or
  // so.
  for (int i = 0; i < 80; ++i)
    quarter = nav.osdRecord(0);
  EXPECT_GT(s32(quarter, 5), 533084080 + 3000);
  EXPECT_NEAR(s16(quarter, 46), 180, 3);
  EXPECT_NEAR(s16(quarter, 62), 270, 3);
}

} // namespace

namespace {

// A board keeps streaming only while it is asked again now and then: a
// program that has stopped renewing (its debug window closed) leaves it
// quiet after a while, and a renewal keeps the stream going.
TEST(SimSubscriptions, EndWhenNotRenewedAndLastWhileRenewed)
{
  SimBoard board(SimBoard::Navigation, 1);
  // The letter is the third character of a frame, after '#' and the address; the size check keeps
  // shorter ones from being read past their end.
  auto countC = [](const QList<QByteArray>& frames) {
    return std::count_if(frames.begin(), frames.end(),
                         [](const QByteArray& f) { return f.size() > 2 && f[2] == 'C'; });
  };
  board.request('c', QByteArray(1, char(5)), 0);
  // The value 5 means 50 ms, yet 14 s without a poll give one frame: missed ones are not made up.
  EXPECT_EQ(countC(board.poll(14000)), 1);
  EXPECT_EQ(countC(board.poll(15000)), 0);
  EXPECT_EQ(board.attitudeIntervalMs(), 0);

  board.request('c', QByteArray(1, char(5)), 20000);
  // Renewing every 5 s keeps the stream alive for 40 s, far longer than the 15 s after which it
  // ended above.
  for (qint64 t = 20000; t <= 60000; t += 5000) {
    board.request('c', QByteArray(1, char(5)), t);
    EXPECT_EQ(countC(board.poll(t + 50)), 1) << t;
  }
}

} // namespace

namespace {

// The board's console: what a user types into the terminal comes back, and
// Enter gives a prompt naming the board the line ends at.
TEST(SimConsole, EchoesTypedTextAndPromptsWithTheBoardAtTheEndOfTheLine)
{
  SimEngine e{SimOptions{}};
  EXPECT_EQ(e.feed("hi", 0), "hi");
  // Backspace, blank, backspace wipes the x from the screen. It is also taken out of the typed
  // line, so the next Enter reports only "hi".
  EXPECT_EQ(e.feed("x\b", 0), "x\b \b");
  EXPECT_EQ(e.feed("\r", 0), "\r\nunknown command: hi\r\nRoutra> ");
  // An empty line gives just the prompt, with no complaint about a command.
  EXPECT_EQ(e.feed("\r", 0), "\r\nRoutra> ");
  // Arrow keys and the link switch are not typed text; frames still answer.
  EXPECT_EQ(e.feed("\x1b[A", 0), "");
  EXPECT_TRUE(e.feed(frame::Encode('u', BoardAddr(2), byte1(0)), 0).isEmpty());
  EXPECT_EQ(e.feed("\r", 0), "\r\nPilotra> ");
  // 'U' is 0x55, so these are the same five bytes that bring the line back in SimRouting.
  EXPECT_TRUE(e.feed(QByteArray("\x1b\x1bU\xAA\x00", 5), 0).isEmpty());
  EXPECT_EQ(e.route(), SimEngine::Route::Navigation);
  EXPECT_EQ(e.feed("ok\r", 0), "ok\r\nunknown command: ok\r\nRoutra> ");
  EXPECT_TRUE(e.feed(frame::Encode('v', BoardAddr(0)), 0).startsWith("#cV"));

  SimOptions silent;
  silent.silent = true;
  SimEngine quiet(silent);
  // silent holds back the echo and the prompt as well as answers to frames.
  EXPECT_TRUE(quiet.feed("hi\r", 0).isEmpty());
}

} // namespace
