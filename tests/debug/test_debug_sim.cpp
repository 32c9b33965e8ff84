// The debug window against the board simulator, through the real port.
#include "app/TFMain.h"
#include "common/ScriptedDialogs.h"
#include "core/Waiter.h"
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
#include <QLineSeries>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

struct DebugWindowOnSim : ::testing::Test
{
  QTemporaryDir dir;
  SimOptions options;
  std::unique_ptr<SimBoardSet> sim;
  Waiter waiter;
  ScriptedDialogs dialogs;
  ComLink link{waiter, dialogs};
  std::unique_ptr<TFMain> main;
  TFDebug* debug = nullptr;

  void SetUp() override
  {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    sim = std::make_unique<SimBoardSet>(options);
    ASSERT_TRUE(sim->start()) << sim->errorText().toStdString();
    main = std::make_unique<TFMain>(link, CommandLine{});
    main->FDebug = debug = new TFDebug(link, main.get());
    main->FVL_Config = new TFVL_Config(link, main.get());
    main->SetupDispatch();
    link.port().setPortName(sim->devicePath());
    ASSERT_TRUE(link.port().open()) << link.port().errorText().toStdString();
  }
  void TearDown() override
  {
    debug->Timer1->stop();
    link.port().close();
  }
  bool waitFor(const std::function<bool()>& done, int ms) { return waiter.WaitUntil(done, ms); }
  bool labelsComplete(int ms = 15000)
  {
    return waitFor([&] { return debug->monitor().VersionKnown && !debug->monitor().LabelsPending; }, ms);
  }
};

TEST_F(DebugWindowOnSim, LabelsArriveAndLiveValuesChangeUnderThem)
{
  debug->show();
  ASSERT_TRUE(labelsComplete());
  SimBoard* nav = sim->board(SimBoard::Navigation);
  for (int i = 0; i < 32; ++i) {
    const QByteArray raw = nav->labelReply(i).mid(1);
    EXPECT_EQ(debug->Series[i]->name(),
              debugtext::TrimLabel(reinterpret_cast<const uint8_t*>(raw.constData()), 16));
  }
  EXPECT_EQ(debug->NameLabels[0]->text(), debug->Series[0]->name());
  EXPECT_EQ(main->BoardAddress, 2);
  EXPECT_FALSE(debug->VL_WriteParam->isEnabled()) << "settings only for the flight controller";

  // The subscription goes out within 52 ticks; then the values move.
  QSet<QString> seen;
  QSet<QString> spinner;
  QDeadlineTimer deadline(10000);
  while ((seen.size() < 4 || spinner.size() < 4) && !deadline.hasExpired()) {
    waiter.Delay(50);
    if (debug->ValueLabels[0]->text() != "??")
      seen.insert(debug->ValueLabels[0]->text());
    spinner.insert(debug->LRxDaten->text());
  }
  EXPECT_GE(seen.size(), 4);
  EXPECT_GE(spinner.size(), 4);
  EXPECT_EQ(nav->debugIntervalMs(), 100);
}

TEST_F(DebugWindowOnSim, RemoteDisplayFollowsItsKeys)
{
  debug->show();
  ASSERT_TRUE(waitFor([&] { return debug->LCD_Zeile4->text().contains("Page 1/4"); }, 10000))
      << debug->LCD_Zeile4->text().toStdString();
  ASSERT_TRUE(debug->PDisplay->isEnabled());
  EXPECT_EQ(debug->LCD_Zeile2->text(), QString("Address: 2").leftJustified(20));
  QTest::mousePress(debug->BTaste2, Qt::LeftButton);
  waitFor([&] { return sim->board(SimBoard::Navigation)->menuPage() == 1; }, 3000);
  QTest::mouseRelease(debug->BTaste2, Qt::LeftButton);
  EXPECT_EQ(sim->board(SimBoard::Navigation)->menuPage(), 1) << "one press, one page";
  ASSERT_TRUE(waitFor([&] { return debug->LCD_Zeile4->text().contains("Page 2/4"); }, 3000));
  EXPECT_TRUE(debug->LCD_Zeile2->text().contains(QString::fromUtf8("24°C")))
      << debug->LCD_Zeile2->text().toStdString();
  waiter.Delay(700);
  EXPECT_EQ(sim->board(SimBoard::Navigation)->menuPage(), 1) << "a held key is reported once";
}

TEST_F(DebugWindowOnSim, SilenceFallsBackAndTheLinkRecovers)
{
  debug->show();
  ASSERT_TRUE(waitFor([&] { return debug->monitor().LinkUp && debug->monitor().VersionKnown; }, 5000));
  sim->options().silent = true;
  ASSERT_TRUE(waitFor([&] { return !debug->monitor().LinkUp; }, 10000));
  EXPECT_EQ(debug->LCD_Zeile3->text(), QString("  Keine Verbindung  "));
  EXPECT_FALSE(debug->PDisplay->isEnabled());
  EXPECT_TRUE(debug->Timer1->isActive());
  sim->options().silent = false;
  ASSERT_TRUE(waitFor([&] { return debug->monitor().LinkUp; }, 5000));
  EXPECT_TRUE(debug->PDisplay->isEnabled());
  EXPECT_TRUE(waitFor([&] { return debug->LCD_Zeile3->text() != "  Keine Verbindung  "; }, 5000));
}

