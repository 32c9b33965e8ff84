// vl-tool --record-csv against the built-in simulator: the real program,
// started as a script starts it.
#include "common/Pty.h"
#include "sim/SimBoard.h"
#include "sim/SimBoardSet.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>

namespace {

struct Recorded
{
  QList<QByteArray> header;
  QList<QList<QByteArray>> samples;
  bool wellFormed = true;
  QString problem;
};

// Reads a recording and checks its shape: CR LF after every line, 34 fields
// everywhere (the index, 32 channels and the receive time), indices from 0
// on without a hole, times from 0 on that never go back.
Recorded readRecording(const QString& path)
{
  Recorded r;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    r.wellFormed = false;
    r.problem = "cannot open";
    return r;
  }
  const QByteArray all = f.readAll();
  if (!all.endsWith("\r\n")) {
    r.wellFormed = false;
    r.problem = "last line not ended";
  }
  QList<QByteArray> lines = all.split('\n');
  lines.removeLast();
  for (int i = 0; i < lines.size(); ++i) {
    QByteArray l = lines[i];
    if (!l.endsWith('\r')) {
      r.wellFormed = false;
      r.problem = QString("line %1 without CR").arg(i);
    }
    l.chop(1);
    const QList<QByteArray> fields = l.split(';');
    if (fields.size() != 34) {
      r.wellFormed = false;
      r.problem = QString("line %1 has %2 fields").arg(i).arg(fields.size());
    }
    if (i == 0) {
      r.header = fields;
      continue;
    }
    if (fields[0] != QByteArray::number(i - 1)) {
      r.wellFormed = false;
      r.problem = QString("line %1 has index %2").arg(i).arg(QString(fields[0]));
    }
    const qint64 t = fields.value(33).toLongLong();
    if ((i == 1 && t != 0) || (i > 1 && t < r.samples.last().value(33).toLongLong())) {
      r.wellFormed = false;
      r.problem = QString("line %1 has time %2").arg(i).arg(QString(fields.value(33)));
    }
    r.samples << fields;
  }
  return r;
}

struct RecordCsv : ::testing::Test
{
  QTemporaryDir dir;
  QProcess p;
  QByteArray out, err;

  void start(const QStringList& args)
  {
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(VL_TOOL_PATH, args);
    ASSERT_TRUE(p.waitForStarted(5000));
  }
  bool finish(int ms)
  {
    const bool done = p.waitForFinished(ms);
    out += p.readAllStandardOutput();
    err += p.readAllStandardError();
    return done;
  }
  bool waitForErr(const QByteArray& text, int ms)
  {
    QDeadlineTimer deadline(ms);
    while (!err.contains(text) && !deadline.hasExpired()) {
      p.waitForReadyRead(100);
      err += p.readAllStandardError();
    }
    return err.contains(text);
  }
};

TEST_F(RecordCsv, RecordsForTheGivenSecondsWithTheBoardsTitles)
{
  const QString path = dir.filePath("flight.csv");
  start({"--record-csv", path, "--seconds", "7", "--simulate"});
  ASSERT_TRUE(finish(30000)) << err.toStdString();
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
  const Recorded r = readRecording(path);
  ASSERT_TRUE(r.wellFormed) << r.problem.toStdString();
  ASSERT_EQ(r.header.size(), 34);
  EXPECT_EQ(r.header[0], QByteArray("\"Index\""));
  EXPECT_EQ(r.header[33], QByteArray("\"Time [ms]\""));
  // Ten samples a second: the receive times say so.
  const double perSample = r.samples.last()[33].toDouble() / double(r.samples.size() - 1);
  EXPECT_GT(perSample, 70) << perSample;
  EXPECT_LT(perSample, 130) << perSample;
  SimBoardSet names; // the same boards, only to read their names
  for (int i = 0; i < 32; ++i)
    EXPECT_EQ(QString::fromLatin1(r.header[1 + i]),
              "\"" + names.board(SimBoard::Navigation)->label(i).trimmed() + "\"")
        << i;
  // The stream starts with the first subscription, about 2.6 s in, and
  // brings ten samples a second.
  EXPECT_GE(r.samples.size(), 15);
  // The result on standard output, the progress on standard error.
  EXPECT_EQ(out, QByteArray::number(r.samples.size()) + " samples written to " + path.toLocal8Bit() + "\n");
  EXPECT_TRUE(err.contains("Recording to " + path.toLocal8Bit())) << err.toStdString();
  EXPECT_FALSE(err.contains("vl-tool:")) << err.toStdString();
  // Channel 5 of the simulated board swings around 500.
  for (const auto& s : r.samples) {
    const int v = s[6].toInt();
    EXPECT_TRUE(v >= 250 && v <= 750) << v;
  }
}

