// vl-tool --read-params / --write-params as a script runs them: the real
// program against the simulated flight controller on a pty.
#include "app/CommandLine.h"
#include "core/Waiter.h"
#include "params/ParameterFile.h"
#include "sim/SimBoardSet.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct HeadlessParams : ::testing::Test
{
  QTemporaryDir home;
  SimBoardSet sim{[] {
    SimOptions o;
    o.topology = SimOptions::Topology::FlightControllerOnly;
    return o;
  }()};
  Waiter waiter;

  void SetUp() override { ASSERT_TRUE(sim.start()) << sim.errorText().toStdString(); }

  struct Run
  {
    int exitCode = -1;
    QString out, err;
  };
  // Runs the program while this process keeps the simulator answering.
  Run run(const QStringList& args, const QString& simOptions = {})
  {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    env.insert("XDG_CACHE_HOME", home.path() + "/cache");
    env.remove("DISPLAY"); // needs none
    env.insert("QT_QPA_PLATFORM", "none-such");
    if (!simOptions.isEmpty())
      env.insert("VL_SIM_OPTIONS", simOptions);
    p.setProcessEnvironment(env);
    p.start(VL_TOOL_PATH, args);
    EXPECT_TRUE(p.waitForStarted(5000));
    waiter.WaitUntil([&] { return p.state() == QProcess::NotRunning; }, 30000);
    Run r;
    r.exitCode =
        p.state() == QProcess::NotRunning && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
  }
  SimBoard& fc() { return *sim.board(SimBoard::FlightController); }
};

TEST_F(HeadlessParams, ReadThenWriteRoundTripsThroughAFile)
{
  QByteArray bank3 = fc().parameterSet(3);
  bank3[79] = 0x55;
  fc().setParameterSet(3, bank3);
  QByteArray bank2 = fc().parameterSet(2);
  bank2[30] = 9;
  bank2[82] = char(0xAA);
  fc().setParameterSet(2, bank2);

  const QString file = home.filePath("bank3.vlp");
  const Run read = run({"--port", sim.devicePath(), "--read-params", "3", file});
  ASSERT_EQ(read.exitCode, 0) << read.err.toStdString();
  EXPECT_TRUE(read.err.isEmpty()) << read.err.toStdString();
  // The file is the window's save of that set.
  ParameterSet fromFile;
  ASSERT_TRUE(LoadParameterFile(file, fromFile).ok());
  ParameterSet expectedFile;
  expectedFile.assign(reinterpret_cast<const uint8_t*>(bank3.constData()), ParameterSet::kSize);
  for (int i : {0, 1, 30, 79, 80, 81, 82})
    expectedFile[i] = 0;
  EXPECT_EQ(fromFile, expectedFile);

  const Run write = run({"--port", sim.devicePath(), "--write-params", file, "2"});
  ASSERT_EQ(write.exitCode, 0) << write.err.toStdString();
  EXPECT_TRUE(write.out.contains("read back unchanged")) << write.out.toStdString();
  QByteArray expected = bank3;
  expected[0] = 2;
  expected[30] = 9;                          // no key: bank 2's own
  expected.replace(79, 4, bank2.mid(79, 4)); // the board's own bytes of bank 2
  EXPECT_EQ(fc().parameterSet(2), expected);
}

TEST_F(HeadlessParams, RefusalsAndFailuresExitNonZeroWithAReason)
{
  const QString file = home.filePath("any.vlp");
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("[Setup]\r\nName=Any\r\nIniVersion=1\r\n");
  f.close();
  const QByteArray before = fc().parameterSet(1);

  const Run zero = run({"--port", sim.devicePath(), "--write-params", file, "0"});
  EXPECT_EQ(zero.exitCode, 1);
  EXPECT_TRUE(
      zero.err.contains("Der Default-Parametersatz [0] kann nur gelesen und nicht geschrieben werden!"))
      << zero.err.toStdString();

  QFile newer(home.filePath("newer.vlp"));
  ASSERT_TRUE(newer.open(QIODevice::WriteOnly));
  newer.write("[Setup]\r\nIniVersion=2\r\n");
  newer.close();
  const Run incompatible = run({"--port", sim.devicePath(), "--write-params", newer.fileName(), "1"});
  EXPECT_EQ(incompatible.exitCode, 1);
  EXPECT_TRUE(incompatible.err.contains("Parameterfile incompatible !")) << incompatible.err.toStdString();

  const Run missing = run({"--port", sim.devicePath(), "--write-params", home.filePath("none.vlp"), "1"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_TRUE(missing.err.contains("none.vlp")) << missing.err.toStdString();
  EXPECT_EQ(fc().parameterSet(1), before) << "nothing was written";

  sim.options().parameterRevision = 74;
  const Run old = run({"--port", sim.devicePath(), "--read-params", "1", home.filePath("old.vlp")});
  EXPECT_EQ(old.exitCode, 1);
  EXPECT_TRUE(old.err.contains("Pilotra is NOT compatible")) << old.err.toStdString();
  EXPECT_FALSE(QFile::exists(home.filePath("old.vlp")));

  sim.options().parameterRevision = 75;
  sim.options().parameterSilent = true;
  const Run silent = run({"--port", sim.devicePath(), "--read-params", "1", home.filePath("silent.vlp")});
  EXPECT_EQ(silent.exitCode, 1);
  EXPECT_TRUE(silent.err.contains("No data received from Pilotra")) << silent.err.toStdString();
}

TEST_F(HeadlessParams, ReadBackThatDiffersNamesTheOffsets)
{
  const QString file = home.filePath("b.vlp");
  ASSERT_EQ(run({"--port", sim.devicePath(), "--read-params", "1", file}).exitCode, 0);
  sim.options().parameterStoreFault = 24;
  const Run r = run({"--port", sim.devicePath(), "--write-params", file, "1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.contains("differs at offsets 24 (sent ")) << r.err.toStdString();
}

TEST_F(HeadlessParams, WorksWithTheBuiltInSimulator)
{
  const QString file = home.filePath("sim.vlp");
  const Run read = run({"--simulate", "--read-params", "4", file}, "--topology fc");
  ASSERT_EQ(read.exitCode, 0) << read.err.toStdString();
  const Run write = run({"--simulate", "--write-params", file, "5"}, "--topology fc");
  EXPECT_EQ(write.exitCode, 0) << write.err.toStdString();
}

TEST(HeadlessParamsCommandLine, BanksAndFilesAreChecked)
{
  const CommandLine ok = CommandLine::parse({"--read-params", "3", "a.vlp"});
  EXPECT_TRUE(ok.error.isEmpty());
  EXPECT_EQ(ok.readParamsBank, 3);
  EXPECT_EQ(ok.readParamsFile, "a.vlp");
  const CommandLine w = CommandLine::parse({"--write-params", "b.vlp", "2", "--port", "/dev/pts/3"});
  EXPECT_EQ(w.writeParamsBank, 2);
  EXPECT_EQ(w.writeParamsFile, "b.vlp");
  for (const QStringList& bad :
       {QStringList{"--read-params", "6", "a.vlp"}, QStringList{"--read-params", "x", "a"},
        QStringList{"--read-params", "3"}, QStringList{"--write-params", "a.vlp"},
        QStringList{"--read-params", "1", "a", "--write-params", "b", "2"}})
    EXPECT_FALSE(CommandLine::parse(bad).error.isEmpty()) << bad.join(' ').toStdString();
}

} // namespace
