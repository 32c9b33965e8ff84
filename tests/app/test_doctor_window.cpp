// "Why?" in the windows: the port error box and the debug window's line for
// a board that does not answer open the connection doctor, which finds the
// cause on this machine while the windows go on.
#include "app/Program.h"
#include "app/TFMain.h"
#include "common/LinkFixture.h"
#include "debug/TFDebug.h"
#include "link/DoctorDialog.h"
#include "sim/SimBoardSet.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Drives the real main and debug windows inside the test process and follows the "Why?" offer from
// the click to the finished report of the doctor dialog. One test reaches it through the debug
// window on a simulated board that keeps silent, the other through the error box for a port that
// does not exist. Each creates the Program after its conditions are set, finds the dialog as a
// child of the window that opened it, and waits until it no longer runs before reading the report.
struct DoctorWindows : LinkFixture
{
  std::unique_ptr<SimBoardSet> sim;
  std::unique_ptr<Program> program;

  void TearDown() override
  {
    // Stops the polling before the base fixture takes the link down. The pointer is null if a test
    // gave up before creating the program.
    if (program)
      program->FDebug().pollTimer()->stop();
    LinkFixture::TearDown();
  }

  // Waits up to three seconds for the dialog to appear among the window's children and returns
  // null if none does, so callers assert on it first.
  template <class W> DoctorDialog* doctorOf(W* window)
  {
    DoctorDialog* d = nullptr;
    waitFor([&] { return (d = window->template findChild<DoctorDialog*>()) != nullptr; }, 3000);
    return d;
  }
};

TEST_F(DoctorWindows, TheDebugWindowsNoBoardLineHasWhyWhichFindsTheSilentLineWhileTheWindowGoesOn)
{
  SimOptions silent;
  silent.silent = true;
  sim = std::make_unique<SimBoardSet>(silent);
  ASSERT_TRUE(sim->start()) << sim->errorText().toStdString();
  program = std::make_unique<Program>(link, dialogs, CommandLine{});
  TFDebug* debug = &program->FDebug();
  ASSERT_TRUE(openPort(sim->devicePath()));
  debug->show();
  auto* why = debug->findChild<QPushButton*>("BNoBoardWhy");
  ASSERT_NE(why, nullptr);
  EXPECT_FALSE(why->isVisible());
  ASSERT_TRUE(waitFor([&] { return why->isVisible(); }, 15000));
  EXPECT_EQ(why->text(), "Why?");

  // The event loop runs while the doctor listens.
  int ticks = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
  tick.start(20);
  QTest::mouseClick(why, Qt::LeftButton);
  DoctorDialog* d = doctorOf(debug);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->isVisible());
  EXPECT_TRUE(d->isModal()) << "the debug window waits for it";
  ASSERT_TRUE(waitFor([&] { return d->report().listened && !d->running(); }, 10000));
  // At 20 ms a tick, more than 50 ticks mean over a second in which the event loop kept running; a
  // doctor that blocked it would leave the count near zero.
  EXPECT_GT(ticks, 50) << "the window went on during the few seconds of listening";
  EXPECT_TRUE(link.port().isOpen()) << "the program's own port was listened to, not taken away";
  EXPECT_NE(d->findChild<QFrame*>("Finding_silent"), nullptr);
  auto* fix = d->findChild<QLineEdit*>("Fix_0");
  ASSERT_NE(fix, nullptr);
  EXPECT_TRUE(fix->isReadOnly());
  EXPECT_TRUE(fix->text().contains("vl-tool --doctor")) << fix->text().toStdString();

  // The board answers again: "Look again" says so.
  sim->options().silent = false;
  // The simulator lives in this process, so the changed option applies to the running board, and
  // the second look uses the same dialog and port.
  QTest::mouseClick(d->findChild<QPushButton*>("DoctorAgain"), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return !d->running() && d->report().works(); }, 10000));
  EXPECT_TRUE(d->findChild<QLabel*>("DoctorSummary")->text().startsWith("The line works"))
      << d->findChild<QLabel*>("DoctorSummary")->text().toStdString();
  // The frame of the earlier finding must be gone, not merely joined by the new summary.
  EXPECT_EQ(d->findChild<QFrame*>("Finding_silent"), nullptr);
  d->reject();
}

TEST_F(DoctorWindows, ThePortErrorBoxOffersWhyWhichNamesTheMissingDevice)
{
  program = std::make_unique<Program>(link, dialogs, CommandLine{});
  TFMain* main = &program->FMain();
  const QString missing = "/dev/serial/by-id/usb-Velkaro_Missing-if00-port0";
  auto* box = main->findChild<QComboBox*>("ComComboBox1");
  ASSERT_NE(box, nullptr);
  box->setEditText(missing); // typed, as a user does
  // The scripted answer stands in for the user pressing "Why?" in the error box that the next call
  // brings up.
  dialogs.answers = {MsgResult::Why};
  main->ComLed1Click();
  ASSERT_FALSE(dialogs.shown.isEmpty());
  EXPECT_EQ(dialogs.shown.last().caption, "Error");
  EXPECT_EQ(dialogs.shown.last().buttons, MsgButtons::OkWhy);
  DoctorDialog* d = doctorOf(main);
  ASSERT_NE(d, nullptr);
  // Waits for findings and not for listened, as the first test does, because a device that is
  // missing cannot be listened to.
  ASSERT_TRUE(waitFor([&] { return !d->running() && !d->report().findings.isEmpty(); }, 10000));
  EXPECT_EQ(d->report().findings.first().cause, "missing");
  EXPECT_NE(d->findChild<QFrame*>("Finding_missing"), nullptr);
  EXPECT_TRUE(d->windowTitle().contains(missing));
  d->reject();

  // OK alone opens nothing.
  dialogs.answers = {MsgResult::Ok};
  QApplication::processEvents();
  // The dialog closed above may still be a child of the window, so the count is compared with its
  // earlier value and not with zero.
  const int before = main->findChildren<DoctorDialog*>().size();
  main->ComLed1Click();
  // Lets a dialog that is opened through the event loop appear before the count is taken.
  QApplication::processEvents();
  EXPECT_EQ(main->findChildren<DoctorDialog*>().size(), before);
}

} // namespace
