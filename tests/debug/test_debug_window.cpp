// The debug window with the real port on a pty: the test plays the board and
// checks the program's bytes on the wire.
#include "app/Program.h"
#include "app/TFMain.h"
#include "common/Controls.h"
#include "common/LinkFixture.h"
#include "common/Wire.h"
#include "core/Waiter.h"
#include "debug/DebugControls.h"
#include "debug/TFDebug.h"
#include "gps/TFGPS.h"
#include "link/ComLink.h"
#include "link/ComTerminal.h"
#include "link/ReceiveDispatcher.h"
#include "nav/TFNav.h"
#include "params/TFVL_Config.h"
#include "widgets/Contrast.h"
#include "widgets/LedMatrixLine.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

struct DebugWindowOnPty : LinkFixture
{
  // Owns the windows; `main` and `debug` point into it and are valid only while it lives.
  std::unique_ptr<Program> program;
  TFMain* main = nullptr;
  TFDebug* debug = nullptr;

  void SetUp() override
  {
    LinkFixture::SetUp();
    // The fixture's link and dialogs are handed in, so that frames and message boxes end up where
    // the test can look at them. The base set-up has to come first.
    program = std::make_unique<Program>(link, dialogs, CommandLine{});
    main = &program->FMain();
    debug = &program->FDebug();
    ASSERT_TRUE(openPort());
  }
  void TearDown() override
  {
    // Stopped before the base class takes the link down, so that no further tick sends a request
    // during the teardown.
    debug->pollTimer()->stop();
    LinkFixture::TearDown();
  }

  template <class T = QWidget> T* control(const char* name) const
  {
    // The call operator is a template whose type cannot be deduced from the name, so it is spelled
    // out to pass T.
    return DebugControls{debug}.operator()<T>(name);
  }
  QLabel* valueLabel(int row) const { return DebugControls{debug}.value(row); }
  QLabel* nameLabel(int row) const { return DebugControls{debug}.name(row); }
  LedMatrixLine* lcd(int line) const { return DebugControls{debug}.lcd(line); }
  // A linked board that has said nothing for a few ticks.
  void makeSilent()
  {
    // The reply comes first, so that the following ticks count as silence on a live link. Four
    // ticks without another reply leave a count above zero, which a test can then see fall back to
    // 0. A failed assertion here ends only this helper, not the test that called it.
    debug->monitor().OnLinkReply();
    for (int i = 0; i < 4; ++i)
      debug->monitor().PollTick();
    ASSERT_GT(debug->monitor().SilentTicks(), 0u);
  }
  QString title(int channel) const { return debug->monitor().SeriesTitle(channel); }

  QList<WireItem> collect(int ms, const WireReader::Want& want = {}) { return wire.collect(ms, want); }
  static QList<WireItem> frames(const QList<WireItem>& items, char letter)
  {
    return WireReader::frames(items, letter);
  }
  static WireReader::Want until(char letter, int count = 1) { return WireReader::until(letter, count); }

  // Linked to board 1 with version known; labels still to come.
  void linkToPilotra()
  {
    // Each answer waits for the request it belongs to: 'g' before 'G', then 'v' before 'V'. The
    // helper stops at the first label request and leaves it unanswered, so labels stay pending.
    // The waits are not asserted; a handshake that stalls shows up in the caller's checks.
    debug->show();
    collect(2000, until('g'));
    answer('G', 1);
    collect(2000, until('v'));
    answer('V', 1, QByteArray(6, '\0'));
    collect(2000, until('a'));
  }
  static QByteArray labelPayload(int index, const QByteArray& text)
  {
    // Byte 0 is the label's index and the other 16 hold the text, filled up with zeros. "Nick"
    // takes bytes 1 to 4 and leaves 12 zeros. A text above 16 characters makes the array grow, and
    // the final cut brings it back to 17.
    QByteArray p(17, '\0');
    p[0] = char(index);
    p.replace(1, text.size(), text);
    return p.left(17);
  }
};

TEST_F(DebugWindowOnPty, PollsTheTargetUntilTheBoardAnswers)
{
  debug->show();
  // Six polls within 600 ms hold the poll period to roughly 100 ms.
  const auto got = collect(600, until('g', 6));
  const auto g = frames(got, 'g');
  ASSERT_GE(g.size(), 6);
  for (const WireItem& w : got) {
    EXPECT_FALSE(w.raw);
    EXPECT_TRUE(w.checkOk);
    EXPECT_EQ(w.letter, 'g') << "nothing but the poll before an answer";
    EXPECT_EQ(w.address, 0);
    // Payload travels in groups of three bytes, so a request with one byte of content decodes to
    // three.
    EXPECT_EQ(w.data.size(), 3) << "one byte, padded to a group";
  }
  EXPECT_EQ(debug->DisplayLine(0), QString("--= Velkaro  =--"));
  EXPECT_FALSE(control<QPushButton>("BTaste1")->isEnabled()) << "keys cannot be pressed before the answer";
}

