// The debug window against the board simulator, through the real port.
#include "app/Program.h"
#include "app/TFMain.h"
#include "common/LinkFixture.h"
#include "core/Waiter.h"
#include "debug/DebugControls.h"
#include "debug/DebugText.h"
#include "debug/TFDebug.h"
#include "link/ComLink.h"
#include "link/ReceiveDispatcher.h"
#include "params/TFVL_Config.h"
#include "sim/SimBoard.h"
#include "sim/SimBoardSet.h"
#include "widgets/LedMatrixLine.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Runs the whole program against simulated boards. The simulator is declared before the program
// and so outlives it, and the options are read when SetUp builds the simulator.
struct DebugWindowOnSim : LinkFixture
{
  SimOptions options;
  std::unique_ptr<SimBoardSet> sim;
  std::unique_ptr<Program> program;
  TFMain* main = nullptr;
  TFDebug* debug = nullptr;
  // The window does not exist yet; SetUp fills in the pointer once the program has made it.
  DebugControls c{nullptr};

  void SetUp() override
  {
    LinkFixture::SetUp();
    sim = std::make_unique<SimBoardSet>(options);
    ASSERT_TRUE(sim->start()) << sim->errorText().toStdString();
    program = std::make_unique<Program>(link, dialogs, CommandLine{});
    main = &program->FMain();
    debug = &program->FDebug();
    c.w = debug;
    ASSERT_TRUE(openPort(sim->devicePath()));
  }
  void TearDown() override
  {
    // No poll tick may fire any more while the base fixture is taking things down.
    debug->pollTimer()->stop();
    LinkFixture::TearDown();
  }
  // Waits for the full start sequence: the version is known and no label is outstanding.
  bool labelsComplete(int ms = 15000)
  {
    return waitFor([&] { return debug->monitor().VersionKnown() && !debug->monitor().LabelsPending(); }, ms);
  }
};

TEST_F(DebugWindowOnSim, LabelsArriveAndLiveValuesChangeUnderThem)
{
  debug->show();
  ASSERT_TRUE(labelsComplete());
  SimBoard* nav = sim->board(SimBoard::Navigation);
  for (int i = 0; i < 32; ++i) {
    // The first byte of the reply is not part of the text. The other 16 are trimmed with the same
    // function the window uses, so padding makes no difference.
    const QByteArray raw = nav->labelReply(i).mid(1);
    EXPECT_EQ(debug->monitor().SeriesTitle(i),
              debugtext::TrimLabel(reinterpret_cast<const uint8_t*>(raw.constData()), 16));
  }
  EXPECT_EQ(c.name(0)->text(), debug->monitor().SeriesTitle(0));
  EXPECT_EQ(main->BoardAddress().value(), 2);
  EXPECT_FALSE(c("VL_WriteParam")->isEnabled()) << "settings only for the flight controller";

  // The subscription goes out within 52 ticks; then the values move.
  QSet<QString> seen;
  QSet<QString> spinner;
  QLabel* spin = c.operator()<QLabel>("LRxDaten");
  // The result is not checked here; the expectations below then report how far each count got.
  waitFor(
      [&] {
        if (c.value(0)->text() != "??")
          seen.insert(c.value(0)->text());
        spinner.insert(spin->text());
        return seen.size() >= 4 && spinner.size() >= 4;
      },
      10000);
  EXPECT_GE(seen.size(), 4);
  EXPECT_GE(spinner.size(), 4);
  // The board has received the subscription with the default interval, after its trip as a single
  // byte in units of 10 ms.
  EXPECT_EQ(nav->debugIntervalMs(), 100);
}

TEST_F(DebugWindowOnSim, RemoteDisplayFollowsItsKeys)
{
  debug->show();
  ASSERT_TRUE(waitFor([&] { return c.lcd(3)->text().contains("Page 1/4"); }, 10000))
      << c.lcd(3)->text().toStdString();
  ASSERT_TRUE(c("PDisplay")->isEnabled());
  EXPECT_EQ(c.lcd(1)->text(), QString("Address: 2").leftJustified(20));
  QTest::mousePress(c("BTaste2"), Qt::LeftButton);
  // The button stays down until the board has turned the page. Pages count from 0 here and from 1
  // on the display, so page 1 is shown as "Page 2/4".
  waitFor([&] { return sim->board(SimBoard::Navigation)->menuPage() == 1; }, 3000);
  QTest::mouseRelease(c("BTaste2"), Qt::LeftButton);
  EXPECT_EQ(sim->board(SimBoard::Navigation)->menuPage(), 1) << "one press, one page";
  ASSERT_TRUE(waitFor([&] { return c.lcd(3)->text().contains("Page 2/4"); }, 3000));
  EXPECT_TRUE(c.lcd(1)->text().contains(QString::fromUtf8("24°C"))) << c.lcd(1)->text().toStdString();
  // Expects the wait to run out: for 700 ms, several display requests long, the page must not move
  // again.
  EXPECT_FALSE(waitFor([&] { return sim->board(SimBoard::Navigation)->menuPage() != 1; }, 700))
      << "a held key is reported once";
}

