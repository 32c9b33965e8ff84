// vl-tool --read-params / --write-params under Ctrl-C, kill and a closed
// terminal: the real program against the simulated flight controller on a
// pty. Each signal is sent the moment the board receives the request it is
// meant to hit.
#include "common/ToolProcess.h"
#include "sim/SimBoardSet.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <signal.h>

namespace {

constexpr int kInterrupted = 130;

struct ParamSignals : ::testing::Test
{
  QTemporaryDir home;
  SimBoardSet sim{[] {
    SimOptions o;
    o.topology = SimOptions::Topology::FlightControllerOnly;
    return o;
  }()};
  ToolProcess tool{home.path()};
  QByteArray wire; // what the board received, to find the requests in
  // Called once with the request letter ('q' read, 's' write) the first
  // time the board receives it.
  std::function<void(char)> onRequest;
  QString seen;

  void SetUp() override
  {
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(sim.start()) << sim.errorText().toStdString();
    QObject::connect(&sim, &SimBoardSet::received, [this](const QByteArray& bytes) {
      wire += bytes;
      for (char c : {'q', 's'})
        if (!seen.contains(QChar(c)) && wire.contains(QByteArray("#b") + c)) {
          seen += QChar(c);
          if (onRequest)
            onRequest(c);
        }
    });
  }
  void start(const QStringList& args) { tool.start(QStringList{"--port", sim.devicePath()} + args); }

  SimBoard& fc() { return *sim.board(SimBoard::FlightController); }
  QString backups() const { return home.path() + "/data/Velkaro/VL-Tool/Backups"; }
  QString file()
  {
    const QString path = home.filePath("new.vlp");
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Setup]\r\nName=Signalled\r\nIniVersion=1\r\n");
    return path;
  }
};

struct ParamStopWhileReading : ParamSignals, ::testing::WithParamInterface<int>
{
};

// Nothing has gone to the board yet: the run ends at once and says so.
TEST_P(ParamStopWhileReading, EndsAtOnceAndWritesNothing)
{
  const int sig = GetParam();
  const QString name = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
  sim.options().parameterSilent = true; // the read would go on for three seconds
  const QByteArray before = fc().parameterSet(2);
  onRequest = [&](char c) {
    if (c == 'q')
      tool.signal(sig);
  };
  const QString vlp = file();
  start({"--write-params", vlp, "2"});
  QDeadlineTimer quick(2500);
  EXPECT_EQ(tool.finish(), kInterrupted) << tool.err.toStdString();
  EXPECT_FALSE(quick.hasExpired()) << "it waited for the read to run out";
  EXPECT_TRUE(tool.err.endsWith("vl-tool: interrupted by " + name +
                                ": nothing was written; parameter set 2 on the board is unchanged.\n"))
      << tool.err.toStdString();
  EXPECT_FALSE(tool.err.contains("no parameter set")) << tool.err.toStdString();
  EXPECT_FALSE(seen.contains('s'));
  EXPECT_EQ(fc().parameterSet(2), before);
  EXPECT_TRUE(QDir(backups()).entryList(QDir::Files).isEmpty());

  // Reading into a file: nothing is saved.
  const QString saved = home.filePath("saved.vlp");
  seen.clear();
  wire.clear();
  tool.err.clear();
  start({"--read-params", "2", saved});
  EXPECT_EQ(tool.finish(), kInterrupted) << tool.err.toStdString();
  EXPECT_TRUE(
      tool.err.endsWith("vl-tool: interrupted by " + name + ": nothing was saved; the board is unchanged.\n"))
      << tool.err.toStdString();
  EXPECT_FALSE(QFile::exists(saved));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, ParamStopWhileReading, ::testing::Values(SIGINT, SIGTERM, SIGHUP), [](const auto& info) {
      return std::string(info.param == SIGINT ? "Interrupt" : info.param == SIGTERM ? "Term" : "Hangup");
    });

// Once the set has gone out, the board has it or not: the run waits for the
// confirmation and the read-back, which is the only way to know.
TEST_F(ParamSignals, ASignalAfterTheSetWentOutLetsTheWriteFinish)
{
  onRequest = [&](char c) {
    if (c == 's')
      tool.signal(SIGTERM);
  };
  const QString vlp = file();
  start({"--write-params", vlp, "2"});
  EXPECT_EQ(tool.finish(), 0) << tool.out.toStdString() << tool.err.toStdString();
  // Progress, not failures: no "vl-tool:" line, and the run succeeded.
  EXPECT_TRUE(tool.err.contains("SIGTERM: finishing the write of parameter set 2 (a few seconds), Ctrl-C "
                                "again to stop now\n"))
      << tool.err.toStdString();
  EXPECT_TRUE(tool.err.endsWith("\nSIGTERM: the write was finished first.\n")) << tool.err.toStdString();
  EXPECT_FALSE(tool.err.contains("vl-tool:")) << tool.err.toStdString();
  EXPECT_TRUE(tool.out.contains("read back unchanged")) << tool.out.toStdString();
  EXPECT_EQ(fc().parameterSet(2).mid(83, 9), "Signalled");
}

TEST_F(ParamSignals, ASecondSignalStopsTheWaitAndSaysTheBoardMayHoldEither)
{
  const QByteArray before = fc().parameterSet(2);
  onRequest = [&](char c) {
    if (c != 's')
      return;
    // This board never confirms: the run would wait two seconds for it.
    sim.options().parameterSilent = true;
    tool.signal(SIGTERM);
  };
  const QString vlp = file();
  start({"--write-params", vlp, "2"});
  ASSERT_TRUE(tool.waitFor([&] { return tool.err.contains("Ctrl-C again to stop now"); }))
      << tool.err.toStdString();
  tool.signal(SIGINT);
  EXPECT_EQ(tool.finish(), kInterrupted) << tool.err.toStdString();
  EXPECT_TRUE(
      tool.err.endsWith("vl-tool: interrupted by SIGINT after the set was sent: parameter set 2 on the board "
                        "is either the one from " +
                        vlp +
                        " or the one it had (saved in the backup above). Run the same command again to be "
                        "sure which.\n"))
      << tool.err.toStdString();
  EXPECT_FALSE(tool.err.contains("did not confirm")) << tool.err.toStdString();
  EXPECT_EQ(QDir(backups()).entryList(QDir::Files).size(), 1);
  EXPECT_EQ(fc().parameterSet(2), before);
}

} // namespace
