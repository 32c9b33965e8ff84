// vl-tool --flash under the signals a script, a terminal or a logout sends,
// and the last block against the boot section: the real program on a real
// pty, the simulated bootloader on the other end. Every signal is sent once
// the program's own output shows the step it is meant to hit.
#include "HexFile.h"
#include "SimPump.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <signal.h>

namespace {

constexpr int kInterrupted = 130;

// The program as a separate process while this one runs the simulator.
struct Tool
{
  QProcess p;
  QString out, err;

  void start(const QStringList& args, const QString& configDir, const QString& program = VL_TOOL_PATH)
  {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", configDir);
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
      env.remove(v);
    p.setProcessEnvironment(env);
    p.start(program, args);
    ASSERT_TRUE(p.waitForStarted(5000));
  }
  void collect()
  {
    if (p.isReadable())
      out += QString::fromUtf8(p.readAllStandardOutput());
    err += QString::fromUtf8(p.readAllStandardError());
  }
  // Runs this process's event loop (the simulator answers from it) until
  // the condition holds or the program has ended.
  bool waitFor(const std::function<bool()>& done, int ms = 30000)
  {
    QDeadlineTimer deadline(ms);
    for (;;) {
      collect();
      if (done())
        return true;
      if (p.state() == QProcess::NotRunning || deadline.hasExpired())
        return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      p.waitForFinished(1);
    }
  }
  bool errContains(const QString& text)
  {
    return waitFor([&] { return err.contains(text); });
  }
  // The last progress figure the program printed, -1 before the first.
  int percent() const
  {
    static const QRegularExpression re("Transmitting data\\.\\.\\. (\\d+)%");
    int last = -1;
    for (auto it = re.globalMatch(err); it.hasNext();)
      last = it.next().captured(1).toInt();
    return last;
  }
  void signal(int sig) { ASSERT_EQ(::kill(pid_t(p.processId()), sig), 0); }
  // The exit status; -1 when the program died of a signal or did not end.
  int finish(int ms = 60000)
  {
    waitFor([] { return false; }, ms);
    if (p.state() != QProcess::NotRunning) {
      p.kill();
      p.waitForFinished(3000);
      return -1;
    }
    collect();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  }
  ~Tool()
  {
    if (p.state() != QProcess::NotRunning) {
      p.kill();
      p.waitForFinished(3000);
    }
  }
};

QByteArray pattern(int size)
{
  QByteArray b(size, 0);
  for (int i = 0; i < size; ++i)
    b[i] = char(i * 31 + (i >> 8) + 1);
  return b;
}

struct FlashSignals : ::testing::Test
{
  QTemporaryDir dir;
  Pty pty;
  std::unique_ptr<SimPump> sim;
  // 100 blocks of 128 bytes, each acknowledged 20 ms late: the write takes
  // two seconds or more, long enough to be hit in the middle.
  static constexpr int kBlock = 128;
  static constexpr int kBlocks = 100;
  const QByteArray data = pattern(kBlock * kBlocks);
  QString file;

  void SetUp() override
  {
    ASSERT_TRUE(dir.isValid());
    file = dir.filePath("fc_MEGA644.hex");
    ASSERT_TRUE(WriteHexFile(file, data));
    SimBootloaderOptions o;
    o.blockSize = kBlock;
    o.ackDelayMs = 20;
    sim = std::make_unique<SimPump>(pty, SimController::Mega644, o);
  }
  QStringList args() const { return {"--flash", file, "--port", pty.slavePath()}; }
  void start(Tool& t) { t.start(args(), dir.filePath("config")); }
  QByteArray flash(int from, int n) const { return sim->boot.flash().mid(from, n); }