TEST_F(DebugWindowOnPty, FetchesVersionThenAllLabelsOnEvenTicks)
{
  debug->show();
  collect(2000, until('g'));
  answer('G', 1);
  // The first 'v' is left unanswered on purpose: seeing a second one shows that the version
  // request is repeated until the board replies.
  const auto v = collect(2000, until('v', 2));
  ASSERT_GE(frames(v, 'v').size(), 2);
  // The display panel is already usable after the 'G' reply, before any version is known.
  EXPECT_TRUE(control("PDisplay")->isEnabled());
  answer('V', 1, QByteArray(6, '\0'));
  collect(2000, until('a'));
  EXPECT_TRUE(control("VL_WriteParam")->isEnabled()) << "the settings button is for the flight controller";

  // Answer each label request with the label it asks for.
  int answered = 0;
  // Bounds the whole exchange, so that a label request that never comes fails the test instead of
  // hanging it.
  QDeadlineTimer deadline(20000);
  while (answered < 32 && !deadline.hasExpired()) {
    const auto got = collect(300, until('a'));
    // A board shows its menu meanwhile, which keeps the link alive.
    for (int i = 0; i < frames(got, 'h').size(); ++i)
      answer('H', 1, QByteArray(21, '\0'));
    for (const WireItem& a : frames(got, 'a')) {
      ASSERT_EQ(a.address, 0);
      const int index = uint8_t(a.data[0]);
      // A request can be repeated before its answer has been handled. Only the index that is due
      // gets an answer, so each label goes out once and in order.
      if (index == answered) {
        // The text starts with two blanks, while the checks below expect "Kanal 0" without them:
        // the name is trimmed on its way to the label.
        answer('A', 1, labelPayload(index, QByteArray("  Kanal ") + QByteArray::number(index)));
        ++answered;
      }
    }
  }
  ASSERT_EQ(answered, 32);
  // The loop ends when the last answer is sent, not when it is handled, so the window still needs
  // time to take it in.
  waiter.WaitUntil([&] { return !debug->monitor().LabelsPending(); }, 2000);
  EXPECT_FALSE(debug->monitor().LabelsPending());
  // Takes off the wire any request sent before the last label was handled; the next 400 ms are
  // then a fair look for stray ones.
  collect(300);
  const auto after = collect(400);
  EXPECT_TRUE(frames(after, 'a').isEmpty()) << "no label requests once all are there";
  EXPECT_EQ(nameLabel(0)->text(), QString("Kanal 0"));
  EXPECT_EQ(title(31), QString("Kanal 31"));
  EXPECT_EQ(debug->DisplayLine(2), QString(" waiting for data.. "));

  // The rows show half of the 32 channels at a time. The click moves row 0 from channel 0 to
  // channel 16.
  QTest::mouseClick(control("GroupBox3"), Qt::LeftButton);
  EXPECT_EQ(nameLabel(0)->text(), QString("Kanal 16"));
}

TEST_F(DebugWindowOnPty, DebugSubscriptionCarriesTheIntervalInTenMillisecondUnits)
{
  linkToPilotra();
  control<QSpinBox>("REDebugIntervall")->setValue(250);
  debug->monitor().SetTickCount(40); // brings tick 52 near
  const auto got = collect(3000, until('d'));
  const auto d = frames(got, 'd');
  // The subscription is expected once in what was read, not with every tick.
  ASSERT_EQ(d.size(), 1);
  EXPECT_EQ(d[0].address, 0);
  // The spin box holds milliseconds and the frame's first byte counts tens of them: 250 / 10 = 25.
  EXPECT_EQ(uint8_t(d[0].data[0]), 25);
}

TEST_F(DebugWindowOnPty, ValuesAndDisplayLinesShow)
{
  linkToPilotra();
  // Channel n lies at bytes 2 + 2n, low byte first, as a signed 16-bit number; 32 channels end at
  // byte 66. FF FF in bytes 2 and 3 gives -1 for channel 0, and 00 80 in bytes 4 and 5 is 0x8000,
  // or -32768, for channel 1.
  QByteArray values(66, '\0');
  values[2] = char(0xFF);
  values[3] = char(0xFF);
  values[4] = 0x00;
  values[5] = char(0x80);
  answer('D', 1, values);
  // One byte for the line number, then the 20 characters of the line.
  QByteArray line(21, ' ');
  line[0] = 1;
  // The literal is split after \xDF because a hex escape takes every hex digit that follows, and
  // the "C" would become part of it. The 11 bytes are in the display's own character set: 0xDF
  // comes out as the degree sign and 0xE1 as "ä".
  line.replace(1, 11,
               "Temp 21\xDF"
               "C \xE1");
  answer('H', 1, line);
  // Waits for an effect of both frames, the value and the display line, since they are handled one
  // after the other.
  waiter.WaitUntil([&] { return valueLabel(1)->text() == "-32768" && !lcd(1)->text().isEmpty(); }, 2000);
  EXPECT_EQ(valueLabel(0)->text(), QString("-1"));
  EXPECT_EQ(valueLabel(1)->text(), QString("-32768"));
  EXPECT_EQ(valueLabel(2)->text(), QString("0"));
  EXPECT_EQ(control<QLabel>("LRxDaten")->text(), QString("|"));
  EXPECT_EQ(lcd(1)->text(), QString::fromUtf8("Temp 21°C ä         "));
  EXPECT_EQ(debug->DisplayLine(1), lcd(1)->text());
}

TEST_F(DebugWindowOnPty, KeyPressReachesTheBoardInTheNextDisplayRequest)
{
  linkToPilotra();
  debug->pollTimer()->stop(); // the test's own ticks only
  // Takes requests sent by earlier ticks off the wire, so that the single 'h' expected below can
  // only come from the key press.
  collect(100);
  // The press itself runs a tick. Starting from 5 makes that tick number 6, which is one that asks
  // for the display.
  debug->monitor().SetTickCount(5);
  QTest::mousePress(control("BTaste3"), Qt::LeftButton); // tick 6 asks the display
  const auto got = collect(1000, until('h'));
  const auto h = frames(got, 'h');
  ASSERT_EQ(h.size(), 1);
  EXPECT_EQ(h[0].address, 0);
  // The keys are sent as bits: the third key is bit 2, hence 0x04.
  EXPECT_EQ(uint8_t(h[0].data[0]), 0x04);
  QTest::mouseRelease(control("BTaste3"), Qt::LeftButton);
}

TEST_F(DebugWindowOnPty, SilenceShowsNoConnectionAndPollingRestarts)
{
  linkToPilotra();
  EXPECT_TRUE(debug->monitor().LinkUp());
  // The board says nothing more: after about 3 s the link is given up.
  QDeadlineTimer deadline(15000);
  // Reading the wire keeps the event loop running, so the poll goes on ticking while nobody
  // answers. The loop ends as soon as the link is given up, at the latest after the deadline.
  while (debug->monitor().LinkUp() && !deadline.hasExpired())
    collect(100);
  ASSERT_FALSE(debug->monitor().LinkUp());
  EXPECT_EQ(lcd(2)->text(), QString("  Keine Verbindung  "));
  EXPECT_FALSE(control("PDisplay")->isEnabled());
  // With the link gone the window is back at its first step, asking for the target with 'g'.
  const auto got = collect(500, until('g', 3));
  EXPECT_GE(frames(got, 'g').size(), 3);
}