TEST_F(DebugWindowOnSim, CorruptedCheckCharactersAreDroppedAndTheWindowKeepsWorking)
{
  debug->show();
  ASSERT_TRUE(waitFor([&] { return debug->monitor().LinkUp; }, 5000));
  sim->options().corruptCheck = true;
  ASSERT_TRUE(waitFor([&] { return !debug->monitor().LinkUp; }, 10000));
  const quint64 bad = main->dispatcher()->badFrames();
  waiter.Delay(300);
  EXPECT_GT(main->dispatcher()->badFrames(), bad) << "the polls' answers arrive and are dropped";
  EXPECT_FALSE(debug->monitor().LinkUp);
  EXPECT_EQ(debug->LCD_Zeile3->text(), QString("  Keine Verbindung  "));
  sim->options().corruptCheck = false;
  EXPECT_TRUE(waitFor([&] { return debug->monitor().LinkUp; }, 5000));
}

class DebugWindowOnNoisySim : public DebugWindowOnSim
{
  void SetUp() override
  {
    options.dropFraction = 0.15;
    options.corruptFraction = 0.15;
    DebugWindowOnSim::SetUp();
  }
};

TEST_F(DebugWindowOnNoisySim, LostAndCorruptedRepliesOnlySlowTheLabelsDown)
{
  debug->show();
  ASSERT_TRUE(labelsComplete(30000));
  SimBoard* nav = sim->board(SimBoard::Navigation);
  for (int i = 0; i < 32; ++i) {
    const QByteArray raw = nav->labelReply(i).mid(1);
    EXPECT_EQ(debug->Series[i]->name(),
              debugtext::TrimLabel(reinterpret_cast<const uint8_t*>(raw.constData()), 16))
        << "a corrupted label must not get through";
  }
  EXPECT_GT(main->dispatcher()->badFrames(), 0u);
  EXPECT_TRUE(debug->monitor().LinkUp);
}

TEST_F(DebugWindowOnSim, SwitchingToPilotraFetchesItsVersionAndLabels)
{
  debug->show();
  ASSERT_TRUE(labelsComplete());
  EXPECT_EQ(main->BoardAddress, 2);
  QTest::mouseClick(debug->BSwitchToPT, Qt::LeftButton);
  ASSERT_TRUE(labelsComplete());
  EXPECT_EQ(main->BoardAddress, 1);
  EXPECT_EQ(main->LabelBoardAddress, 1);
  EXPECT_TRUE(debug->VL_WriteParam->isEnabled());
  SimBoard* fc = sim->board(SimBoard::FlightController);
  const QByteArray raw = fc->labelReply(0).mid(1);
  EXPECT_EQ(debug->Series[0]->name(),
            debugtext::TrimLabel(reinterpret_cast<const uint8_t*>(raw.constData()), 16));

  QTest::mouseClick(debug->BSwitchToRoutra, Qt::LeftButton);
  ASSERT_TRUE(labelsComplete());
  EXPECT_EQ(main->BoardAddress, 2);
}

TEST_F(DebugWindowOnSim, MotorTestReachesTheFlightController)
{
  debug->show();
  QTest::mouseClick(debug->BSwitchToPT, Qt::LeftButton);
  debug->CBMotorAddress->setCurrentText("ALL");
  debug->Slider_ALLE->setValue(33);
  debug->ChkMotorTest->setChecked(true);
  SimBoard* fc = sim->board(SimBoard::FlightController);
  ASSERT_TRUE(waitFor([&] { return fc->motorSetPoints() == QByteArray(12, char(33)); }, 3000));
  debug->ChkMotorTest->setChecked(false);
  EXPECT_TRUE(waitFor([&] { return fc->motorSetPoints() == QByteArray(12, '\0'); }, 3000));
}

// The program's own start: the main window opens the port and then this
// window modally; the user sees the labels arrive and ends with "Konec".
TEST(ProgramStart, DebugWindowOpensModallyFetchesLabelsAndKonecEndsTheProgram)
{
  QTemporaryDir dir;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
  SimBoardSet sim;
  ASSERT_TRUE(sim.start());
  Waiter waiter;
  ScriptedDialogs dialogs;
  ComLink link{waiter, dialogs};
  CommandLine cl;
  cl.port = sim.devicePath();
  TFMain main(link, cl);
  main.FDebug = new TFDebug(link, &main);
  main.FVL_Config = new TFVL_Config(link, &main);
  main.SetupDispatch();

  bool sawModal = false, sawLabels = false;
  QTimer user;
  QObject::connect(&user, &QTimer::timeout, [&] {
    if (!main.FDebug->isVisible())
      return;
    sawModal = sawModal || main.FDebug->isModal();
    if (!main.FDebug->monitor().LabelsPending && main.FDebug->ValueLabels[0]->text() != "??") {
      sawLabels = true;
      main.FDebug->BKonec->click();
    }
  });
  user.start(50);
  main.show();
  waiter.WaitUntil([&] { return sawLabels && !main.isVisible(); }, 20000);
  EXPECT_TRUE(sawModal);
  EXPECT_TRUE(sawLabels);
  EXPECT_EQ(main.FDebug->Series[0]->name(), sim.board(SimBoard::Navigation)->label(0).trimmed());
  EXPECT_FALSE(main.FDebug->isVisible());
  EXPECT_FALSE(main.isVisible()) << "Konec ends the program";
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
  waitFor(
      [&] { return debug->ValueLabels[15]->text() != "??" && debug->LCD_Zeile4->text().contains("Page"); },
      5000);
  waiter.Delay(500);
  const QImage shot = debug->grab().toImage();
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.size(), debug->size());
  const QString target = qEnvironmentVariable("VL_DEBUG_SCREENSHOT", dir.filePath("debug-window.png"));
  ASSERT_TRUE(shot.save(target)) << target.toStdString();
}

} // namespace
