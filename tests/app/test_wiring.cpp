// The program's wiring: windows are built the first time they are opened,
// each subscribes to its own replies as it is built, and the packets the
// reader cuts out reach the dispatcher of the program on the real pty.
#include "app/Program.h"
#include "app/TFMain.h"
#include "common/Controls.h"
#include "common/LinkFixture.h"
#include "debug/TFDebug.h"
#include "gps/TFGPS.h"
#include "link/ReceiveDispatcher.h"
#include "nav/TFNav.h"
#include "params/TFVL_Config.h"
#include "view3d/TOpenGL_Form.h"

#include <QApplication>
#include <QTabWidget>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

struct Wiring : LinkFixture
{
  std::unique_ptr<Program> program;
  QTimer closer; // closes whatever modal window the test did not ask for

  void SetUp() override
  {
    LinkFixture::SetUp();
    ASSERT_TRUE(openPort());
    program = std::make_unique<Program>(link, dialogs, CommandLine{});
  }
  void TearDown() override
  {
    if (program->builtWindows().contains("TFDebug"))
      program->FDebug().pollTimer()->stop();
    program.reset();
    LinkFixture::TearDown();
  }
  // Closes every modal window but `keep` as it opens.
  void closeModals(QWidget* keep)
  {
    closer.setInterval(5);
    QObject::connect(&closer, &QTimer::timeout, [keep] {
      QWidget* m = QApplication::activeModalWidget();
      if (m && m != keep)
        m->close();
    });
    closer.start();
  }
};

TEST_F(Wiring, OnlyTheMainWindowIsBuiltUntilTheFirstShowOpensTheDebugWindow)
{
  EXPECT_EQ(program->builtWindows(), QStringList{"TFMain"});
  TFMain& main = program->FMain();
  // The one-time set-up opens the debug window modally; back to the main
  // window as a user gets there.
  QTimer back;
  back.setInterval(5);
  QObject::connect(&back, &QTimer::timeout, [&] {
    if (auto* d = qobject_cast<TFDebug*>(QApplication::activeModalWidget()))
      d->BUpgradeClick();
  });
  back.start();
  main.show();
  ASSERT_TRUE(waitFor([&] { return main.setupDone() && !QApplication::activeModalWidget(); }, 5000));
  EXPECT_EQ(program->builtWindows(), (QStringList{"TFMain", "TFDebug"}));
}

// What the debug window opens, and the one window that builds.
struct OpenCase
{
  const char* name;
  std::function<void(TFDebug&)> open;
  const char* built;
};

void PrintTo(const OpenCase& c, std::ostream* os)
{
  *os << c.name;
}

class WindowsOpenedFromTheDebugWindow : public Wiring, public ::testing::WithParamInterface<OpenCase>
{
};

TEST_P(WindowsOpenedFromTheDebugWindow, AreBuiltWhenFirstOpenedAndOnlyThen)
{
  const OpenCase& c = GetParam();
  TFDebug& debug = program->FDebug();
  debug.pollTimer()->stop();
  closeModals(&debug);
  ASSERT_EQ(program->builtWindows(), (QStringList{"TFMain", "TFDebug"}));
  c.open(debug);
  EXPECT_EQ(program->builtWindows(), (QStringList{"TFMain", "TFDebug", c.built}));
  // Opened again: the same window, nothing more is built.
  c.open(debug);
  EXPECT_EQ(program->builtWindows().size(), 3);
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, WindowsOpenedFromTheDebugWindow,
    ::testing::Values(OpenCase{"Nastaveni", [](TFDebug& d) { d.VL_WriteParamMouseUp(false); }, "TFVL_Config"},
                      OpenCase{"OpenGL", [](TFDebug& d) { d.B_OpenGLClick(); }, "TOpenGL_Form"},
                      OpenCase{"OSD", [](TFDebug& d) { d.BOSDClick(); }, "TFNav"},
                      OpenCase{"GPS", [](TFDebug& d) { d.BSwitchToGPSClick(); }, "TFGPS"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Wiring, AWindowTheDebugWindowOpensIsBuiltAfterIt)
{
  program->FNav();
  EXPECT_EQ(program->builtWindows(), (QStringList{"TFMain", "TFDebug", "TFNav"}));
  program->FGeoTag();
  EXPECT_EQ(program->builtWindows().last(), "TFGeoTag");
  EXPECT_EQ(program->FNav().geoTag(), &program->FGeoTag()) << "one geo-reference dialog";
}

TEST_F(Wiring, OsdDataBeforeTheNavigationWindowExistsGoesNowhereAndAfterwardsReachesIt)
{
  answer('O', 2, QByteArray(78, '\0'));
  answer('D', 2, QByteArray(66, '\0'));
  ASSERT_TRUE(waitFor([&] { return program->dispatcher().BoardAddress().value() == 2; }));
  EXPECT_FALSE(program->builtWindows().contains("TFNav")) << "a reply builds no window";
  TFNav& nav = program->FNav();
  EXPECT_EQ(nav.osdReplies(), 0);
  answer('O', 2, QByteArray(78, '\0'));
  EXPECT_TRUE(waitFor([&] { return nav.osdReplies() == 1; }));
}

QByteArray ParameterSet(uint8_t number, uint8_t revision)
{
  QByteArray set(95, '\0');
  set[0] = char(number);
  set[1] = char(revision);
  return set;
}

TEST_F(Wiring, ARefusedParameterSetWithoutAParameterWindowWarnsAndStopsTheFileWatch)
{
  QTimer* watch = Control<QTimer>(&program->FMain(), "Timer1");
  ASSERT_NE(watch, nullptr);
  watch->start(1000);
  answer('Q', 1, ParameterSet(4, 74));
  ASSERT_TRUE(waitFor([&] { return dialogs.shown.size() == 1; }));
  EXPECT_EQ(dialogs.shown[0].caption, "WARNUNG");
  EXPECT_TRUE(dialogs.shown[0].text.startsWith("4 Pilotra is NOT compatible"));
  EXPECT_FALSE(watch->isActive());
  EXPECT_FALSE(program->builtWindows().contains("TFVL_Config")) << "a reply builds no window";
  // Built now, its pages wait for a set it accepts.
  EXPECT_TRUE(Control<QTabWidget>(&program->FVL_Config(), "PageControl1")->isHidden());
  answer('Q', 1, ParameterSet(3, 75));
  EXPECT_TRUE(
      waitFor([&] { return !Control<QTabWidget>(&program->FVL_Config(), "PageControl1")->isHidden(); }));
  EXPECT_EQ(dialogs.shown.size(), 1);
}

TEST_F(Wiring, ThePagesAreGoneBeforeTheWarningOpens)
{
  // The main window subscribed first; its box must still come after the
  // parameter window has hidden its pages, since the box lets events run.
  TFVL_Config& params = program->FVL_Config();
  answer('Q', 1, ParameterSet(2, 75));
  ASSERT_TRUE(waitFor([&] { return !Control<QTabWidget>(&params, "PageControl1")->isHidden(); }));
  bool hiddenWhileOpen = false;
  dialogs.holdBoxOpen = [&] {
    hiddenWhileOpen = Control<QTabWidget>(&params, "PageControl1")->isHidden();
    return true;
  };
  answer('Q', 1, ParameterSet(2, 74));
  ASSERT_TRUE(waitFor([&] { return dialogs.shown.size() == 1 && dialogs.boxesOpen() == 0; }));
  EXPECT_TRUE(hiddenWhileOpen);
}

} // namespace