TEST_F(RecordCsv, CtrlCEndsTheRecordingWithTheFileComplete)
{
  const QString path = dir.filePath("interrupted.csv");
  start({"--record-csv", path, "--simulate"});
  ASSERT_TRUE(waitForErr("Recording to", 30000)) << err.toStdString();
  // Some samples after the header, then the interrupt. The recording grows
  // in the file the program holds open (first under a temporary name), read
  // here through the program's descriptors.
  const auto linesSoFar = [&] {
    qsizetype lines = 0;
    const QString fds = QString("/proc/%1/fd").arg(p.processId());
    for (const QFileInfo& f : QDir(fds).entryInfoList(QDir::Files | QDir::System)) {
      if (!f.symLinkTarget().startsWith(dir.path()))
        continue;
      QFile file(f.filePath());
      if (file.open(QIODevice::ReadOnly))
        lines = std::max(lines, file.readAll().count('\n'));
    }
    return lines;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return linesSoFar() >= 1 + 6; }, 30000)) << linesSoFar();
  ::kill(pid_t(p.processId()), SIGINT);
  ASSERT_TRUE(finish(10000)) << err.toStdString();
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
  const Recorded r = readRecording(path);
  ASSERT_TRUE(r.wellFormed) << r.problem.toStdString();
  EXPECT_GE(r.samples.size(), 5);
  EXPECT_TRUE(out.contains(QByteArray::number(r.samples.size()) + " samples written")) << out.toStdString();
}

// The names take the first seconds of a run; a short recording still gets
// its seconds of samples (ten a second from the board).
TEST_F(RecordCsv, SecondsCountFromTheFirstSample)
{
  const QString path = dir.filePath("short.csv");
  start({"--record-csv", path, "--seconds", "1.5", "--simulate"});
  ASSERT_TRUE(finish(30000)) << err.toStdString();
  EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
  const Recorded r = readRecording(path);
  ASSERT_TRUE(r.wellFormed) << r.problem.toStdString();
  EXPECT_GE(r.samples.size(), 10);
  EXPECT_LE(r.samples.size(), 40);
}

// Killed without a chance to close the file (SIGKILL, a crash): the file is
// there under its name and is a valid CSV of the samples so far.
TEST_F(RecordCsv, KilledTheFileHoldsTheSamplesSoFar)
{
  const QString path = dir.filePath("killed.csv");
  start({"--record-csv", path, "--simulate"});
  ASSERT_TRUE(waitForErr("Recording to", 30000)) << err.toStdString();
  Recorded r;
  QDeadlineTimer deadline(20000);
  while (!deadline.hasExpired()) {
    r = readRecording(path);
    if (r.wellFormed && r.samples.size() >= 5)
      break;
    p.waitForFinished(50);
  }
  ASSERT_GE(r.samples.size(), 5) << "on disk while it runs: " << r.problem.toStdString();
  ::kill(pid_t(p.processId()), SIGKILL);
  ASSERT_TRUE(finish(10000));
  const Recorded after = readRecording(path);
  ASSERT_TRUE(after.wellFormed) << after.problem.toStdString();
  EXPECT_GE(after.samples.size(), r.samples.size());
  EXPECT_EQ(after.header.value(0), QByteArray("\"Index\""));
}

// Until the recording's header and first samples are on the disk it is
// FILE.part: an older file of that name is not touched before.
TEST_F(RecordCsv, AnOlderFileStaysUntilTheFirstLinesAreWritten)
{
  const QString path = dir.filePath("older.csv");
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\"Index\";\"older\"\r\n0;1\r\n");
  }
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("VL_SIM_OPTIONS", "--silent"); // no sample ever comes
  p.setProcessEnvironment(env);
  start({"--record-csv", path, "--simulate"});
  QDeadlineTimer deadline(20000);
  while (!QFile::exists(path + ".part") && !deadline.hasExpired())
    p.waitForFinished(20);
  ASSERT_TRUE(QFile::exists(path + ".part")) << "the recording is under way";
  ::kill(pid_t(p.processId()), SIGKILL);
  ASSERT_TRUE(finish(10000));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("\"Index\";\"older\"\r\n0;1\r\n"));
}