TEST_F(DebugWindowOnPty, MotorTestFramesForOneMotorAndForAll)
{
  debug->show();
  // Entry 2 is motor "3", which is byte 2 of the frame, the only one expected to carry the
  // slider's 40.
  control<QComboBox>("CBMotorAddress")->setCurrentIndex(2); // "3"
  control<QSlider>("Slider_ALLE")->setValue(40);
  EXPECT_EQ(control<QLabel>("LMotAlle")->text(), QString("40"));
  control<QCheckBox>("ChkMotorTest")->setChecked(true);
  // Drops requests that were sent before the test mode took effect; afterwards every frame read
  // has to be a motor frame.
  collect(100);
  auto got = collect(2000, until('t', 2));
  auto t = frames(got, 't');
  ASSERT_GE(t.size(), 2);
  // A motor frame has 12 bytes, one for each motor, and motors that are not selected get 0.
  QByteArray third(12, '\0');
  third[2] = 40;
  for (const WireItem& w : got)
    EXPECT_EQ(w.letter, 't') << "only motor frames while the test runs";
  for (const WireItem& w : t) {
    EXPECT_EQ(w.address, 1);
    EXPECT_EQ(w.data, third);
  }
  control<QComboBox>("CBMotorAddress")->setCurrentText("ALL");
  // Lets the frames with only the third motor set run out before the new choice is checked.
  collect(350);
  got = collect(2000, until('t'));
  t = frames(got, 't');
  ASSERT_FALSE(t.isEmpty());
  // The last frame is compared, as an earlier one could still carry the old choice.
  EXPECT_EQ(t.last().data, QByteArray(12, char(40)));

  control<QCheckBox>("ChkMotorTest")->setChecked(false);
  // Leaving the test mode must send zeros once, so that the motors stop, and then no more motor
  // frames. The full 1.5 s is there to catch a second one.
  got = collect(1500);
  t = frames(got, 't');
  ASSERT_EQ(t.size(), 1) << "exactly one stop frame";
  EXPECT_EQ(t[0].data, QByteArray(12, '\0'));
}

TEST_F(DebugWindowOnPty, SwitchToPilotraPutsTheSequenceTwiceThenTwoSwitchFrames)
{
  debug->show();
  collect(100);
  QTest::mouseClick(control("BSwitchToPT"), Qt::LeftButton);
  const auto got = collect(800);
  QByteArray raw;
  QList<WireItem> u;
  for (const WireItem& w : got) {
    if (w.raw) {
      // Raw bytes found after a 'u' frame would mean that the switch frames went out before the
      // sequence was complete.
      EXPECT_TRUE(u.isEmpty()) << "the sequence comes before the frames";
      raw += w.data;
    } else if (w.letter == 'u') {
      u.append(w);
    }
  }
  // The length is given because the sequence ends in a zero byte. Built from the bare literal, the
  // array would stop there and hold four bytes.
  const QByteArray seq("\x1B\x1B\x55\xAA\x00", 5);
  EXPECT_EQ(raw, seq + seq);
  ASSERT_EQ(u.size(), 2);
  for (const WireItem& w : u) {
    EXPECT_EQ(w.address, 2);
    // The first byte is what tells the two switches apart: 0 here, 2 for the GPS switch.
    EXPECT_EQ(w.data.left(1), QByteArray(1, '\0'));
    EXPECT_EQ(w.data.size(), 3);
  }
  // After the switch nothing known about the former board may be kept, so the version and the
  // labels are to be fetched afresh.
  EXPECT_FALSE(debug->monitor().VersionKnown());
  EXPECT_TRUE(debug->monitor().LabelsPending());
}

// Closes a modal window as soon as it shows, and counts how often it did.
struct ModalCloser
{
  // A modal window runs its own event loop and holds up the test's code, but timers still fire
  // inside that loop.
  QTimer timer;
  int closed = 0;
  std::function<void()> beforeClosing; // sees the window while it is open
  explicit ModalCloser(QDialog* d)
  {
    // The handler captures this object, so a closer has to stay where it was built. The timer is a
    // member, so the connection ends with it. The dialog must outlive the closer.
    QObject::connect(&timer, &QTimer::timeout, [this, d] {
      if (d->isVisible()) {
        // Rejecting the dialog hides it, so later ticks find nothing to do until it is opened
        // again. That makes the count one per opening.
        ++closed;
        if (beforeClosing)
          beforeClosing();
        d->reject();
      }
    });
    timer.start(20);
  }
};

TEST_F(DebugWindowOnPty, SwitchToGpsAsksForSatellitesAndOpensTheGpsWindow)
{
  debug->show();
  collect(100);
  // Has to be running before the click, because the click returns only once the GPS window has
  // been closed.
  ModalCloser closer(&program->FGPS());
  QTest::mouseClick(control("BSwitchToGPS"), Qt::LeftButton);
  EXPECT_EQ(closer.closed, 1);
  const auto got = collect(300);
  // The port may deliver the raw bytes in pieces of any size, so the pieces are kept and compared
  // as one joined string.
  QList<QByteArray> raw;
  QList<WireItem> u;
  for (const WireItem& w : got) {
    if (w.raw)
      raw.append(w.data);
    else if (w.letter == 'u')
      u.append(w);
  }
  const QByteArray seq("\x1B\x1B\x55\xAA\x00", 5);
  ASSERT_FALSE(raw.isEmpty());
  // Then the GPS window's closing bytes: satellite information off, the
  // switch sequence twice.
  EXPECT_EQ(raw.join(),
            seq + seq + QByteArray("\xB5\x62\x06\x01\x08\x00\x01\x30\x00\x01\x00\x00\x3F\x6E\xEE\xEC", 16) +
                QByteArray("\xB5\x62\x06\x01\x06\x00\x01\x30\x00\x00\x00\x00\x3E\x6B", 14) + seq + seq);
  ASSERT_EQ(u.size(), 2);
  EXPECT_EQ(uint8_t(u[0].data[0]), 2);
  EXPECT_EQ(uint8_t(u[1].data[0]), 2);
}

