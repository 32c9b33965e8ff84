// The poll logic tick by tick, without a window: what it sends and shows.
#include "debug/DebugMonitor.h"

#include <gtest/gtest.h>

namespace {

// One frame as handed to the host: the command letter, the raw value of the board address and the
// payload before any encoding for the line.
struct Sent
{
  char command;
  uint8_t address;
  QByteArray data;
};

// Stands in for the window. It writes down what the monitor sends and reports, and answers the
// monitor's questions from plain fields that a test sets.
struct RecordingHost : DebugHost
{
  QList<Sent> sent;
  // Both start equal on purpose: a debug reply that finds them different restarts the label fetch,
  // so a test that changes only one of them changes the poll too.
  uint8_t board = 255, labelBoard = 255;
  bool paramVisible = false, view3DVisible = false, navVisible = false;
  int redraws = 0;
  bool timerRunning = false;
  bool displayEnabled = false;
  bool settingsEnabled = false;
  QString caption;
  // Starts with a text no value can format to, so a row that was never reported can be told from
  // one that shows 0.
  QStringList rows = QStringList(QVector<QString>(16, "??").toList());
  int rowReports = 0;
  QList<QPair<QString, QString>> boxes;
  QString spinner;
  // Called inside SendFrame, as a reply arriving while the frame is written.
  std::function<void(const Sent&)> onSend;

  // The frame is recorded before onSend runs, so a frame sent from inside the callback lands
  // behind it. The callback gets a reference into the list: it must read the frame before it
  // triggers another send, because appending may move the elements.
  void SendFrame(char c, BoardAddr a, const QByteArray& d) override
  {
    sent.append({c, a.value(), d});
    if (onSend)
      onSend(sent.last());
  }
  BoardAddr BoardAddress() const override { return BoardAddr(board); }
  BoardAddr LabelBoardAddress() const override { return BoardAddr(labelBoard); }
  bool View3DVisible() const override { return view3DVisible; }
  void Redraw3D() override { ++redraws; }
  bool NavVisible() const override { return navVisible; }
  bool ParamWindowVisible() const override { return paramVisible; }
  QString MainCaption() const override { return "Velkaro-Tool V1.63"; }
  void SetTimerRunning(bool r) override { timerRunning = r; }
  void CaptionChanged(const QString& c) override { caption = c; }
  void ValueChanged(int row, const QString& t) override
  {
    rows[row] = t;
    // Counts calls, not changes, so a report that repeats the same text still shows up.
    ++rowReports;
  }
  void DisplayEnabledChanged(bool e) override { displayEnabled = e; }
  // Appends instead of replacing, so the string holds the whole history of spinner steps.
  void SpinnerChanged(QChar c) override { spinner += c; }
  void SettingsButtonEnabled(bool e) override { settingsEnabled = e; }
  void ShowInformation(const QString& c, const QString& t) override { boxes.append({c, t}); }

  // The sending order as one string, one letter per frame, so a test can compare a whole run at
  // once.
  QString letters() const
  {
    QString s;
    for (const Sent& f : sent)
      s += QChar(f.command);
    return s;
  }
  // Copies the frames of one command in sending order. Tests use it where other commands may go
  // out on the same ticks.
  QList<Sent> only(char c) const
  {
    QList<Sent> r;
    for (const Sent& f : sent)
      if (f.command == c)
        r.append(f);
    return r;
  }
};

struct Monitor : ::testing::Test
{
  // Must stay declared before the monitor, which is built on it: members are constructed in this
  // order and destroyed in reverse.
  RecordingHost host;
  DebugMonitor m{host};

