// The 3D view opened from the debug window against the simulated boards:
// the flight attitude streams in and the model turns with it.
#include "app/Program.h"
#include "common/Controls.h"
#include "common/ScriptedDialogs.h"
#include "core/Waiter.h"
#include "debug/TFDebug.h"
#include "link/ComLink.h"
#include "sim/SimBoardSet.h"
#include "view3d/TOpenGL_Form.h"

#include <QDir>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Test windows go to the screen's bottom right corner, away from the middle
// where other tests' windows open on the shared test display.
inline void KeepAside(QWidget* w)
{
  if (const QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect r = s->availableGeometry();
    const QSize size = w->frameGeometry().size().expandedTo(w->size());
    w->move(r.right() - size.width(), r.bottom() - size.height());
  }
}

TEST(View3DOnSim, TheModelTurnsWithTheBoardsAttitude)
{
  QTemporaryDir dir;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
  SimBoardSet sim;
  ASSERT_TRUE(sim.start()) << sim.errorText().toStdString();
  Waiter waiter;
  ScriptedDialogs dialogs;
  ComLink link{waiter};
  Program program(link, dialogs, CommandLine{});
  link.port().setPortName(sim.devicePath());
  ASSERT_TRUE(link.port().open()) << link.port().errorText().toStdString();
  TOpenGL_Form* view = &program.OpenGL_Form();
  KeepAside(view);
  KeepAside(&program.FDebug());
  TFDebug* debug = &program.FDebug();

  debug->show();
  QTest::mouseClick(Control<QPushButton>(debug, "B_OpenGL"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
  ASSERT_TRUE(view->glAvailable());

  // The poll redraws on every tick; the attitude subscription goes out
  // within 110 ticks and the angles then leave their start values. The
  // deadline leaves room for a sanitizer build on a busy machine, whose
  // ticks come late.
  ASSERT_TRUE(waiter.WaitUntil([&] { return view->lastAngles().b != 45.0f; }, 40000))
      << "no attitude arrived";
  const TOpenGL_Form::Angles first = view->lastAngles();
  const QImage before = view->picture();
  ASSERT_TRUE(waiter.WaitUntil(
      [&] {
        const TOpenGL_Form::Angles now = view->lastAngles();
        return std::abs(now.b - first.b) > 3 && std::abs(now.c - first.c) > 3;
      },
      20000))
      << "nick and roll should move";
  EXPECT_NE(view->picture(), before);
  // The angles drawn are the debug window's, less the slider.
  const DebugMonitor& m = debug->monitor();
  EXPECT_FLOAT_EQ(view->lastAngles().b, m.Nick());
  EXPECT_FLOAT_EQ(view->lastAngles().c, m.Roll());
  EXPECT_FLOAT_EQ(view->lastAngles().a, m.Gier());

  const QString shots = qEnvironmentVariable("VL_SCREENSHOT_DIR");
  if (!shots.isEmpty())
    view->grab().save(QDir(shots).filePath("view3d-window.png"));

  // Hidden, it is not drawn.
  view->close();
  const int redraws = view->redraws();
  // Ticks that would each redraw a shown view.
  const uint32_t ticks = debug->monitor().TickCount();
  ASSERT_TRUE(waiter.WaitUntil([&] { return debug->monitor().TickCount() >= ticks + 5; }, 10000));
  EXPECT_EQ(view->redraws(), redraws);
  debug->pollTimer()->stop();
  link.port().close();
}

} // namespace