TEST_F(DebugWindowOnSim, SilenceFallsBackAndTheLinkRecovers)
{
  debug->show();
  ASSERT_TRUE(waitFor([&] { return debug->monitor().LinkUp() && debug->monitor().VersionKnown(); }, 5000));
  // The options act on the running simulator, so the boards fall silent without the port being
  // closed.
  sim->options().silent = true;
  ASSERT_TRUE(waitFor([&] { return !debug->monitor().LinkUp(); }, 10000));
  EXPECT_EQ(c.lcd(2)->text(), QString("  Keine Verbindung  "));
  EXPECT_FALSE(c("PDisplay")->isEnabled());
  // The timer has to survive the loss of the link, because its requests are what finds the board
  // again.
  EXPECT_TRUE(debug->pollTimer()->isActive());
  sim->options().silent = false;
  ASSERT_TRUE(waitFor([&] { return debug->monitor().LinkUp(); }, 5000));
  EXPECT_TRUE(c("PDisplay")->isEnabled());
  EXPECT_TRUE(waitFor([&] { return c.lcd(2)->text() != "  Keine Verbindung  "; }, 5000));
}

TEST_F(DebugWindowOnSim, CorruptedCheckCharactersAreDroppedAndTheWindowKeepsWorking)
{
  debug->show();
  ASSERT_TRUE(waitFor([&] { return debug->monitor().LinkUp(); }, 5000));
  sim->options().corruptCheck = true;
  ASSERT_TRUE(waitFor([&] { return !debug->monitor().LinkUp(); }, 10000));
  // Taken after the link is lost. A count that still grows shows that answers keep arriving and
  // fail the check, which plain silence would not do.
  const quint64 bad = main->dispatcher().badFrames();
  EXPECT_TRUE(waitFor([&] { return main->dispatcher().badFrames() > bad; }))
      << "the polls' answers arrive and are dropped";
  EXPECT_FALSE(debug->monitor().LinkUp());
  EXPECT_EQ(c.lcd(2)->text(), QString("  Keine Verbindung  "));
  sim->options().corruptCheck = false;
  EXPECT_TRUE(waitFor([&] { return debug->monitor().LinkUp(); }, 5000));
}

class DebugWindowOnNoisySim : public DebugWindowOnSim
{
  void SetUp() override
  {
    // Has to come before the base SetUp, which builds the simulator from these options.
    options.dropFraction = 0.15;
    options.corruptFraction = 0.15;
    DebugWindowOnSim::SetUp();
  }
};

TEST_F(DebugWindowOnNoisySim, LostAndCorruptedRepliesOnlySlowTheLabelsDown)
{
  debug->show();
  // A lost label is simply asked for again on a later tick, since the index moves on only with a
  // reply. That costs time, hence the longer limit.
  ASSERT_TRUE(labelsComplete(30000));
  SimBoard* nav = sim->board(SimBoard::Navigation);
  for (int i = 0; i < 32; ++i) {
    const QByteArray raw = nav->labelReply(i).mid(1);
    EXPECT_EQ(debug->monitor().SeriesTitle(i),
              debugtext::TrimLabel(reinterpret_cast<const uint8_t*>(raw.constData()), 16))
        << "a corrupted label must not get through";
  }
  // Makes sure the noise really struck; without a bad frame the test would prove nothing.
  EXPECT_GT(main->dispatcher().badFrames(), 0u);
  EXPECT_TRUE(debug->monitor().LinkUp());
}

TEST_F(DebugWindowOnSim, SwitchingToPilotraFetchesItsVersionAndLabels)
{
  debug->show();
  ASSERT_TRUE(labelsComplete());
  EXPECT_EQ(main->BoardAddress().value(), 2);
  QTest::mouseClick(c("BSwitchToPT"), Qt::LeftButton);
  // This wait relies on the click dropping the known version at once. Otherwise the state left
  // from the first board would satisfy it immediately.
  ASSERT_TRUE(labelsComplete());
  EXPECT_EQ(main->BoardAddress().value(), 1);
  EXPECT_EQ(main->LabelBoardAddress().value(), 1);
  EXPECT_TRUE(c("VL_WriteParam")->isEnabled());
  SimBoard* fc = sim->board(SimBoard::FlightController);
  const QByteArray raw = fc->labelReply(0).mid(1);
  EXPECT_EQ(debug->monitor().SeriesTitle(0),
            debugtext::TrimLabel(reinterpret_cast<const uint8_t*>(raw.constData()), 16));

  QTest::mouseClick(c("BSwitchToRoutra"), Qt::LeftButton);
  ASSERT_TRUE(labelsComplete());
  EXPECT_EQ(main->BoardAddress().value(), 2);
}