TEST(TextContrast, MatchesTheGuidelinesFormulaAndRaisesOnlyTheLightness)
{
  const struct
  {
    QColor text, background;
    double ratio; // as the guidelines' formula gives it
  } cases[] = {
      {Qt::white, Qt::black, 21.0},
      {QColor(0, 0, 255), Qt::black, 2.44},
      {QColor(128, 0, 0), Qt::black, 1.92},
      {QColor(128, 0, 128), Qt::black, 2.23},
      {QColor(118, 118, 118), Qt::white, 4.54},
  };
  for (const auto& c : cases) {
    // The expected ratios are rounded to two decimals. White on black gives (1 + 0.05) / (0 +
    // 0.05) = 21; blue has a luminance of 0.0722, so 0.1222 / 0.05 = 2.44.
    EXPECT_NEAR(ContrastRatio(c.text, c.background), c.ratio, 0.01) << c.text.name().toStdString();
    const QColor raised = ReadableOn(c.text, c.background);
    // 4.5 is the guidelines' minimum for normal text. The grey on white starts at 4.54 and already
    // meets it.
    EXPECT_GE(ContrastRatio(raised, c.background), 4.5) << c.text.name().toStdString();
    // Greys have no hue to compare, so they are left out.
    if (c.text.hslSaturation() > 0)
      EXPECT_EQ(raised.hslHue(), c.text.hslHue()) << c.text.name().toStdString();
  }
}

TEST_F(DebugWindowOnPty, EveryValueIsReadableOnTheBlackPanelInItsSeriesHue)
{
  debug->show();
  // Lets the events of showing the window be handled before palettes are read.
  QCoreApplication::processEvents();
  const QList<ScopeSeries*>& series = debug->scope().series();
  ASSERT_EQ(series.size(), 32);
  for (int i = 0; i < series.size(); ++i) {
    QLabel* value = valueLabel(i);
    ASSERT_NE(value, nullptr) << "channel " << i;
    const QColor text = value->palette().color(QPalette::WindowText);
    const QColor panel = value->parentWidget()->palette().color(QPalette::Window);
    // The contrast is worked out against this colour, so the panel has to be really black for the
    // ratio to mean anything.
    EXPECT_EQ(panel, QColor(Qt::black)) << "channel " << i;
    EXPECT_GE(ContrastRatio(text, panel), 4.5)
        << "channel " << i << " " << series[i]->name().toStdString() << " " << text.name().toStdString();
    // The hue stays the series' (orange for a dark blue one, as before).
    const QColor hue = series[i]->color();
    // Three cases cannot keep the series' hue: channel 15 has a fixed colour, greys have no hue,
    // and navy is replaced by orange. `ValueColour` is tested for the first and the last at the
    // end.
    if (i != 15 && hue.hslSaturation() > 0 && hue != QColor(0, 0, 128))
      EXPECT_EQ(text.hslHue(), hue.hslHue()) << "channel " << i;
  }
}

TEST_F(DebugWindowOnPty, ShiftClickOnSettingsAlsoShowsTheMixerTabAndTheHintSaysSo)
{
  debug->show();
  auto* settings = control<QPushButton>("VL_WriteParam");
  ASSERT_NE(settings, nullptr);
  // No board has answered, so the button is still disabled and would ignore the clicks.
  settings->setEnabled(true);
  EXPECT_TRUE(settings->toolTip().contains("Shift+click")) << settings->toolTip().toStdString();
  EXPECT_TRUE(settings->toolTip().contains("Alt+click"));
  ModalCloser closer(&program->FVL_Config());
  QList<bool> shownWhileOpen;
  // Looked up while the window is open, because the tab is hidden again after it closes.
  closer.beforeClosing = [&] { shownWhileOpen << program->FVL_Config().MixerTabVisible(); };
  // The plain click stands between the two with a modifier, so a tab left over from the first
  // opening would be noticed.
  const struct
  {
    Qt::KeyboardModifiers keys;
    bool mixer;
  } cases[] = {{Qt::ShiftModifier, true}, {Qt::NoModifier, false}, {Qt::AltModifier, true}};
  // Each click opens the settings modally and returns once the closer has rejected them, so the
  // openings cannot overlap.
  for (const auto& c : cases)
    QTest::mouseClick(settings, Qt::LeftButton, c.keys);
  EXPECT_EQ(closer.closed, 3);
  EXPECT_EQ(shownWhileOpen, QList<bool>({true, false, true}));
}

TEST_F(DebugWindowOnPty, SettingsButtonWithAltShowsTheMixerTab)
{
  debug->show();
  ModalCloser closer(&program->FVL_Config());
  QList<bool> shownWhileOpen;
  closer.beforeClosing = [&] { shownWhileOpen << program->FVL_Config().MixerTabVisible(); };
  // Calls the handler directly, so the button's enabled state does not matter; the argument says
  // whether Alt is held.
  debug->VL_WriteParamMouseUp(true);
  EXPECT_EQ(closer.closed, 1);
  EXPECT_FALSE(program->FVL_Config().MixerTabVisible()) << "the tab belongs to that one opening";
  EXPECT_TRUE(debug->pollTimer()->isActive()) << "the poll goes on after the window closed";
  debug->VL_WriteParamMouseUp(false);
  EXPECT_EQ(closer.closed, 2);
  EXPECT_EQ(shownWhileOpen, QList<bool>({true, false}));
  EXPECT_FALSE(program->FVL_Config().MixerTabVisible());
}