  // Ticks run directly, without a timer, so the tick number is exact.
  void ticks(int n)
  {
    for (int i = 0; i < n; ++i)
      m.PollTick();
  }
  // Brings the monitor to "linked, labels complete" with the values shown.
  void linkUp()
  {
    m.ChannelPaintDone();
    m.FormShow();
    m.OnLinkReply();
    // Skips the version and label requests that would otherwise go out on the even ticks. Whatever
    // the steps above sent is cleared at the end, so tests count from an empty list.
    m.SetVersionKnown(true);
    m.SetLabelsPending(false);
    host.sent.clear();
  }
  // Builds a full debug reply: 2 leading bytes and 32 channels of 2 bytes make 66. Channels
  // without a value stay 0; more than 32 values would write past the end.
  static QByteArray debugPayload(const QList<int16_t>& values)
  {
    QByteArray p(66, '\0');
    for (int i = 0; i < values.size(); ++i) {
      // Low byte first: channel 1 with 100 puts 0x64 at offset 4 and 0x00 at offset 5. The cast to
      // unsigned keeps the bit pattern of negative values, so -1 becomes FF FF.
      p[2 + 2 * i] = char(uint16_t(values[i]) & 0xFF);
      p[3 + 2 * i] = char(uint16_t(values[i]) >> 8);
    }
    return p;
  }
  void debugReply(const QByteArray& p)
  {
    m.ShowDebugValues(reinterpret_cast<const uint8_t*>(p.constData()), int(p.size()));
  }
  void label(uint8_t index, const QByteArray& text)
  {
    m.ShowLabel(index, reinterpret_cast<const uint8_t*>(text.constData()), int(text.size()));
  }
};

// Five ticks give five requests, so the odd ticks count here too, unlike in the linked state.
TEST_F(Monitor, NotLinkedPollsOnEveryTickToTheTarget)
{
  m.Settings().SEAdresse = 1;
  ticks(5);
  ASSERT_EQ(host.letters(), QString("ggggg"));
  for (const Sent& f : host.sent) {
    EXPECT_EQ(f.address, 1);
    EXPECT_EQ(f.data.size(), 1);
  }
  EXPECT_EQ(m.SilentTicks(), 0u) << "the watch runs only while linked";
}

TEST_F(Monitor, AfterTheLinkReplyAsksVersionThenLabelsOnEvenTicks)
{
  m.FormShow();
  m.OnLinkReply();
  EXPECT_TRUE(host.displayEnabled);
  ticks(4);                                 // ticks 1..4: odd ones send nothing
  EXPECT_EQ(host.letters(), QString("vv")); // the display request waits for tick 6 at 150 ms
  host.sent.clear();
  host.board = 1;
  m.OnVersionReply();
  // The version reply sends a request at once, without waiting for a tick.
  EXPECT_EQ(host.letters(), QString("g"));
  EXPECT_TRUE(host.settingsEnabled);
  host.sent.clear();
  // Ticks 6, 8 and 10 ask for labels 0, 1 and 2. Each label must arrive before the next even tick,
  // since it is the reply that moves the index on. Only the 'a' frames are compared because the
  // display request can share tick 6.
  for (int i = 0; i < 3; ++i) {
    ticks(2);
    label(uint8_t(i), "Name");
  }
  const auto a = host.only('a');
  ASSERT_EQ(a.size(), 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(a[i].data, QByteArray(1, char(i)));
}

// The button starts enabled here, so the test sees it being switched off and not merely left
// alone.
TEST_F(Monitor, VersionFromAnotherBoardDisablesTheSettingsButton)
{
  host.board = 2;
  host.settingsEnabled = true;
  m.OnVersionReply();
  EXPECT_FALSE(host.settingsEnabled);
  EXPECT_TRUE(m.VersionKnown());
}

TEST_F(Monitor, SubscriptionsGoOutAtTheirDivisors)
{
  linkUp();
  host.view3DVisible = true;
  m.Settings().REDebugIntervall = 100;
  // 5720 ticks are a multiple of both 52 and 110, so those two subscriptions end on a full period:
  // 110 and 52 frames. The third has a period of 246 ticks and comes 23 times, with a rest of 62
  // ticks.
  for (int i = 0; i < 2 * 52 * 55; ++i) { // even the 55 and 123 rows come round
    m.PollTick();
    // Without this the link would be given up at the 61st silent tick and the subscriptions would
    // stop.
    m.ResetSilentTicks(); // the board keeps sending
  }
  int d = 0, c = 0, o = 0;
  for (const Sent& f : host.sent) {
    if (f.command == 'd') {
      ++d;
      EXPECT_EQ(f.address, 0);
      EXPECT_EQ(f.data, QByteArray(1, char(10)));
    } else if (f.command == 'c') {
      ++c;
      EXPECT_EQ(f.data, QByteArray(1, char(5)));
    } else if (f.command == 'o') {
      ++o;
      EXPECT_EQ(f.data, QByteArray(1, char(0)));
    }
  }
  EXPECT_EQ(d, 2 * 55);     // every 52 ticks
  EXPECT_EQ(c, 2 * 52 / 2); // every 110 ticks
  EXPECT_EQ(o, 2 * 52 * 55 / 246);
  // One redraw per tick, odd ticks included, while the 3D view is visible.
  EXPECT_EQ(host.redraws, 2 * 52 * 55);
}

struct IntervalCase
{
  int ms;
  uint8_t byte;
};

class DebugInterval : public ::testing::TestWithParam<IntervalCase>
{
};

TEST_P(DebugInterval, TravelsInTenMillisecondUnitsClampedToOneByte)
{
  RecordingHost host;
  DebugMonitor m{host};
  m.Settings().REDebugIntervall = GetParam().ms;
  m.OnLinkReply();
  // The next tick is number 52, the first on which the debug subscription is due. The version is
  // still unknown, so other frames may go out as well and only 'd' is looked at.
  m.SetTickCount(51);
  m.PollTick();
  const auto d = host.only('d');
  ASSERT_EQ(d.size(), 1);
  // The cast matters where char is signed: 255 would otherwise compare as -1. An interval of 2600
  // ms gives 260 units and is cut to 255 instead of wrapping to 4.
  EXPECT_EQ(uint8_t(d[0].data[0]), GetParam().byte);
}

INSTANTIATE_TEST_SUITE_P(Intervals, DebugInterval,
                         ::testing::Values(IntervalCase{50, 5}, IntervalCase{100, 10},
                                           IntervalCase{2550, 255}, IntervalCase{2600, 255},
                                           IntervalCase{10000, 255}));

// The limit is exact: 60 silent ticks keep the link and the next one drops it. That tick also
// disables the display and writes the banner, and from then on every tick polls again.
TEST_F(Monitor, LinkWatchFallsBackAfterSixtyOneSilentTicks)
{
  linkUp();
  host.displayEnabled = true;
  ticks(60);
  EXPECT_TRUE(m.LinkUp());
  EXPECT_EQ(m.SilentTicks(), 60u);
  ticks(1);
  EXPECT_FALSE(m.LinkUp());
  EXPECT_FALSE(host.displayEnabled);
  EXPECT_EQ(m.DisplayLine(0), QString("--= Velkaro  =--"));
  EXPECT_EQ(m.DisplayLine(2), QString("  Keine Verbindung  "));
  host.sent.clear();
  ticks(3);
  EXPECT_EQ(host.letters(), QString("ggg"));
}

// 1000 ticks in all, far beyond the limit, but never more than 50 in a row without a reset.
TEST_F(Monitor, SignsOfLifeKeepTheLink)
{
  linkUp();
  for (int i = 0; i < 20; ++i) {
    ticks(50);
    m.ResetSilentTicks();
  }
  EXPECT_TRUE(m.LinkUp());
}

TEST_F(Monitor, DisplayRequestCarriesKeysOnceAndHonoursTheDivisor)
{
  linkUp();
  // Even ticks 2, 4, 6, 8 and 10 give the five requests.
  m.Settings().RERemoteDisplayIntervall = 50; // divisor 1, but only even ticks reach it
  ticks(10);
  EXPECT_EQ(host.only('h').size(), 5);
  host.sent.clear();
  m.Settings().RERemoteDisplayIntervall = 150; // divisor 3: every sixth tick
  // Restarts the count so that the twelve ticks are 1 to 12 and the requests fall on 6 and 12.
  m.SetTickCount(0);
  ticks(12);
  ASSERT_EQ(host.only('h').size(), 2);
  host.sent.clear();

  // Held across a request: reported once.
  m.SetTickCount(4);
  // KeyPress and KeyRelease each run a poll tick themselves, so they have to be counted when a
  // test aims at a certain tick.
  m.KeyPress(2); // tick 5: odd, no request
  ticks(1);      // tick 6: request with key 2
  ticks(6);      // tick 12: request without it
  m.KeyRelease(2);
  const auto h = host.only('h');
  ASSERT_EQ(h.size(), 2);
  // Key n travels as bit n, so key 2 is 0x04. The second request is empty although the key is
  // still held.
  EXPECT_EQ(h[0].data, QByteArray(1, char(0x04)));
  EXPECT_EQ(h[1].data, QByteArray(1, char(0x00)));
  EXPECT_EQ(h[0].address, 0);
}

// The release on tick 8 comes before any request has gone out, so the press has to be remembered
// apart from the key's present state. Key 0 is bit 0, hence 0x01 on tick 12 and nothing on tick
// 18.
TEST_F(Monitor, KeyPressedAndReleasedBetweenRequestsGoesOutWithTheNextRequestOnce)
{
  linkUp();
  m.SetTickCount(6);
  m.KeyPress(0);   // tick 7
  m.KeyRelease(0); // tick 8
  ticks(4);        // tick 12 asks
  ticks(6);        // tick 18 asks again
  const auto h = host.only('h');
  ASSERT_EQ(h.size(), 2);
  EXPECT_EQ(h[0].data, QByteArray(1, char(0x01))) << "a short click is kept until it has gone out";
  EXPECT_EQ(h[1].data, QByteArray(1, '\0')) << "and goes out once";
}

// Tick 6 would carry the display request with key 1. With the parameter window open a 'p' frame
// with no data takes its place, and the key is cleared without having been sent.
TEST_F(Monitor, ParameterWindowTakesTheDisplayRequest)
{
  linkUp();
  host.paramVisible = true;
  m.SetTickCount(4);
  m.KeyPress(1); // tick 5
  ticks(1);      // tick 6
  EXPECT_TRUE(host.only('h').isEmpty());
  const auto p = host.only('p');
  ASSERT_EQ(p.size(), 1);
  EXPECT_EQ(p[0].address, 1);
  EXPECT_TRUE(p[0].data.isEmpty());
  EXPECT_FALSE(m.KeyDown()[1]) << "the key is dropped";
}

TEST_F(Monitor, MotorTestSendsOnlyItsFramesAndOneStopFrame)
{
  m.SetChkMotorTest(true);
  m.SetMotorAddressIndex(2); // entry "3"
  m.SetSliderPosition(40);
  // Motor frames go out every sixth tick, here on 6 and 12. The monitor is not linked, yet no 'g'
  // appears: the test takes the place of the usual polling.
  ticks(12);
  ASSERT_EQ(host.letters(), QString("tt"));
  QByteArray expect(12, '\0');
  // One byte per motor. List index 2 sets only the byte at offset 2; the other motors stay at 0.
  expect[2] = 40;
  for (const Sent& f : host.sent) {
    EXPECT_EQ(f.address, 1);
    EXPECT_EQ(f.data, expect);
  }
  host.sent.clear();
  m.SetMotorAddressIndex(DebugMonitor::kMotorAll);
  ticks(6);
  ASSERT_EQ(host.sent.size(), 1);
  EXPECT_EQ(host.sent[0].data, QByteArray(12, char(40)));
  host.sent.clear();

  m.SetChkMotorTest(false);
  m.OnLinkReply();
  m.SetVersionKnown(true);
  m.SetLabelsPending(false);
  // Room for three motor frames, but only one may come: all zeros, so the motors do not keep their
  // last set point.
  ticks(18);
  const auto t = host.only('t');
  ASSERT_EQ(t.size(), 1);
  EXPECT_EQ(t[0].data, QByteArray(12, '\0'));
}

// Once the test is off, polling for the link starts again on every tick, and the stop frame goes
// out in addition to it: 18 'g' and one 't' in 18 ticks.
TEST_F(Monitor, StopFrameGoesOutAlsoWithoutLink)
{
  m.SetChkMotorTest(true);
  m.SetSliderPosition(99);
  ticks(6);
  m.SetChkMotorTest(false);
  host.sent.clear();
  ticks(18);
  const auto t = host.only('t');
  ASSERT_EQ(t.size(), 1);
  EXPECT_EQ(t[0].data, QByteArray(12, '\0'));
  EXPECT_EQ(host.only('g').size(), 18);
}

// The silence counter runs during a motor test even though there is no link to lose. At tick 61 it
// shows the banner and starts again from 0, so 60 more ticks bring it to 60.
TEST_F(Monitor, MotorTestKeepsTheWatchRunningWithoutLink)
{
  m.SetChkMotorTest(true);
  ticks(61);
  EXPECT_EQ(host.letters().count('g'), 0);
  EXPECT_EQ(m.DisplayLine(2), QString("  Keine Verbindung  "));
  EXPECT_EQ(m.SilentTicks(), 0u);
  ticks(60);
  EXPECT_EQ(m.SilentTicks(), 60u);
}

TEST_F(Monitor, UpdateFlagSilencesThePoll)
{
  bool updating = true;
  // The monitor asks the callback on each tick, so changing the captured flag is enough. While it
  // is true the tick number stands still as well, and polling resumes at tick 1.
  m.WatchUpdate([&] { return updating; });
  ticks(10);
  EXPECT_TRUE(host.sent.isEmpty());
  EXPECT_EQ(m.TickCount(), 0u);
  updating = false;
  ticks(1);
  EXPECT_EQ(host.letters(), QString("g"));
}

TEST_F(Monitor, ValuesShowSignedInTheirBlock)
{
  linkUp();
  QList<int16_t> v;
  for (int i = 0; i < 32; ++i)
    v << int16_t(i * 100);
  v[0] = -1;
  v[16] = -32768;
  debugReply(debugPayload(v));
  EXPECT_EQ(host.rows[0], QString("-1"));
  EXPECT_EQ(host.rows[15], QString("1500"));
  m.ToggleUpperBlock();
  // The names switch at once, but the values wait for the next reply. Until then row 0 has a new
  // name over the old number.
  EXPECT_EQ(host.rows[0], QString("-1")) << "rows change only with the next reply";
  EXPECT_EQ(m.NameLabel(0), QString("Analog16"));
  debugReply(debugPayload(v));
  EXPECT_EQ(host.rows[0], QString("-32768"));
  EXPECT_EQ(host.rows[1], QString("1700"));
  m.ToggleUpperBlock();
  EXPECT_EQ(m.NameLabel(0), QString("Analog0"));
}

TEST_F(Monitor, OnlyRowsWhoseValueChangedAreReported)
{
  linkUp();
  QList<int16_t> v(32, 5);
  // The steps build on each other: they share the values and the monitor's memory of what it
  // reported, so their order cannot be changed.
  const struct
  {
    const char* what;
    std::function<void()> step;
    int reports;
  } steps[] = {
      {"first reply: every row", [&] { debugReply(debugPayload(v)); }, 16},
      {"the same values again: none", [&] { debugReply(debugPayload(v)); }, 0},
      {"one shown channel changed",
       [&] {
         v[3] = -7;
         debugReply(debugPayload(v));
       },
       1},
      {"a channel of the other block changed",
       [&] {
         v[20] = 99;
         debugReply(debugPayload(v));
       },
       0},
      {"the other block: every row again",
       [&] {
         // Most channels hold 5 in both blocks, and still all 16 rows are reported. After a
         // switch, an unchanged text is no reason to skip a row.
         m.ToggleUpperBlock();
         debugReply(debugPayload(v));
       },
       16},
      {"a short reply changes only what it carries",
       [&] {
         v[16] = 1;
         v[17] = 2;
         // 38 bytes carry channels 0 to 17. Of the upper block only channels 16 and 17 are in it,
         // which are rows 0 and 1.
         debugReply(debugPayload(v).left(2 + 2 * 18));
       },
       2},
  };
  for (const auto& s : steps) {
    host.rowReports = 0;
    s.step();
    EXPECT_EQ(host.rowReports, s.reports) << s.what;
  }
  EXPECT_EQ(host.rows[4], QString("99"));
  EXPECT_EQ(host.rows[0], QString("1"));
}

// The set-up steps of linkUp are left out here. The reply must neither fill a row nor step the
// spinner.
TEST_F(Monitor, ValuesBeforeTheChartExistAreIgnored)
{
  debugReply(debugPayload({5}));
  EXPECT_EQ(host.rows[0], QString("??"));
  EXPECT_TRUE(host.spinner.isEmpty());
}

TEST_F(Monitor, ShortDebugReplyKeepsTheChannelsItDoesNotCarry)
{
  linkUp();
  QList<int16_t> v(32, 7);
  debugReply(debugPayload(v));
  // Nine bytes are the 2 leading ones, three whole channels and the low byte of channel 3. Half a
  // channel is not merged in: row 3 keeps 7.
  QByteArray shortReply = debugPayload({1, 2, 3, 4}).left(9); // channels 0..2 and half of 3
  debugReply(shortReply);
  EXPECT_EQ(host.rows[0], QString("1"));
  EXPECT_EQ(host.rows[2], QString("3"));
  EXPECT_EQ(host.rows[3], QString("7"));
  EXPECT_EQ(m.ValueText(15), QString("7"));
}

// Only replies move the spinner. Twenty further ticks leave it alone, so a standing spinner means
// that no data comes in.
TEST_F(Monitor, SpinnerStepsOncePerReply)
{
  linkUp();
  for (int i = 0; i < 5; ++i)
    debugReply(debugPayload({}));
  EXPECT_EQ(host.spinner, QString("|/-\\|"));
  ticks(20);
  EXPECT_EQ(host.spinner.size(), 5);
}

TEST_F(Monitor, LabelsFromAnotherBoardRestartTheFetchAtZero)
{
  linkUp();
  m.SetNextLabelIndex(31);
  host.board = 2;
  host.labelBoard = 1;
  debugReply(debugPayload({}));
  EXPECT_TRUE(m.LabelsPending());
  EXPECT_EQ(m.NextLabelIndex(), 0);
  label(0, "x");
  label(1, "y");
  // The two boards still differ at this point. If the difference alone restarted the fetch, every
  // debug reply would throw it back to 0 and it would never end.
  debugReply(debugPayload({})); // a fetch under way goes on
  EXPECT_EQ(m.NextLabelIndex(), 2);
}

TEST_F(Monitor, LastLabelEndsTheFetchAndSetsTheBanner)
{
  linkUp();
  m.SetLabelsPending(true);
  label(5, "Gas");
  EXPECT_EQ(host.caption, QString("Getting label 5..."));
  // The title is stored under the index that came with the label, while the counter moves on by
  // one from 0.
  EXPECT_EQ(m.NextLabelIndex(), 1) << "counts up whatever index came";
  EXPECT_EQ(m.SeriesTitle(5), QString("Gas"));
  host.board = 3;
  label(31, "Kompass");
  // Index 31 alone ends the fetch, although only two labels arrived in this test. The banner then
  // depends on the board: 3 and 1 give different texts.
  EXPECT_FALSE(m.LabelsPending());
  EXPECT_EQ(host.caption, QString("Velkaro-Tool V1.63"));
  EXPECT_EQ(m.DisplayLine(2), QString("       Polaro       "));
  host.board = 1;
  m.SetLabelsPending(true);
  label(31, "Kompass");
  EXPECT_EQ(m.DisplayLine(2), QString(" waiting for data.. "));
}

struct IncompatibleCase
{
  QList<int> indices;
  int boxes;
};

class IncompatibleLabels : public ::testing::TestWithParam<IncompatibleCase>
{
};

// The first index above 31 decides for the whole run. 73 or 87 shows the box; another one, such as
// 40, shows nothing and also silences a later 73. None of them moves the label counter or changes
// a title.
TEST_P(IncompatibleLabels, InformationAtMostOncePerRun)
{
  RecordingHost host;
  DebugMonitor m{host};
  m.SetNextLabelIndex(4);
  for (int i : GetParam().indices)
    m.ShowLabel(uint8_t(i), reinterpret_cast<const uint8_t*>("x"), 1);
  ASSERT_EQ(host.boxes.size(), GetParam().boxes);
  if (GetParam().boxes) {
    EXPECT_EQ(host.boxes[0].first, QString("INFORMATION"));
    EXPECT_EQ(host.boxes[0].second,
              QString("Hardware is NOT compatible with Velkaro-Tool  - please update..."));
  }
  EXPECT_EQ(m.NextLabelIndex(), 4);
  for (int i = 0; i < 32; ++i)
    EXPECT_EQ(m.SeriesTitle(i), QString("Analog%1").arg(i));
}

INSTANTIATE_TEST_SUITE_P(Indices, IncompatibleLabels,
                         ::testing::Values(IncompatibleCase{{73}, 1}, IncompatibleCase{{73, 87}, 1},
                                           IncompatibleCase{{87, 73}, 1}, IncompatibleCase{{40, 73}, 0},
                                           IncompatibleCase{{32, 87}, 0}, IncompatibleCase{{255}, 0}));

TEST_F(Monitor, DisplayLinesTranslateAndKeepWhatAShortReplyLeaves)
{
  // The literal is split after \xDF because a hex escape takes in all hex digits that follow, and
  // the C would become part of it.
  const QByteArray full("Men\xF5  1/4  12\xDF"
                        "C     ",
                        20);
  m.ShowDisplayLine(1, reinterpret_cast<const uint8_t*>(full.constData()), 20);
  EXPECT_EQ(m.DisplayLine(1), QString::fromUtf8("Menü  1/4  12°C     "));
  m.ShowDisplayLine(1, reinterpret_cast<const uint8_t*>("Gas"), 3);
  // Three bytes replace cells 0 to 2 only. The fourth cell still holds the ü of the line before.
  EXPECT_EQ(m.DisplayLine(1), QString::fromUtf8("Gasü  1/4  12°C     "));
}

// A new address drops both the link and the known version, so the whole start sequence runs again.
// The timer has to be running afterwards, since only a tick sends the next request, now to address
// 2.
TEST_F(Monitor, AddressChangeReconnects)
{
  linkUp();
  host.timerRunning = true;
  m.SEAdresseChange(2);
  EXPECT_EQ(host.caption, QString("Verbinde mit Velkaro..."));
  EXPECT_EQ(m.DisplayLine(2), QString(" Verbinde...        "));
  EXPECT_FALSE(m.LinkUp());
  EXPECT_FALSE(m.VersionKnown());
  ASSERT_EQ(host.sent.size(), 1);
  EXPECT_EQ(host.sent[0].command, 'i');
  EXPECT_EQ(host.sent[0].address, 0);
  EXPECT_EQ(host.sent[0].data, QByteArray(4, '\0'));
  EXPECT_TRUE(host.timerRunning);
  host.sent.clear();
  ticks(1);
  ASSERT_EQ(host.sent.size(), 1);
  EXPECT_EQ(host.sent[0].address, 2);
}

TEST_F(Monitor, ClosingStopsMotorsAndDebugData)
{
  m.Settings().SEAdresse = 3;
  EXPECT_TRUE(m.FormCloseQuery());
  m.OnLinkReply();
  // The motor stop goes to the chosen address 3, then an interval of 0 ends the debug data.
  m.FormCloseSend();
  ASSERT_EQ(host.letters(), QString("td"));
  EXPECT_EQ(host.sent[0].address, 3);
  EXPECT_EQ(host.sent[0].data, QByteArray(4, '\0'));
  EXPECT_EQ(host.sent[1].address, 0);
  EXPECT_EQ(host.sent[1].data, QByteArray(1, '\0'));
  EXPECT_FALSE(m.LinkUp());
  m.SetLabelsFromDevice(false);
  EXPECT_FALSE(m.FormCloseQuery());
}

TEST_F(Monitor, ReplyInsideASendDoesNotConfuseTheTick)
{
  // The board answers the version request while it is being written.
  m.OnLinkReply();
  // The version reply sends its own request from inside the send of 'v', which gives "vg". The
  // tick must not go on to ask for a label once the nested call has changed the state; the first
  // label request belongs to tick 4.
  host.onSend = [&](const Sent& f) {
    if (f.command == 'v') {
      host.board = 1;
      m.OnVersionReply();
    }
  };
  ticks(2);
  EXPECT_EQ(host.letters(), QString("vg"));
  EXPECT_TRUE(m.VersionKnown());
  host.onSend = nullptr;
  host.sent.clear();
  ticks(2);
  EXPECT_EQ(host.only('a').size(), 1);
}

TEST_F(Monitor, AttitudeInDegrees)
{
  EXPECT_FLOAT_EQ(m.Nick(), 45.0f);
  // Three signed values, low byte first: 10, -10 and 1800. Roll keeps its sign, so -10 gives -1.0,
  // while the other two are negated.
  const uint8_t p[6] = {0x0A, 0x00, 0xF6, 0xFF, 0x08, 0x07};
  m.OnAttitudeReply(p, 6);
  EXPECT_FLOAT_EQ(m.Nick(), -1.0f) << "pitch = -Nick / 10";
  EXPECT_FLOAT_EQ(m.Roll(), -1.0f);
  EXPECT_FLOAT_EQ(m.Gier(), -180.0f) << "yaw = -Gier / 10";
  m.OnAttitudeReply(p, 3); // only Nick carried
  EXPECT_FLOAT_EQ(m.Roll(), -1.0f);
}

// A tick the monitor calls "only counting" sends nothing and redraws
// nothing, in every state the poll can be in; the window runs such a tick
// together with the one before it, so the poll's frames leave on the same
// ticks whichever way the timer runs.
struct CountingTickCase
{
  const char* name;
  bool linked;
  bool motorTest;
  bool view3D;
  bool updating;
  bool paired; // whether any tick only counts
};

// Monitor is already a test fixture, so only the parameter interface is added. TestWithParam would
// bring in a second Test base.
struct CountingTicks : Monitor, ::testing::WithParamInterface<CountingTickCase>
{
};

TEST_P(CountingTicks, SendNothingAndRedrawNothing)
{
  const CountingTickCase& c = GetParam();
  if (c.linked)
    linkUp();
  m.SetChkMotorTest(c.motorTest);
  host.view3DVisible = c.view3D;
  m.WatchUpdate([&] { return c.updating; });
  int counting = 0;
  // Through the silence limit: the link is lost on the way.
  for (int i = 0; i < 400; ++i) {
    // A sign of life now and then keeps a linked monitor linked for a while.
    if (i < 100 && i % 20 == 0)
      m.ResetSilentTicks();
    // Has to be asked before the tick, as the answer is about the next one. The counts are taken
    // here too, for comparison afterwards.
    const bool only = m.NextTickOnlyCounts();
    const qsizetype sent = host.sent.size();
    const int redraws = host.redraws;
    m.PollTick();
    if (only) {
      ++counting;
      EXPECT_EQ(host.sent.size(), sent)
          << "tick " << m.TickCount() << " sent " << host.letters().mid(sent).toStdString();
      EXPECT_EQ(host.redraws, redraws) << "tick " << m.TickCount();
      EXPECT_EQ(m.TickCount() % 2, 1u);
    }
  }
  if (c.paired)
    EXPECT_GE(counting, 30);
  else
    EXPECT_EQ(counting, 0);
}

INSTANTIATE_TEST_SUITE_P(
    States, CountingTicks,
    ::testing::Values(CountingTickCase{"Linked", true, false, false, false, true},
                      CountingTickCase{"NotLinked", false, false, false, false, false},
                      CountingTickCase{"MotorTestWithoutLink", false, true, false, false, true},
                      CountingTickCase{"MotorTestLinked", true, true, false, false, true},
                      CountingTickCase{"LinkedWith3DView", true, false, true, false, false},
                      CountingTickCase{"LinkedDuringAnUpdate", true, false, false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Too small and too large values go to the nearest limit. 125 is within the range but off the
// step, and goes down to 100.
TEST(DebugSettings, ClampToRangesAndSteps)
{
  DebugSettings s;
  s.SEAnzahlPunkte = 5;
  s.REDebugIntervall = 125;
  s.RERemoteDisplayIntervall = 20000;
  s.SEAdresse = 40;
  s.clamp();
  EXPECT_EQ(s.SEAnzahlPunkte, 10);
  EXPECT_EQ(s.REDebugIntervall, 100);
  EXPECT_EQ(s.RERemoteDisplayIntervall, 10000);
  EXPECT_EQ(s.SEAdresse, 26);
}

} // namespace