TEST_F(DebugWindowOnSim, MotorTestReachesTheFlightController)
{
  debug->show();
  QTest::mouseClick(c("BSwitchToPT"), Qt::LeftButton);
  // Motor and slider are set before the test is switched on, so the first frame already carries 33
  // for all twelve motors.
  c.operator()<QComboBox>("CBMotorAddress")->setCurrentText("ALL");
  c.operator()<QSlider>("Slider_ALLE")->setValue(33);
  c.operator()<QCheckBox>("ChkMotorTest")->setChecked(true);
  SimBoard* fc = sim->board(SimBoard::FlightController);
  ASSERT_TRUE(waitFor([&] { return fc->motorSetPoints() == QByteArray(12, char(33)); }, 3000));
  c.operator()<QCheckBox>("ChkMotorTest")->setChecked(false);
  // Switching the test off must bring the set points back to 0 through the stop frame.
  EXPECT_TRUE(waitFor([&] { return fc->motorSetPoints() == QByteArray(12, '\0'); }, 3000));
}

// The program's own start: the main window opens the port and then this
// window modally; the user sees the labels arrive and ends with "Konec".
TEST(ProgramStart, DebugWindowOpensModallyFetchesLabelsAndKonecEndsTheProgram)
{
  QTemporaryDir dir;
  // Redirects the settings to a temporary folder, where the platform allows it for the native
  // format. It has to happen before the program creates its first QSettings.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
  SimBoardSet sim;
  ASSERT_TRUE(sim.start());
  Waiter waiter;
  ScriptedDialogs dialogs;
  CommandLine cl;
  cl.port = sim.devicePath();
  Program program(waiter, dialogs, cl);
  TFMain& main = program.FMain();
  TFDebug* debug = &program.FDebug();
  const DebugControls c{debug};

  bool sawModal = false, sawLabels = false;
  // Plays the user. The timer keeps firing while the window is open modally, because the modal
  // window runs an event loop of its own.
  QTimer user;
  QObject::connect(&user, &QTimer::timeout, [&] {
    if (!debug->isVisible())
      return;
    sawModal = sawModal || debug->isModal();
    // Labels alone are not enough: a first live value must be shown too before the window is
    // closed.
    if (!debug->monitor().LabelsPending() && c.value(0)->text() != "??") {
      sawLabels = true;
      c.operator()<QPushButton>("BKonec")->click();
    }
  });
  user.start(50);
  main.show();
  waiter.WaitUntil([&] { return sawLabels && !main.isVisible(); }, 20000);
  EXPECT_TRUE(sawModal);
  EXPECT_TRUE(sawLabels);
  EXPECT_EQ(debug->monitor().SeriesTitle(0), sim.board(SimBoard::Navigation)->label(0).trimmed());
  EXPECT_FALSE(debug->isVisible());
  EXPECT_FALSE(main.isVisible()) << "Konec ends the program";
  // Read after the program has ended, so this sees what closing wrote: the default interval.
  QSettings st;
  EXPECT_EQ(st.value("Debug/REDebugIntervall.Value").toInt(), 100);
}

// The window as a user sees it, kept as a picture for the documentation.
// VL_DEBUG_SCREENSHOT names where to put it; otherwise it goes to the
// temporary folder and is only checked.
TEST_F(DebugWindowOnSim, Screenshot)
{
  debug->resize(1280, 760);
  debug->show();
  ASSERT_TRUE(labelsComplete());
  // Gives the last row and the display time to fill, so that the picture does not show
  // placeholders. It is taken even if they stay empty.
  waitFor([&] { return c.value(15)->text() != "??" && c.lcd(3)->text().contains("Page"); }, 5000);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(debug));
  const QImage shot = debug->grab().toImage();
  ASSERT_FALSE(shot.isNull());
  // Holds at a device pixel ratio of 1; on a scaled screen the image has more pixels than the
  // widget's size.
  EXPECT_EQ(shot.size(), debug->size());
  const QString target = qEnvironmentVariable("VL_DEBUG_SCREENSHOT", config.filePath("debug-window.png"));
  ASSERT_TRUE(shot.save(target)) << target.toStdString();
}

} // namespace