TEST_F(DebugWindowOnPty, ParameterWindowOpenSendsStickRequestsInsteadOfDisplay)
{
  linkToPilotra();
  // Shown without its own event loop, so that the test can go on reading the wire while it is
  // open.
  program->FVL_Config().show();
  // Display requests from before the window opened are read away here; otherwise they would fail
  // the check that no 'h' is sent.
  collect(100);
  const auto got = collect(1500, until('p', 2));
  EXPECT_GE(frames(got, 'p').size(), 2);
  EXPECT_TRUE(frames(got, 'h').isEmpty());
  for (const WireItem& p : frames(got, 'p')) {
    EXPECT_EQ(p.address, 1);
    EXPECT_TRUE(p.data.isEmpty());
  }
  program->FVL_Config().hide();
}

// Showing the real main window would start its own set-up and open this
// window modally; a stand-in shows whether the program would end.
struct StandInMain
{
  QWidget widget;
  explicit StandInMain(TFDebug* debug)
  {
    // A copy of the peers is changed in one place and set again, so the debug window keeps all its
    // other partners.
    TFDebugPeers p = debug->peers();
    p.mainWindow = &widget;
    widget.setWindowTitle("Velkaro-Tool V1.63");
    debug->setPeers(p);
    // Must be visible at the start, because the tests take its disappearing as the sign that the
    // program ends.
    widget.show();
  }
};

TEST_F(DebugWindowOnPty, KonecStopsTheBoardAndEndsTheProgram)
{
  StandInMain stand(debug);
  linkToPilotra();
  collect(100);
  QTest::mouseClick(control("BKonec"), Qt::LeftButton);
  const auto got = collect(500, until('d'));
  const auto t = frames(got, 't');
  const auto d = frames(got, 'd');
  // One stop frame for the motors is expected among the bytes sent on leaving.
  ASSERT_EQ(t.size(), 1);
  // Four motor bytes of 0 become six on the wire, padded to two groups of three.
  EXPECT_EQ(t[0].data, QByteArray(4, '\0').append(2, '\0'));
  ASSERT_EQ(d.size(), 1);
  EXPECT_EQ(d[0].address, 0);
  // An interval of 0 in the subscription request, where the earlier test sends 25 for 250 ms.
  EXPECT_EQ(uint8_t(d[0].data[0]), 0);
  // The main window is waited for, as it need not be closed yet when the click returns.
  waiter.WaitUntil([&] { return !stand.widget.isVisible(); }, 1000);
  EXPECT_FALSE(debug->isVisible());
  EXPECT_FALSE(stand.widget.isVisible());
  EXPECT_EQ(lcd(2)->text(), QString("  Keine Verbindung  "));
}

TEST_F(DebugWindowOnPty, EscapeDoesNotEndTheProgram)
{
  StandInMain stand(debug);
  debug->show();
  QTest::keyClick(debug, Qt::Key_Escape);
  // The wait is meant to run out: the window has to be still there after 300 ms, not just right
  // after the key.
  EXPECT_FALSE(waitFor([&] { return !debug->isVisible(); }, 300));
  EXPECT_TRUE(stand.widget.isVisible());
}

TEST_F(DebugWindowOnPty, UpgradeReturnsToTheMainWindow)
{
  StandInMain stand(debug);
  linkToPilotra();
  EXPECT_EQ(debug->windowTitle(), QString("Velkaro-Tool V1.63")) << "the main window's caption";
  QTest::mouseClick(control("BUpgrade"), Qt::LeftButton);
  EXPECT_TRUE(waitFor([&] { return !debug->isVisible(); }));
  EXPECT_TRUE(stand.widget.isVisible());
  // The main window goes on using the same link, so this way out must leave the port open.
  EXPECT_TRUE(link.port().isOpen());
}

TEST_F(DebugWindowOnPty, StoredAddressReconnectsToIt)
{
  {
    // The inner block ends the settings object before the window is shown. The window was built in
    // `SetUp`, so the values can only be picked up on showing, not in its constructor.
    QSettings st;
    st.setValue("Debug/SEAdresse.Value", 2);
    // The visible series are stored as bits: 5 is binary 101, so series 0 and 2 are shown and
    // series 1 is not.
    st.setValue("Debug/ActiveSeries", 5);
  }
  debug->show();
  const auto got = collect(1000, until('g', 2));
  ASSERT_FALSE(got.isEmpty());
  // One 'i' frame to address 0 comes first, and the polls then go to the stored address 2 instead
  // of 0.
  EXPECT_EQ(got[0].letter, 'i');
  EXPECT_EQ(got[0].address, 0);
  for (const WireItem& g : frames(got, 'g'))
    EXPECT_EQ(g.address, 2);
  EXPECT_TRUE(debug->SeriesVisible(0));
  EXPECT_FALSE(debug->SeriesVisible(1));
  EXPECT_TRUE(debug->SeriesVisible(2));

  control<QListWidget>("ChartListBox1")->item(1)->setCheckState(Qt::Checked);
  // Closing writes the settings. Ticking series 1 has added bit 1, so 5 has become 7.
  debug->close();
  QSettings st;
  EXPECT_EQ(st.value("Debug/ActiveSeries").toUInt(), 7u);
  EXPECT_EQ(st.value("Debug/SEAdresse.Value").toInt(), 2);
}

TEST_F(DebugWindowOnPty, EachPacketIsDispatchedOnce)
{
  debug->show();
  collect(100);
  answer('A', 1, labelPayload(0, "Nick"));
  ASSERT_TRUE(waitFor([&] { return title(0) == "Nick"; }));
  // This wait should run out too. Label 0 moves the next index to 1, and a packet handled twice
  // would have 300 ms to push it further.
  EXPECT_FALSE(waitFor([&] { return debug->monitor().NextLabelIndex() > 1; }, 300)) << "handled twice";
  EXPECT_EQ(debug->monitor().NextLabelIndex(), 1);
  EXPECT_EQ(main->LabelBoardAddress().value(), 1);
}