// The terminal or the ssh session closed (SIGHUP), or a service manager
// stopping it (SIGTERM): the recording ends as with Ctrl-C.
struct RecordCsvSignal : RecordCsv, ::testing::WithParamInterface<int>
{
};

TEST_P(RecordCsvSignal, EndsTheRecordingWithTheFileCompleteAndExit0)
{
  const QString path = dir.filePath("signalled.csv");
  start({"--record-csv", path, "--simulate"});
  ASSERT_TRUE(waitForErr("Recording to", 30000)) << err.toStdString();
  ::kill(pid_t(p.processId()), GetParam());
  ASSERT_TRUE(finish(10000)) << err.toStdString();
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
  const Recorded r = readRecording(path);
  ASSERT_TRUE(r.wellFormed) << r.problem.toStdString();
  EXPECT_GE(r.samples.size(), 1);
  EXPECT_TRUE(out.contains(QByteArray::number(r.samples.size()) + " samples written")) << out.toStdString();
  EXPECT_FALSE(QFile::exists(path + ".part"));
}

INSTANTIATE_TEST_SUITE_P(Signals, RecordCsvSignal, ::testing::Values(SIGHUP, SIGTERM), [](const auto& info) {
  return std::string(info.param == SIGHUP ? "Hangup" : "Terminate");
});

TEST_F(RecordCsv, RefusesWhatItCannotDo)
{
  start({"--record-csv", dir.filePath("x.csv"), "--seconds", "0", "--simulate"});
  ASSERT_TRUE(finish(10000));
  EXPECT_EQ(p.exitCode(), 2);
  EXPECT_TRUE(err.contains("--seconds")) << err.toStdString();

  err.clear();
  start({"--seconds", "3"});
  ASSERT_TRUE(finish(10000));
  EXPECT_EQ(p.exitCode(), 2);

  err.clear();
  const QString nowhere = dir.filePath("no/such/folder/x.csv");
  start({"--record-csv", nowhere, "--seconds", "1", "--simulate"});
  ASSERT_TRUE(finish(10000));
  EXPECT_EQ(p.exitCode(), 1);
  EXPECT_TRUE(err.contains(nowhere.toLocal8Bit())) << err.toStdString();

  // A board that never answers: nothing to write, and no file.
  err.clear();
  const QString silent = dir.filePath("silent.csv");
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("VL_SIM_OPTIONS", "--silent");
  p.setProcessEnvironment(env);
  start({"--record-csv", silent, "--seconds", "2", "--simulate"});
  ASSERT_TRUE(finish(30000));
  EXPECT_EQ(p.exitCode(), 1);
  EXPECT_TRUE(err.trimmed().split('\n').last().startsWith("vl-tool: no debug data")) << err.toStdString();
  EXPECT_FALSE(QFile::exists(silent));
}

} // namespace

// The line going away under a running recording (an unplugged adapter; here
// the other end of the pty hangs up): exit 1, naming the closed port and why.
TEST_F(RecordCsv, AnUnpluggedLineEndsTheRunNamingTheReason)
{
  Pty pty;
  // The program must not inherit the master: its own copy would keep the line up.
  ::fcntl(pty.masterFd(), F_SETFD, FD_CLOEXEC);
  start({"--record-csv", dir.filePath("lost.csv"), "--port", pty.slavePath()});
  // The program is polling: its first request arrives.
  ASSERT_FALSE(pty.read(1, 10000).isEmpty());
  pty.closeMaster();
  ASSERT_TRUE(finish(10000)) << err.toStdString();
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 1);
  const int at = err.indexOf("the port was closed: ");
  ASSERT_GE(at, 0) << err.toStdString();
  EXPECT_FALSE(err.mid(at + 21).split('\n').value(0).split(';').value(0).trimmed().isEmpty())
      << "a reason follows: " << err.toStdString();
  // No window, so no LED to click.
  EXPECT_FALSE(err.contains("LED")) << err.toStdString();
  EXPECT_TRUE(err.contains("Connection lost: ")) << err.toStdString();
  EXPECT_FALSE(QFile::exists(dir.filePath("lost.csv")));
}
