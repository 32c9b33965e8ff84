// The program's windows under a real window manager: run by
// openbox_windows.sh on its own X server with openbox, never on the suite's
// shared display. The windows are the program's own, on its built-in
// simulator, with the program's real dialogs; what is on top is read from
// the window manager's stacking list.
#include "app/Program.h"
#include "app/QtDialogs.h"
#include "app/Simulate.h"
#include "app/TFMain.h"
#include "core/Waiter.h"
#include "debug/TFDebug.h"
#include "nav/TFNav.h"
#include "view3d/TOpenGL_Form.h"

#include <QApplication>
#include <QFileDialog>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

// The managed windows from bottom to top, as the window manager stacks them.
QList<WId> Stacking()
{
  QProcess xprop;
  xprop.start("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"});
  xprop.waitForFinished(5000);
  const QString out = QString::fromLatin1(xprop.readAllStandardOutput());
  QList<WId> ids;
  for (const QString& part : out.section('#', 1).split(',', Qt::SkipEmptyParts))
    ids << WId(part.trimmed().toULongLong(nullptr, 16));
  return ids;
}

bool Above(const QWidget* upper, const QWidget* lower)
{
  const QList<WId> s = Stacking();
  const qsizetype u = s.indexOf(upper->winId()), l = s.indexOf(lower->winId());
  return u >= 0 && l >= 0 && u > l;
}

struct Desktop : ::testing::Test
{
  QTemporaryDir config;
  Waiter waiter;
  QtDialogs dialogs;
  std::unique_ptr<Program> program;

  void SetUp() override
  {
    ASSERT_TRUE(config.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
    CommandLine cl;
    cl.simulate = true;
    QString port;
    ASSERT_TRUE(ChoosePort(cl, QCoreApplication::instance(), &port));
    cl.port = port;
    program = std::make_unique<Program>(waiter, dialogs, cl);
    dialogs.setParent(&program->FMain());
  }
  void TearDown() override
  {
    // The debug window's modal loop runs inside the main window's first show.
    program->FDebug().reject();
    program->FMain().close();
    waiter.WaitUntil([] { return false; }, 100);
  }
  bool waitFor(const std::function<bool()>& done, int ms = 10000) { return waiter.WaitUntil(done, ms); }
  void steps();

  // Closes the next modal dialog of the given kind once it is shown.
  template <class D> void cancelNext(bool* seen)
  {
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [poll, seen] {
      if (auto* d = qobject_cast<D*>(QApplication::activeModalWidget()); d && d->isVisible()) {
        *seen = true;
        poll->deleteLater();
        d->reject();
      }
    });
    poll->start(20);
  }
};

TEST_F(Desktop, WindowsOpenedBesideTheModalDebugWindowStayReachableAfterEachDialog)
{
  TFDebug& debug = program->FDebug();
  // The debug window opens modally inside the main window's first show; the
  // steps run inside its modal loop, as the user's clicks do.
  bool ran = false;
  QTimer start;
  QObject::connect(&start, &QTimer::timeout, [&] {
    if (ran || QApplication::activeModalWidget() != &debug || !debug.windowHandle() ||
        !debug.windowHandle()->isExposed())
      return;
    ran = true;
    start.stop();
    steps();
    debug.reject();
  });
  start.start(20);
  program->FMain().show();
  ASSERT_TRUE(waitFor([&] { return ran && !debug.isVisible(); }, 120000)) << "the debug window did not open";
}

void Desktop::steps()
{
  TFDebug& debug = program->FDebug();
  TFNav& nav = program->FNav();
  TOpenGL_Form& view3d = program->OpenGL_Form();
  auto* osd = debug.findChild<QPushButton*>("BOSD");
  auto* gl = debug.findChild<QPushButton*>("B_OpenGL");
  ASSERT_TRUE(osd && gl);
  osd->click();
  ASSERT_TRUE(waitFor([&] { return nav.isVisible() && Above(&nav, &debug); }))
      << "OSD opens above the debug window";

  // "Load Picture..." from the OSD window's menu, cancelled: the OSD window
  // stays above the debug window.
  nav.activateWindow();
  ASSERT_TRUE(waitFor([&] { return nav.isActiveWindow(); }));
  bool fileDialogSeen = false;
  cancelNext<QFileDialog>(&fileDialogSeen);
  nav.BLoadPictureClick();
  ASSERT_TRUE(fileDialogSeen);
  EXPECT_TRUE(waitFor([&] { return Above(&nav, &debug); }, 3000))
      << "the OSD window sank behind the debug window";

  // Behind the debug window by the user's click there, "OSD" brings it back.
  debug.raise();
  debug.activateWindow();
  ASSERT_TRUE(waitFor([&] { return Above(&debug, &nav); }));
  osd->click();
  EXPECT_TRUE(waitFor([&] { return Above(&nav, &debug); }, 3000)) << "\"OSD\" does not raise the OSD window";

  // A message box over the 3D window: afterwards its button still raises it.
  gl->click();
  ASSERT_TRUE(waitFor([&] { return view3d.isVisible() && Above(&view3d, &debug); }));
  view3d.activateWindow();
  ASSERT_TRUE(waitFor([&] { return view3d.isActiveWindow(); }));
  bool boxSeen = false;
  cancelNext<QMessageBox>(&boxSeen);
  dialogs.MsgBox("Error", "A message over the 3D window.", MsgIcon::Error);
  ASSERT_TRUE(boxSeen);
  EXPECT_TRUE(waitFor([&] { return Above(&view3d, &debug); }, 3000))
      << "the 3D window sank after a message box";
  osd->click();
  EXPECT_TRUE(waitFor([&] { return Above(&nav, &debug) && Above(&nav, &view3d); }, 3000));
  gl->click();
  EXPECT_TRUE(waitFor([&] { return Above(&view3d, &nav); }, 3000))
      << "the 3D button does not raise its window";
}

} // namespace