TEST_F(DebugWindowOnPty, OsdOnlyFromTheNavigationBoardAndAttitudeToTheStore)
{
  TFNav& nav = program->FNav();
  // The same reply from two senders: only the one from address 2 may reach the navigation window,
  // which leaves its count at 1.
  answer('O', 1, QByteArray(78, '\0'));
  answer('O', 2, QByteArray(78, '\0'));
  QByteArray attitude(6, '\0');
  attitude[0] = 100; // 10.0 degrees
  answer('C', 2, attitude);
  // 45 is the value before any attitude arrives. The 'C' frame is the last one sent, so once the
  // value changes, both 'O' frames have been dealt with.
  waiter.WaitUntil([&] { return debug->monitor().Nick() != 45.0f; }, 2000);
  EXPECT_EQ(nav.osdReplies(), 1);
  // The angle comes in tenths of a degree and is stored with its sign turned: 100 becomes 10.0 and
  // is kept as -10.0.
  EXPECT_FLOAT_EQ(debug->monitor().Nick(), -10.0f) << "kept as the pitch the 3D view draws";
  EXPECT_FLOAT_EQ(debug->monitor().Roll(), 0.0f);
}

TEST_F(DebugWindowOnPty, RenamedChannelIsItsNameEverywhere)
{
  debug->show();
  control<QListWidget>("ChartListBox1")->item(3)->setText("Motor vorn");
  EXPECT_EQ(title(3), QString("Motor vorn"));
  EXPECT_EQ(nameLabel(3)->text(), QString("Motor vorn"));
  // The tick belongs to the same list entries as the names, so changing one must not upset a name
  // given earlier.
  control<QListWidget>("ChartListBox1")->item(4)->setCheckState(Qt::Unchecked);
  EXPECT_FALSE(debug->SeriesVisible(4));
  EXPECT_EQ(title(3), QString("Motor vorn"));
}

TEST_F(DebugWindowOnPty, NamesAndTheCaptionAreShownWhole)
{
  main->setWindowTitle("Velkaro-Tool V1.63 - serial console and firmware tool for the Velkaro boards");
  debug->show();
  ASSERT_TRUE(waitFor([&] { return control<QLabel>("LVersion")->text() == main->windowTitle(); }));
  // Compares the width of the text in the label's own font with the label's width, so it holds for
  // any font the test runs with.
  const auto fits = [](QLabel* l) { return l->fontMetrics().horizontalAdvance(l->text()) <= l->width(); };

  control<QListWidget>("ChartListBox1")->item(3)->setText("Compass Setpoint");
  EXPECT_EQ(nameLabel(3)->text(), QString("Compass Setpoint"));
  EXPECT_TRUE(fits(nameLabel(3)));
  // The tool tip is there only for names that had to be cut.
  EXPECT_TRUE(nameLabel(3)->toolTip().isEmpty());
  // The value column still holds the widest value.
  QLabel* value = valueLabel(3);
  // "-32768" is the longest text a signed 16-bit value can give.
  EXPECT_GE(value->width(), value->fontMetrics().horizontalAdvance("-32768"));
  EXPECT_LE(nameLabel(3)->geometry().right(), value->geometry().left());

  const QString longName = "A name far longer than any board sends";
  control<QListWidget>("ChartListBox1")->item(3)->setText(longName);
  // A name too long for its column ends in an ellipsis. Only the label is cut: the tool tip and
  // the monitor's title keep the full name.
  EXPECT_TRUE(nameLabel(3)->text().endsWith(QChar(0x2026)));
  EXPECT_TRUE(fits(nameLabel(3)));
  EXPECT_EQ(nameLabel(3)->toolTip(), longName);
  EXPECT_EQ(title(3), longName);

  QLabel* version = control<QLabel>("LVersion");
  EXPECT_EQ(version->text(), main->windowTitle());
  EXPECT_TRUE(version->wordWrap());
  // The caption wraps, so its height at the given width decides whether all of it can be seen.
  EXPECT_LE(version->heightForWidth(version->width()), version->height());
  EXPECT_TRUE(version->parentWidget()->contentsRect().contains(version->geometry()));
}

TEST_F(DebugWindowOnPty, IncompatibleParameterSetWarnsAndHidesThePages)
{
  ASSERT_NE(Control<QTimer>(main, "Timer1"), nullptr);
  // Started by hand, so that its being stopped by the warning can be seen.
  Control<QTimer>(main, "Timer1")->start(1000);
  QByteArray set(95, '\0');
  // Byte 0 is the number of the set and byte 1 its revision. Revision 74 is refused and 75, sent
  // further down, is accepted.
  set[0] = 4;
  set[1] = 74;
  answer('Q', 1, set);
  waiter.WaitUntil([&] { return !dialogs.shown.isEmpty(); }, 2000);
  ASSERT_EQ(dialogs.shown.size(), 1);
  EXPECT_EQ(dialogs.shown[0].caption, QString("WARNUNG"));
  EXPECT_TRUE(dialogs.shown[0].text.startsWith("4 Pilotra is NOT compatible"));
  EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::Error);
  EXPECT_FALSE(Control<QTimer>(main, "Timer1")->isActive());
  EXPECT_TRUE(Control<QTabWidget>(&program->FVL_Config(), "PageControl1")->isHidden());

  set[0] = 3;
  set[1] = 75;
  answer('Q', 1, set);
  waiter.WaitUntil([&] { return !Control<QTabWidget>(&program->FVL_Config(), "PageControl1")->isHidden(); },
                   2000);
  EXPECT_FALSE(Control<QTabWidget>(&program->FVL_Config(), "PageControl1")->isHidden());
  EXPECT_EQ(Control<QSpinBox>(&program->FVL_Config(), "SE_ParamSet")->value(), 3);
  // Only the accepted set counts; the refused one never reached the settings window.
  EXPECT_EQ(program->FVL_Config().setsReceived(), 1);

  answer('Q', 2, set); // not from the flight controller
  // An ignored set leaves no trace to wait for, so another frame is sent after it and the wait is
  // on that one.
  answer('D', 1, QByteArray(66, '\0'));
  waiter.WaitUntil([&] { return main->BoardAddress().value() == 1; }, 2000);
  EXPECT_EQ(program->FVL_Config().setsReceived(), 1);
}