  // The board holds exactly the first `blocks` blocks of the image and
  // erased flash behind them, and was not told to leave its bootloader.
  void expectStoppedAfter(int blocks)
  {
    EXPECT_GT(blocks, 0);
    EXPECT_LT(blocks, kBlocks);
    EXPECT_EQ(flash(0, blocks * kBlock), data.left(blocks * kBlock));
    EXPECT_EQ(flash(blocks * kBlock, SimBootloader::flashSize(SimController::Mega644) - blocks * kBlock),
              QByteArray(SimBootloader::flashSize(SimController::Mega644) - blocks * kBlock, char(0xFF)));
    EXPECT_FALSE(sim->boot.exited()) << "the half-written image was started";
    EXPECT_TRUE(sim->boot.inSession());
  }
  // The same command again recovers the board.
  void expectRecoveredByRunningAgain()
  {
    Tool again;
    start(again);
    EXPECT_EQ(again.finish(), 0) << again.out.toStdString() << again.err.toStdString();
    EXPECT_EQ(flash(0, data.size()), data);
    EXPECT_TRUE(sim->boot.exited());
  }
};

TEST_F(FlashSignals, AReaderThatClosesEarlyDoesNotEndTheUpdate)
{
  // The program's standard output (a line per progress event) into
  // `head -1`, which leaves after the first line; the shell exits with the
  // program's own status.
  Tool t;
  t.start({"-c", "\"$0\" \"$@\" | head -1; exit ${PIPESTATUS[0]}", VL_TOOL_PATH, "--flash", file, "--port",
           pty.slavePath(), "--json"},
          dir.filePath("config"), "/bin/bash");
  EXPECT_EQ(t.finish(), 0) << t.out.toStdString() << t.err.toStdString();
  EXPECT_TRUE(t.out.startsWith("{\"event\":\"progress\"")) << t.out.toStdString();
  EXPECT_EQ(t.out.count('\n'), 1) << t.out.toStdString();
  EXPECT_EQ(flash(0, data.size()), data);
  EXPECT_GT(sim->boot.blocksRead(), 0) << "verified";
  EXPECT_TRUE(sim->boot.exited());
}

struct StopCase
{
  const char* name;
  int first;  // sent once the write is under way
  int second; // sent once the program has answered the first; 0 for none
  const char* said;
};

struct FlashStops : FlashSignals, ::testing::WithParamInterface<StopCase>
{
};

TEST_P(FlashStops, StopAtABlockBoundaryAndSayWhatTheBoardHolds)
{
  const StopCase& c = GetParam();
  Tool t;
  start(t);
  ASSERT_TRUE(t.waitFor([&] { return t.percent() >= 20; })) << t.err.toStdString();
  t.signal(c.first);
  if (c.second) {
    ASSERT_TRUE(t.errContains("finishing the update, Ctrl-C again to stop after this block"))
        << t.err.toStdString();
    t.signal(c.second);
  }
  EXPECT_EQ(t.finish(), kInterrupted) << t.out.toStdString() << t.err.toStdString();
  const int written = sim->boot.blocksWritten();
  expectStoppedAfter(written);
  const QString line =
      QString("vl-tool: interrupted by %1: the board holds the first %2 of %3 blocks (%4 of "
              "%5 bytes) of fc_MEGA644.hex, the rest of its flash is erased; it stays in its "
              "bootloader. Run the same command again to recover it.\n")
          .arg(c.said)
          .arg(written)
          .arg(kBlocks)
          .arg(written * kBlock)
          .arg(data.size());
  EXPECT_TRUE(t.err.endsWith(line)) << t.err.toStdString();
  EXPECT_FALSE(t.err.contains("Update failed.")) << "a stop is no failure box";
  EXPECT_TRUE(t.err.contains("Update stopped on request: the board holds the first")) << t.err.toStdString();
  EXPECT_FALSE(t.err.contains("Reset...")) << "the bootloader was left";
  EXPECT_TRUE(t.out.isEmpty()) << t.out.toStdString();

  expectRecoveredByRunningAgain();
}

INSTANTIATE_TEST_SUITE_P(Signals, FlashStops,
                         ::testing::Values(StopCase{"Term", SIGTERM, 0, "SIGTERM"},
                                           StopCase{"Hangup", SIGHUP, 0, "SIGHUP"},
                                           StopCase{"CtrlCTwice", SIGINT, SIGINT, "SIGINT"},
                                           StopCase{"CtrlCThenTerm", SIGINT, SIGTERM, "SIGTERM"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlashSignals, OneCtrlCLetsTheUpdateFinishAndSaysSo)
{
  Tool t;
  start(t);
  ASSERT_TRUE(t.waitFor([&] { return t.percent() >= 20; })) << t.err.toStdString();
  t.signal(SIGINT);
  EXPECT_EQ(t.finish(), 0) << t.out.toStdString() << t.err.toStdString();
  EXPECT_TRUE(t.err.contains("\nSIGINT: finishing the update, Ctrl-C again to stop after this block\n"))
      << t.err.toStdString();
  EXPECT_TRUE(t.err.contains("\nSIGINT: the update was finished first: the board holds fc_MEGA644.hex, "
                             "written and checked, and runs it.\n"))
      << t.err.toStdString();
  EXPECT_FALSE(t.err.contains("vl-tool:")) << "no failure: " << t.err.toStdString();
  EXPECT_EQ(t.out, "Update finished.\n");
  EXPECT_EQ(flash(0, data.size()), data);
  EXPECT_GT(sim->boot.blocksRead(), 0);
  EXPECT_TRUE(sim->boot.exited());
}

TEST_F(FlashSignals, FinishedButUnverifiedAfterCtrlCIsNoSuccess)
{
  Tool t;
  t.start(args() << "--no-verify", dir.filePath("config"));
  ASSERT_TRUE(t.waitFor([&] { return t.percent() >= 20; })) << t.err.toStdString();
  t.signal(SIGINT);
  EXPECT_EQ(t.finish(), kInterrupted) << t.out.toStdString() << t.err.toStdString();
  EXPECT_TRUE(t.err.trimmed().split('\n').last().startsWith(
      "vl-tool: SIGINT: the update was finished first, but not verified (--no-verify)"))
      << t.err.toStdString();
  EXPECT_EQ(flash(0, data.size()), data);
}

// Before the erase nothing on the board has changed: the run ends at once,
// the board is sent back to its firmware, and no failure is reported.
TEST_F(FlashSignals, ASignalWhileConnectingEndsAtOnceAndLeavesTheBoardAlone)
{
  sim->boot.options().answersHandshake = false; // the handshake would go on for ten seconds
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    Tool t;
    start(t);
    ASSERT_TRUE(t.errContains("Connecting (ggf. Resetten).")) << t.err.toStdString();
    QDeadlineTimer quick(5000);
    t.signal(sig);
    EXPECT_EQ(t.finish(), kInterrupted) << t.out.toStdString() << t.err.toStdString();
    EXPECT_FALSE(quick.hasExpired()) << "it waited for the handshake to run out";
    EXPECT_TRUE(t.err.endsWith("the board was not changed: it keeps its firmware and has left its "
                               "bootloader.\n"))
        << t.err.toStdString();
    EXPECT_FALSE(t.err.contains("TIMEOUT!")) << t.err.toStdString();
    EXPECT_FALSE(t.err.contains("Update failed.")) << t.err.toStdString();
    EXPECT_EQ(sim->boot.erases(), 0);
  }
}

// The last block always goes out whole. Where the block size does not
// divide the limit + 1 the image may only be as long as the whole blocks
// that fit below the limit; one byte more and the last block would reach
// into the boot section. The limits are restated here on purpose.
struct LastBlockCase
{
  const char* name;
  SimController controller;
  const char* file;
  uint32_t limit; // largest image the controller takes
  int blockSize;
};

struct LastBlock : ::testing::TestWithParam<LastBlockCase>
{
  QTemporaryDir dir;
  Pty pty;
};

TEST_P(LastBlock, AtTheBoundItIsWrittenOneByteMoreIsRefusedBeforeTheErase)
{
  const LastBlockCase& c = GetParam();
  const uint32_t bound = (c.limit + 1) / uint32_t(c.blockSize) * uint32_t(c.blockSize);
  ASSERT_NE(bound, c.limit + 1) << "the block size must not divide the limit + 1";
  for (const uint32_t size : {bound, bound + 1}) {
    SCOPED_TRACE(size);
    SimBootloaderOptions o;
    o.blockSize = c.blockSize;
    SimPump sim(pty, c.controller, o);
    const QByteArray data = pattern(int(size));
    const QString file = dir.filePath(c.file);
    ASSERT_TRUE(WriteHexFile(file, data));
    Tool t;
    t.start({"--flash", file, "--port", pty.slavePath()}, dir.filePath("config"));
    const int rc = t.finish();
    if (size == bound) {
      EXPECT_EQ(rc, 0) << t.out.toStdString() << t.err.toStdString();
      EXPECT_EQ(sim.boot.flash().left(int(size)), data);
      const QByteArray boot = sim.boot.flash().mid(int(c.limit) + 1);
      EXPECT_EQ(boot, QByteArray(boot.size(), char(0xFF))) << "written past the limit";
      continue;
    }
    EXPECT_EQ(rc, 1) << t.out.toStdString();
    EXPECT_TRUE(t.err.contains(QString("ERROR: Programsize > %1 Bytes !!!").arg(c.limit + 1)))
        << t.err.toStdString();
    EXPECT_TRUE(t.err.contains("ERROR: Update failed.")) << t.err.toStdString();
    EXPECT_EQ(sim.boot.erases(), 0);
    EXPECT_EQ(sim.boot.blocksWritten(), 0);
    EXPECT_EQ(sim.boot.flash(), QByteArray(sim.boot.flash().size(), char(0xFF)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Controllers, LastBlock,
    ::testing::Values(LastBlockCase{"Mega644", SimController::Mega644, "fc_MEGA644.hex", 0xF7FF, 384},
                      LastBlockCase{"Mega168", SimController::Mega168, "esc_MEGA168.hex", 0x37FF, 384},
                      LastBlockCase{"Mega8", SimController::Mega8, "esc_MEGA8.hex", 0x1BFF, 384},
                      LastBlockCase{"Mega32", SimController::Mega32, "old_board.hex", 0x77FF, 448},
                      LastBlockCase{"Str91x", SimController::Str91x, "nav_STR9.hex", 0x3FFFF, 384}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
