// The stop signals: the service that turns them into a Qt signal, and the
// program with windows when the user logs out (SIGTERM, SIGHUP) or presses
// Ctrl-C where it was started.
#include "MainWindowFixture.h"
#include "common/Pty.h"
#include "core/SignalNotifier.h"
#include "firmware/Bootloader.h"
#include "flash/HexFile.h"
#include "flash/SimPump.h"
#include "sim/SimBoardSet.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

namespace {

// --- The service ---

TEST(SignalNotifier, EachSignalArrivesAsAQtSignalInTheEventLoop)
{
  Waiter waiter;
  SignalNotifier n;
  ASSERT_TRUE(n.isActive()) << n.errorText().toStdString();
  QList<int> got;
  // The slot appends before it checks, so the count passed along has to be a running total: 1 with
  // SIGINT, 2 with SIGTERM, 3 with SIGHUP.
  QObject::connect(&n, &SignalNotifier::received, [&](int sig, int count) {
    got << sig;
    EXPECT_EQ(count, got.size());
  });
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    ASSERT_EQ(::raise(sig), 0); // the process goes on: the handler only notes it
  // raise() returns only after the handler has run in this thread, and no event loop has turned
  // since, so anything in the list here would have been emitted from inside the handler.
  EXPECT_TRUE(got.isEmpty()) << "delivered from the event loop, not from the handler";
  EXPECT_TRUE(waiter.WaitUntil([&] { return got.size() == 3; }, 5000));
  // The order is that of raising, not of signal numbers: sorted by number, SIGHUP (1) would come
  // first.
  EXPECT_EQ(got, (QList<int>{SIGINT, SIGTERM, SIGHUP}));
  EXPECT_EQ(n.count(), 3);
  EXPECT_EQ(n.lastSignal(), SIGHUP);
  EXPECT_EQ(SignalNotifier::Name(SIGHUP), "SIGHUP");
}

// The notifier is built only for its effect on the process. Under the default action of SIGPIPE
// the write below would end the whole test run instead of returning -1.
TEST(SignalNotifier, AWriteToAClosedPipeFailsInsteadOfEndingTheProcess)
{
  SignalNotifier n;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  errno = 0;
  EXPECT_EQ(::write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(fds[1]);
}

TEST(SignalNotifier, AHangupIgnoredAtStartStaysIgnoredAndTheOldHandlersComeBack)
{
  struct sigaction ign = {}, old = {}, now = {};
  ign.sa_handler = SIG_IGN;
  // Has to happen before the notifier is built, which finds the signal already ignored. The former
  // action is kept in old and put back at the end, so later tests in this process don't inherit an
  // ignored SIGHUP.
  ASSERT_EQ(::sigaction(SIGHUP, &ign, &old), 0); // as nohup starts a program
  {
    // The inner block bounds the notifier's life: its destructor has run by the time SIGTERM is
    // looked at again below. A sigaction() call with a null new action only reads the current one.
    SignalNotifier n;
    ::sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    ::sigaction(SIGTERM, nullptr, &now);
    EXPECT_NE(now.sa_handler, SIG_DFL);
  }
  ::sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  ::sigaction(SIGHUP, &old, nullptr);
}

// --- The program with windows, as main() wires it ---

struct WindowSignals : MainWindowTest
{
  Pty pty;
  QString terminal;
};

// The update stops at a block boundary, the terminal says what the board
// holds, and the window closes as the user would close it.
TEST_F(WindowSignals, LogoutDuringAnUpdateStopsAtABlockWritesTheSettingsAndClosesThePort)
{
  store("ComPort1_Port", pty.slavePath());
  RunningMain m(waiter, dialogs);
  // Declared after the window, so destroyed before it: no signal can be passed on to a program
  // object that is already gone.
  SignalNotifier stopSignals;
  QObject::connect(&stopSignals, &SignalNotifier::received,
                   [&m](int signal, int) { m.program.StopForSignal(signal); });
  bool closed = false;
  QObject::connect(&m.w, &TFMain::formClosed, [&] { closed = true; });
  QObject::connect(&m.link, &ComLink::terminalText, [this](const QString& t, TermColour) { terminal += t; });
  ASSERT_TRUE(m.start());

  SimBootloaderOptions o;
  o.blockSize = 128;
  o.ackDelayMs = 10;
  SimPump board(pty, SimController::Mega644, o);
  const int blocks = 100;
  QByteArray data(128 * blocks, 0);
  // The step 7 is odd, so the pattern repeats only after 256 bytes, which is two blocks.
  // Neighbouring blocks therefore differ (byte 0 is 3, byte 128 is 131), and a block written in
  // its neighbour's place would show in the comparison.
  for (int i = 0; i < data.size(); ++i)
    data[i] = char(i * 7 + 3);
  const QString hex = config.filePath("fc_MEGA644.hex");
  ASSERT_TRUE(WriteHexFile(hex, data));
  bool sent = false;
  QObject::connect(m.w.bootloader(), &Bootloader::progressChanged, [&](Bootloader::Phase p, int percent) {
    // Progress can be reported again before the update has stopped; the flag keeps it to one
    // signal. At 20 percent some blocks are written and most are still to come.
    if (!sent && p == Bootloader::Phase::Writing && percent >= 20) {
      sent = true;
      ::raise(SIGTERM);
    }
  });
  m.w.MRUManager1Click(hex);
  // Checked straight after the click, so the update, and the signal raised from its progress, must
  // have run within that call.
  ASSERT_TRUE(sent);
  EXPECT_TRUE(waiter.WaitUntil([&] { return closed; }, 10000));

  const int written = board.boot.blocksWritten();
  EXPECT_GT(written, 0);
  EXPECT_LT(written, blocks);
  EXPECT_EQ(board.boot.flash().left(written * 128), data.left(written * 128));
  // With 25 blocks written, for example, the first 3200 bytes must equal the image and bytes 3200
  // to 4223 must still be erased. A block begun after the stop would show up here.
  EXPECT_EQ(board.boot.flash().mid(written * 128, 1024), QByteArray(1024, char(0xFF)));
  EXPECT_FALSE(board.boot.exited()) << "the half-written image was started";
  EXPECT_TRUE(
      terminal.contains(QString("Update stopped on request: the board holds the first %1 of %2 blocks "
                                "(%3 of %4 bytes) of fc_MEGA644.hex, the rest of its flash is erased; it "
                                "stays in its bootloader. Start the same update again to recover it.")
                            .arg(written)
                            .arg(blocks)
                            .arg(written * 128)
                            .arg(data.size())))
      << terminal.toStdString();
  EXPECT_TRUE(dialogs.shown.isEmpty()) << "no box waits at a logout";
  EXPECT_FALSE(m.link.port().isOpen());
  EXPECT_EQ(m.program.endedBySignal(), SIGTERM);
  EXPECT_TRUE(stored("Window_Left").isValid());
  EXPECT_EQ(stored("ComPort1_Port").toString(), pty.slavePath());
}

// The real program with its windows on the simulator: a signal while it
// polls the board ends it with the interrupted status, its settings written.
struct ToolWindow : ::testing::TestWithParam<int>
{
};

TEST_P(ToolWindow, ASignalClosesTheWindowsWithTheirSettingsWritten)
{
  const int sig = GetParam();
  QTemporaryDir home;
  SimBoardSet sim;
  ASSERT_TRUE(sim.start()) << sim.errorText().toStdString();
  // Collected over all deliveries, because a poll may arrive split into several pieces.
  QByteArray wire;
  QObject::connect(&sim, &SimBoardSet::received, [&](const QByteArray& b) { wire += b; });
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Points the child at a throwaway directory, so the user's own settings stay untouched and the
  // file read at the end can only come from this run.
  env.insert("XDG_CONFIG_HOME", home.path() + "/config");
  env.insert("XDG_CACHE_HOME", home.path() + "/cache");
  p.setProcessEnvironment(env);
  p.start(VL_TOOL_PATH, {"--port", sim.devicePath()});
  ASSERT_TRUE(p.waitForStarted(5000));
  Waiter waiter;
  // The debug window polls the board once the windows are up.
  static const QRegularExpression poll("#.g");
  ASSERT_TRUE(waiter.WaitUntil([&] { return QString::fromLatin1(wire).contains(poll); }, 30000))
      << p.readAllStandardError().toStdString();
  ASSERT_EQ(::kill(pid_t(p.processId()), sig), 0);
  // Waits by turning the event loop rather than blocking in waitForFinished(), so this process
  // goes on handling its events while the child closes.
  EXPECT_TRUE(waiter.WaitUntil([&] { return p.state() == QProcess::NotRunning; }, 15000));
  const QString err = QString::fromUtf8(p.readAllStandardError());
  // An ASSERT, because the exit code compared next means nothing if the process was killed by the
  // signal.
  ASSERT_EQ(p.exitStatus(), QProcess::NormalExit) << "died of the signal";
  EXPECT_EQ(p.exitCode(), SignalNotifier::kInterruptedExit) << err.toStdString();
  EXPECT_TRUE(err.contains(SignalNotifier::Name(sig) +
                           ": closing; the settings are written and the port is closed\n"))
      << err.toStdString();
  QSettings written(home.path() + "/config/Velkaro/VL-Tool.conf", QSettings::IniFormat);
  EXPECT_TRUE(written.value("Setup/ComPort1_BaudRate").isValid());
  EXPECT_TRUE(written.value("Setup/Window_Left").isValid());
}

// The generator names each case after its signal, so a failure reads SIGTERM instead of an index.
INSTANTIATE_TEST_SUITE_P(Signals, ToolWindow, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const auto& info) { return SignalNotifier::Name(info.param).toStdString(); });

} // namespace