TEST_F(DebugWindowOnPty, ValuesGoOnWhileTheWarningIsOpen)
{
  // The "WARNUNG" box lets further frames be dispatched while it is open;
  // the board goes on streaming values meanwhile.
  linkToPilotra();
  bool streamed = false, allShownWhileOpen = false;
  // Called again and again while the box is open, so the flag sees to it that the five frames are
  // sent only once.
  dialogs.holdBoxOpen = [&] {
    // The box runs inside the dispatch of the 'Q' frame; the board streams
    // on as soon as it is up.
    if (!streamed) {
      streamed = true;
      for (int v = 1; v <= 5; ++v) {
        QByteArray values(66, '\0');
        values[2] = char(v);
        answer('D', 1, values);
      }
    }
    // The values 1 to 5 go to channel 0 in turn, and "5" appears only when the last frame has been
    // shown as well.
    allShownWhileOpen = valueLabel(0)->text() == "5";
    return allShownWhileOpen;
  };
  // Keeps the test from hanging if the values never show while the box is open.
  dialogs.holdLimitMs = 3000;
  QByteArray set(95, '\0');
  set[0] = 1;
  set[1] = 74;
  answer('Q', 1, set);
  // Waits until the box has closed again, so that the dispatch it was opened from can finish
  // before the test ends.
  ASSERT_TRUE(waitFor([&] { return dialogs.shown.size() == 1 && dialogs.boxesOpen() == 0; }, 5000));
  EXPECT_TRUE(streamed);
  EXPECT_TRUE(allShownWhileOpen) << "values shown while the box was up: "
                                 << valueLabel(0)->text().toStdString();
  EXPECT_EQ(dialogs.shown[0].caption, QString("WARNUNG"));
}

// What the packet reader hands the dispatcher: the frame without '#' and '\r'.
QByteArray Packet(char letter, uint8_t address, const QByteArray& payload = {})
{
  const QByteArray f = Reply(letter, address, payload);
  return f.mid(1, f.size() - 2);
}

TEST_F(DebugWindowOnPty, DisplayLinesBelowFourOnlyButEveryDisplayOrStatusReplyIsASignOfLife)
{
  debug->show();
  // Packets go straight to the dispatcher, past the port, so their effect can be checked as soon
  // as the call returns.
  ReceiveDispatcher& d = main->dispatcher();
  QByteArray line(21, 'x');
  line[0] = 3;
  makeSilent();
  d.Dispatch(Packet('H', 0, line));
  EXPECT_EQ(debug->DisplayLine(3), QString(20, 'x'));
  EXPECT_EQ(debug->monitor().SilentTicks(), 0u);
  // 4 is the first number past the last line. 200 is negative where char is signed, so it would
  // slip past a check that looks only for numbers below 4.
  for (int n : {4, 200}) {
    line.fill('y');
    line[0] = char(n);
    makeSilent();
    d.Dispatch(Packet('H', 0, line));
    EXPECT_EQ(debug->monitor().SilentTicks(), 0u) << n;
  }
  for (int l = 0; l < 4; ++l)
    EXPECT_FALSE(debug->DisplayLine(l).contains('y')) << l;
  makeSilent();
  d.Dispatch(Packet('I', 0, QByteArray(3, '\0')));
  EXPECT_EQ(debug->monitor().SilentTicks(), 0u);
  makeSilent();
  d.Dispatch(Packet('D', 2, QByteArray(66, '\0')));
  EXPECT_EQ(debug->monitor().SilentTicks(), 0u);
  // The values came from address 2, and their sender is recorded although the window was not
  // linked to it.
  EXPECT_EQ(main->BoardAddress().value(), 2);
}

TEST_F(DebugWindowOnPty, ResetBesideKonecAsksAllBoardsToResetAndClearsTheTerminal)
{
  QPushButton* reset = control<QPushButton>("BReset");
  QPushButton* konec = control<QPushButton>("BKonec");
  ASSERT_TRUE(reset && konec);
  EXPECT_EQ(reset->text(), QString("RESET"));
  EXPECT_EQ(reset->parentWidget(), konec->parentWidget());
  EXPECT_TRUE(debug->findChild<QWidget*>("BottomPanel")->isAncestorOf(reset));
  debug->show();
  ASSERT_TRUE(waitFor([&] { return reset->isVisible(); }));
  EXPECT_EQ(reset->geometry().top(), konec->geometry().top()) << "in the row of Konec";
  EXPECT_GT(reset->geometry().left(), konec->geometry().left());

  link.WriteTerminal("old text", term::kGreen);
  // The text has to be on the screen first, or its absence after the click would prove nothing.
  ASSERT_TRUE(waitFor([&] { return main->terminal()->screenText().join("").contains("old text"); }));
  collect(100);
  QTest::mouseClick(reset, Qt::LeftButton);
  const auto got = collect(1000, until('R'));
  const auto r = frames(got, 'R');
  ASSERT_EQ(r.size(), 1);
  // Address 0 and an empty payload: the request is meant for whichever boards are listening.
  EXPECT_EQ(r[0].address, 0);
  EXPECT_TRUE(r[0].data.isEmpty());
  EXPECT_FALSE(main->terminal()->screenText().join("").contains("old text"));
}

TEST_F(DebugWindowOnPty, SetsNoDisplayNameThatTheWindowSystemWouldAppendToEveryTitle)
{
  // Unset, the display name is the application's name; set, Qt appends it
  // to each window's title (" — Velkaro Tool").
  EXPECT_EQ(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
  EXPECT_EQ(debug->windowTitle().contains(QString::fromUtf8("\u2014")), false);
}

} // namespace

