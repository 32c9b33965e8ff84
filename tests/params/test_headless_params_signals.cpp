// vl-tool --read-params / --write-params under Ctrl-C, kill and a closed
// terminal: the real program against the simulated flight controller on a
// pty. Each signal is sent the moment the board receives the request it is
// meant to hit.
#include "sim/SimBoardSet.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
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
  QProcess p;
  QString out, err;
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
  void TearDown() override
  {
    if (p.state() != QProcess::NotRunning) {
      p.kill();
      p.waitForFinished(3000);
    }
  }

  void start(const QStringList& args)
  {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    env.insert("XDG_CACHE_HOME", home.path() + "/cache");
    env.insert("XDG_DATA_HOME", home.path() + "/data");
    env.remove("DISPLAY");
    env.insert("QT_QPA_PLATFORM", "none-such");
    p.setProcessEnvironment(env);
    p.start(VL_TOOL_PATH, QStringList{"--port", sim.devicePath()} + args);
    ASSERT_TRUE(p.waitForStarted(5000));
  }
  bool waitFor(const std::function<bool()>& done, int ms = 30000)
  {
    QDeadlineTimer deadline(ms);
    for (;;) {
      out += QString::fromUtf8(p.readAllStandardOutput());
      err += QString::fromUtf8(p.readAllStandardError());
      if (done())
        return true;
      if (p.state() == QProcess::NotRunning || deadline.hasExpired())
        return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      p.waitForFinished(1);
    }
  }
  int finish()
  {
    waitFor([] { return false; });
    return p.state() == QProcess::NotRunning && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  }
  void signal(int sig) { ASSERT_EQ(::kill(pid_t(p.processId()), sig), 0); }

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
      signal(sig);
  };
  const QString vlp = file();
  start({"--write-params", vlp, "2"});
  QDeadlineTimer quick(2500);
  EXPECT_EQ(finish(), kInterrupted) << err.toStdString();
  EXPECT_FALSE(quick.hasExpired()) << "it waited for the read to run out";
  EXPECT_TRUE(err.endsWith("vl-tool: interrupted by " + name +
                           ": nothing was written; parameter set 2 on the board is unchanged.\n"))
      << err.toStdString();
  EXPECT_FALSE(err.contains("no parameter set")) << err.toStdString();
  EXPECT_FALSE(seen.contains('s'));
  EXPECT_EQ(fc().parameterSet(2), before);
  EXPECT_TRUE(QDir(backups()).entryList(QDir::Files).isEmpty());

  // Reading into a file: nothing is saved.
  const QString saved = home.filePath("saved.vlp");
  seen.clear();
  wire.clear();
  err.clear();
  start({"--read-params", "2", saved});
  EXPECT_EQ(finish(), kInterrupted) << err.toStdString();
  EXPECT_TRUE(
      err.endsWith("vl-tool: interrupted by " + name + ": nothing was saved; the board is unchanged.\n"))
      << err.toStdString();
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
      signal(SIGTERM);
  };
  const QString vlp = file();
  start({"--write-params", vlp, "2"});
  EXPECT_EQ(finish(), 0) << out.toStdString() << err.toStdString();
  // Progress, not failures: no "vl-tool:" line, and the run succeeded.
  EXPECT_TRUE(err.contains("SIGTERM: finishing the write of parameter set 2 (a few seconds), Ctrl-C "
                           "again to stop now\n"))
      << err.toStdString();
  EXPECT_TRUE(err.endsWith("\nSIGTERM: the write was finished first.\n")) << err.toStdString();
  EXPECT_FALSE(err.contains("vl-tool:")) << err.toStdString();
  EXPECT_TRUE(out.contains("read back unchanged")) << out.toStdString();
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
    signal(SIGTERM);
  };
  const QString vlp = file();
  start({"--write-params", vlp, "2"});
  ASSERT_TRUE(waitFor([&] { return err.contains("Ctrl-C again to stop now"); })) << err.toStdString();
  signal(SIGINT);
  EXPECT_EQ(finish(), kInterrupted) << err.toStdString();
  EXPECT_TRUE(
      err.endsWith("vl-tool: interrupted by SIGINT after the set was sent: parameter set 2 on the board "
                   "is either the one from " +
                   vlp +
                   " or the one it had (saved in the backup above). Run the same command again to be "
                   "sure which.\n"))
      << err.toStdString();
  EXPECT_FALSE(err.contains("did not confirm")) << err.toStdString();
  EXPECT_EQ(QDir(backups()).entryList(QDir::Files).size(), 1);
  EXPECT_EQ(fc().parameterSet(2), before);
}

} // namespace