namespace {

TEST(LedMatrixLine, LitDotsFollowTheText)
{
  LedMatrixLine line(nullptr);
  EXPECT_EQ(line.charCount(), 20);
  // Each row is a string with '#' for a lit dot, so counting that character over the rows gives
  // the lit dots of a glyph.
  const auto count = [&](QChar c) {
    int n = 0;
    for (const QString& r : line.glyphDots(c))
      n += int(r.count('#'));
    return n;
  };
  // Without a cell size in the constructor a character is 13 rows of 9 dots.
  EXPECT_EQ(line.glyphDots('A').size(), 13);
  EXPECT_EQ(line.glyphDots('A')[0].size(), 9);
  EXPECT_EQ(count(' '), 0);
  EXPECT_GT(count('A'), 8);
  EXPECT_GT(count(QChar(0xB0)), 2) << "the degree sign has a glyph";
  EXPECT_NE(line.glyphDots('A'), line.glyphDots('B'));
  line.setText("Hallo");
  EXPECT_EQ(line.text(), QString("Hallo"));
  const QImage img = line.grab().toImage();
  EXPECT_EQ(img.size(), line.sizeHint());
}

// Rows of the HD44780's 5x8 characters as the controller's ROM has them.
struct RomShape
{
  char c;
  // Top row first, '#' for a lit dot and '.' for a dark one.
  QStringList rows;
};

// GoogleTest finds this by its argument's type and names a failing case by its character instead
// of dumping the bytes of the struct.
void PrintTo(const RomShape& r, std::ostream* os)
{
  *os << "'" << r.c << "'";
}

class LcdGlyphs : public ::testing::TestWithParam<RomShape>
{
};

TEST_P(LcdGlyphs, FiveByEightCellsShowTheControllersCharacters)
{
  // 20 characters in cells 5 dots wide and 8 high; this size has to give the controller's shapes
  // dot by dot.
  const LedMatrixLine line(nullptr, 20, 5, 8);
  EXPECT_EQ(line.glyphDots(QChar(GetParam().c)), GetParam().rows);
}

// The set takes in characters that are easily got wrong: descenders that must fit above the empty
// last row, the zero with its stroke, the backslash, and the blank with no dot lit.
INSTANTIATE_TEST_SUITE_P(
    Rom, LcdGlyphs,
    ::testing::Values(
        RomShape{'g', {".....", ".....", ".####", "#...#", ".####", "....#", ".###.", "....."}},
        RomShape{'q', {".....", ".....", ".##.#", "#..##", ".####", "....#", "....#", "....."}},
        RomShape{'y', {".....", ".....", "#...#", "#...#", ".####", "....#", ".###.", "....."}},
        RomShape{'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#..", "....."}},
        RomShape{'A', {".###.", "#...#", "#...#", "#...#", "#####", "#...#", "#...#", "....."}},
        RomShape{'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###.", "....."}},
        RomShape{'\\', {".....", "#....", ".#...", "..#..", "...#.", "....#", ".....", "....."}},
        RomShape{' ', {".....", ".....", ".....", ".....", ".....", ".....", ".....", "....."}}));

TEST(LedMatrixLine, EveryPrintableAsciiCharacterHasItsOwnShapeOnTheLcd)
{
  const LedMatrixLine line(nullptr, 20, 5, 8);
  QSet<QString> seen;
  // Starts after the blank and stops before 0x7F, so the loop covers the 94 visible characters and
  // the counter never overflows a signed char.
  for (char c = 0x21; c < 0x7F; ++c) {
    const QStringList dots = line.glyphDots(QChar(c));
    EXPECT_EQ(dots.size(), 8);
    EXPECT_EQ(dots.last(), ".....") << c << ": the last row is the cursor's";
    // The rows joined into one string serve as the key, so two characters with the same dots are
    // caught at the second one.
    EXPECT_FALSE(seen.contains(dots.join('|'))) << c;
    seen.insert(dots.join('|'));
  }
  int degreeDots = 0;
  for (const QString& r : line.glyphDots(QChar(0xB0)))
    degreeDots += int(r.count('#'));
  EXPECT_EQ(degreeDots, 8);
}

TEST(LedMatrixLine, SampledGlyphsKeepTheirDescenders)
{
  const LedMatrixLine line(nullptr);
  // Searches from the bottom up, so the first row with a lit dot is the lowest; a glyph without
  // any gives -1.
  const auto lowestLitRow = [&](QChar c) {
    const QStringList dots = line.glyphDots(c);
    for (int r = int(dots.size()) - 1; r >= 0; --r)
      if (dots[r].contains('#'))
        return r;
    return -1;
  };
  // Row numbers grow downwards. 'a' stands on the base line, so a descender has to reach a higher
  // row number than it does.
  for (QChar c : {'g', 'j', 'p', 'q', 'y'})
    EXPECT_GT(lowestLitRow(c), lowestLitRow('a')) << char(c.unicode());
  EXPECT_NE(line.glyphDots('g'), line.glyphDots('q'));
}

TEST(ValueColour, NavyTurnsOrangeAndChannelFifteenGreyishBlue)
{
  EXPECT_EQ(TFDebug::ValueColour(8, QColor(0, 0, 128)), QColor(255, 128, 0));
  EXPECT_EQ(TFDebug::ValueColour(15, QColor(0, 0, 0)), QColor(128, 128, 192));
  // The channel decides before the colour: navy on channel 15 becomes greyish blue, not orange.
  EXPECT_EQ(TFDebug::ValueColour(15, QColor(0, 0, 128)), QColor(128, 128, 192));
  EXPECT_EQ(TFDebug::ValueColour(0, QColor(255, 0, 0)), QColor(255, 0, 0));
}

} // namespace

namespace {

TEST(DebugWindowLayout, FitsAScreenOf1280Pixels)
{
  Waiter waiter;
  ScriptedDialogs dialogs;
  // No port is opened; the window is only built and measured.
  ComLink link{waiter};
  TFDebug w(link, dialogs);
  // Without scrolling on a 1280 px screen; narrower screens scroll the panel.
  EXPECT_LE(w.findChild<QFrame*>("BottomPanel")->minimumSizeHint().width(), 1280);
  // The window may be narrower than its bottom panel, because the panel scrolls; the lower bound
  // below still keeps it from shrinking too far.
  EXPECT_LE(w.minimumSizeHint().width(), 1024);
  EXPECT_GE(w.minimumWidth(), 862);
}

} // namespace
