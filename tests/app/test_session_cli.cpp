// --record and --replay on the real vl-tool binary, started as a user or a
// script starts it.
#include "app/CommandLine.h"
#include "common/Pty.h"
#include "link/SessionFile.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <csignal>
#include <gtest/gtest.h>

namespace {

struct ToolRun
{
  QTemporaryDir home;
  QProcess p;
  QByteArray err;
  QByteArray out;

  void start(const QStringList& args)
  {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    env.insert("XDG_CACHE_HOME", home.path() + "/cache");
    p.setProcessEnvironment(env);
    p.start(VL_TOOL_PATH, args);
    ASSERT_TRUE(p.waitForStarted(5000));
  }
  bool finish(int ms)
  {
    const bool done = p.waitForFinished(ms);
    err += p.readAllStandardError();
    out += p.readAllStandardOutput();
    return done;
  }
  bool waitForErr(const QByteArray& text, int ms)
  {
    QDeadlineTimer deadline(ms);
    while (!err.contains(text) && !deadline.hasExpired() && p.state() == QProcess::Running) {
      p.waitForReadyRead(100);
      err += p.readAllStandardError();
    }
    err += p.readAllStandardError();
    return err.contains(text);
  }
  ~ToolRun()
  {
    if (p.state() != QProcess::NotRunning) {
      p.kill();
      p.waitForFinished(3000);
    }
  }
};

QList<session::Record> records(const QString& path, bool* truncated = nullptr)
{
  QList<session::Record> out;
  session::Reader r;
  if (!r.open(path))
    return out;
  session::Record rec;
  while (r.next(rec))
    out << rec;
  if (truncated)
    *truncated = r.truncated();
  return out;
}

QByteArray joined(const QList<session::Record>& recs, session::Kind kind)
{
  QByteArray out;
  for (const auto& r : recs)
    if (r.kind == kind)
      out += r.bytes;
  return out;
}

QByteArray readFile(const QString& path)
{
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(SessionCli, RecordKeepsEveryByteOnDiskWhileTheProgramRunsAndAfterItIsKilled)
{
  Pty pty;
  QTemporaryDir dir;
  const QString path = dir.filePath("session.vlsession");
  ToolRun prog;
  prog.start({"--record", path, "--port", pty.slavePath()});
  // The board prints a line and asks where the cursor is; the terminal
  // answers on the line. Asked again until the program has the port open.
  const QRegularExpression answer("\x1b\\[(\\d+);6R");
  QByteArray got;
  for (int i = 0; i < 50 && !answer.match(QString::fromLatin1(got)).hasMatch(); ++i) {
    pty.write("\r\nhello\x1b[6n");
    got += pty.read(1, 200);
    ASSERT_EQ(prog.p.state(), QProcess::Running) << prog.p.readAllStandardError().toStdString();
  }
  ASSERT_TRUE(answer.match(QString::fromLatin1(got)).hasMatch());
  // On disk within the flush interval, with the program still running.
  QList<session::Record> recs;
  QTest::qWaitFor(
      [&] {
        recs = records(path);
        return joined(recs, session::Kind::Sent).contains("6R") &&
               joined(recs, session::Kind::Received).contains("hello");
      },
      5000);
  ASSERT_TRUE(joined(recs, session::Kind::Sent).contains("6R"));
  EXPECT_TRUE(joined(recs, session::Kind::Received).startsWith("\r\nhello\x1b[6n"));
  EXPECT_EQ(recs[0].kind, session::Kind::Note);
  EXPECT_TRUE(recs[0].bytes.contains(pty.slavePath().toUtf8())) << recs[0].bytes.toStdString();

  // Killed without a chance to close the file: what was recorded stays.
  ::kill(pid_t(prog.p.processId()), SIGKILL);
  prog.p.waitForFinished(3000);
  bool truncated = true;
  const auto after = records(path, &truncated);
  EXPECT_GE(after.size(), recs.size());
  EXPECT_FALSE(truncated);
}

TEST(SessionCli, AHeadlessRecordingReplaysToTheSameCsvFileFaster)
{
  QTemporaryDir dir;
  const QString session = dir.filePath("flight.vlsession");
  const QString live = dir.filePath("live.csv");
  const QString replayed = dir.filePath("replayed.csv");
  ToolRun rec;
  rec.start({"--record-csv", live, "--record", session, "--seconds", "5", "--simulate"});
  ASSERT_TRUE(rec.finish(30000)) << rec.err.toStdString();
  ASSERT_EQ(rec.p.exitCode(), 0) << rec.err.toStdString();
  EXPECT_TRUE(rec.err.contains(("Recording to " + live + " (Ctrl-C ends).\n").toLocal8Bit()))
      << rec.err.toStdString();
  const QByteArray liveCsv = readFile(live);
  ASSERT_GE(liveCsv.count('\n'), 10) << "a header and samples";
  const auto recs = records(session);
  ASSERT_FALSE(recs.isEmpty());
  const qint64 recordedMs = qint64(recs.last().timeUs / 1000);
  ASSERT_GE(recordedMs, 4500);

  ToolRun play;
  QElapsedTimer clock;
  clock.start();
  play.start({"--record-csv", replayed, "--replay", session, "--speed", "10"});
  ASSERT_TRUE(play.finish(30000)) << play.err.toStdString();
  const qint64 took = clock.elapsed();
  EXPECT_EQ(play.p.exitCode(), 0) << play.err.toStdString();
  EXPECT_EQ(readFile(replayed), liveCsv) << play.err.toStdString();
  // Ten times as fast: well inside the recorded time.
  EXPECT_LT(took, recordedMs) << took;
  int received = 0;
  qint64 receivedBytes = 0;
  for (const auto& r : recs)
    if (r.kind == session::Kind::Received) {
      ++received;
      receivedBytes += r.bytes.size();
    }
  // One text for the end of a replay, with windows or without.
  const QString finished = QString("replay finished: %1 records, %2 bytes").arg(received).arg(receivedBytes);
  // Without windows, on standard error: the file it records to, then the end
  // of the replay; nothing to end with Ctrl-C. What was written is the
  // result, on standard output.
  const QStringList lines = QString::fromLocal8Bit(play.err).split('\n', Qt::SkipEmptyParts);
  const qsizetype recordingAt = lines.indexOf("Recording to " + replayed + ".");
  const qsizetype finishedAt = lines.indexOf(finished);
  EXPECT_GE(recordingAt, 0) << play.err.toStdString();
  EXPECT_GT(finishedAt, recordingAt) << play.err.toStdString();
  EXPECT_FALSE(play.err.contains("Ctrl-C")) << play.err.toStdString();
  EXPECT_EQ(play.err.count("eplay finished"), 1) << play.err.toStdString();
  EXPECT_TRUE(play.out.contains(("samples written to " + replayed).toLocal8Bit())) << play.out.toStdString();

  // With windows: the same file to its end, which the program reports.
  ToolRun gui;
  gui.start({"--replay", session, "--speed", "20"});
  ASSERT_TRUE(gui.waitForErr("replay finished:", 30000)) << gui.err.toStdString();
  EXPECT_EQ(gui.p.state(), QProcess::Running) << "the windows stay open after the replay";
  gui.waitForErr(finished.toLocal8Bit() + "\n", 5000);
  EXPECT_TRUE(QString::fromLocal8Bit(gui.err).split('\n').contains("vl-tool: " + finished))
      << gui.err.toStdString();
}

struct Refused
{
  const char* what;
  QByteArray bytes;
  const char* message;
};

TEST(SessionCli, AFileThatIsNoRecordingIsRefusedBeforeAnyWindowOpens)
{
  QTemporaryDir dir;
  QByteArray newer("VLSESS\r\n\x09\x00\x00\x00", 12);
  newer += QByteArray(8, '\0');
  const QList<Refused> cases = {{"magic", "#bD==\r\n", "is not a VL-Tool session recording"},
                                {"newer", newer, "format version 9; this VL-Tool reads version 1"}};
  for (const Refused& c : cases) {
    const QString path = dir.filePath(c.what);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(c.bytes);
    f.close();
    for (const QStringList& args : {QStringList{"--replay", path},
                                    QStringList{"--record-csv", dir.filePath("x.csv"), "--replay", path}}) {
      ToolRun run;
      run.start(args);
      ASSERT_TRUE(run.finish(15000)) << c.what;
      EXPECT_EQ(run.p.exitCode(), 1) << c.what;
      EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
      EXPECT_TRUE(run.err.contains(path.toLocal8Bit())) << run.err.toStdString();
    }
  }
  EXPECT_FALSE(QFile::exists(dir.filePath("x.csv")));
}

QByteArray sessionHeader()
{
  QByteArray h("VLSESS\r\n\x01\x00\x00\x00", 12);
  char b[8];
  qToLittleEndian<qint64>(QDateTime::currentMSecsSinceEpoch(), b);
  return h + QByteArray(b, 8);
}

QByteArray sessionRecord(quint64 us, const QByteArray& bytes)
{
  QByteArray r(1, '\0'); // received
  char b[8];
  qToLittleEndian<quint64>(us, b);
  r.append(b, 8);
  qToLittleEndian<quint32>(quint32(bytes.size()), b);
  r.append(b, 4);
  return r + bytes;
}

// A record at a time near 2^64 µs: 34 bytes that a replay waited for for
// ever, even ten thousand times as fast. It is a damaged record, said at once.
TEST(SessionCli, ARecordLaterThanTheRecordingCouldLastEndsTheReplayAtOnce)
{
  QTemporaryDir dir;
  const QString path = dir.filePath("far.vlsession");
  const QByteArray bytes = sessionHeader() + sessionRecord(~quint64(0) - 5, "#");
  ASSERT_EQ(bytes.size(), 34);
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
  f.close();
  ToolRun run;
  run.start({"--record-csv", dir.filePath("out.csv"), "--replay", path, "--speed", "10000"});
  ASSERT_TRUE(run.finish(30000)) << "still replaying: " << run.err.toStdString();
  EXPECT_EQ(run.p.exitCode(), 1) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains("has a damaged record at byte 20")) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains(path.toLocal8Bit())) << run.err.toStdString();
  EXPECT_FALSE(QFile::exists(dir.filePath("out.csv")));
}

// Whether the process has a handler for the signal: its bit in the mask of
// caught signals of /proc/PID/status.
bool waitUntilCaught(qint64 pid, int signal, int ms)
{
  QDeadlineTimer deadline(ms);
  do {
    QFile f(QString("/proc/%1/status").arg(pid));
    if (f.open(QIODevice::ReadOnly)) {
      for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("SigCgt:") &&
            (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1)
          return true;
    }
    QTest::qWait(10);
  } while (!deadline.hasExpired());
  return false;
}

// A record of 16 MiB of '#' took the packet reader about 24 minutes, during
// which SIGTERM was not seen. Now the program stops on SIGTERM as soon as it
// is sent, and without it would go on to wait for the next record an hour on.
TEST(SessionCli, SigtermDuringAHugeRecordStopsTheReplay)
{
  QTemporaryDir dir;
  const QString path = dir.filePath("hashes.vlsession");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(sessionHeader() + sessionRecord(0, QByteArray(16 << 20, '#')) +
          sessionRecord(3600ull * 1000 * 1000, "#late\r"));
  f.close();
  ToolRun run;
  run.start({"--record-csv", dir.filePath("out.csv"), "--replay", path});
  ASSERT_TRUE(run.waitForErr("Replay of", 15000)) << run.err.toStdString();
  // Sent once the program catches SIGTERM (before, the signal's default
  // action would end it, which says nothing about the replay).
  ASSERT_TRUE(waitUntilCaught(run.p.processId(), SIGTERM, 15000)) << run.err.toStdString();
  ::kill(pid_t(run.p.processId()), SIGTERM);
  ASSERT_TRUE(run.finish(60000)) << "SIGTERM not seen: " << run.err.toStdString();
  EXPECT_EQ(run.p.exitStatus(), QProcess::NormalExit) << "a clean end, not death by the signal";
  EXPECT_NE(run.p.exitCode(), 0) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains("nothing written")) << run.err.toStdString();
}

struct Args
{
  QStringList args;
  const char* error; // empty: accepted
};

TEST(SessionCli, TheOptionsGoTogetherAsTheyCan)
{
  const QList<Args> table = {
      {{"--replay", "f.vlsession", "--speed", "2.5"}, ""},
      {{"--replay", "f.vlsession", "--record-csv", "o.csv"}, ""},
      {{"--record", "f.vlsession", "--port", "/dev/pts/3"}, ""},
      {{"--record", "f.vlsession", "--record-csv", "o.csv", "--simulate"}, ""},
      {{"--speed", "2"}, "--speed only goes with --replay FILE."},
      {{"--replay", "f", "--speed", "0"}, "--speed needs a factor above 0"},
      {{"--replay", "f", "--speed", "fast"}, "--speed needs a factor above 0"},
      {{"--replay", "f", "--port", "/dev/ttyUSB0"}, "--replay brings its own board"},
      {{"--replay", "f", "--simulate"}, "--replay brings its own board"},
      {{"--record", "a", "--replay", "b"}, "--record and --replay cannot be used together."},
      {{"--record", "a", "--flash", "x.hex"}, "go with the windows or --record-csv only"},
      {{"--replay"}, "option --replay needs a value"},
  };
  for (const Args& a : table) {
    const CommandLine cl = CommandLine::parse(a.args);
    if (*a.error)
      EXPECT_TRUE(cl.error.contains(a.error))
          << a.args.join(' ').toStdString() << ": " << cl.error.toStdString();
    else
      EXPECT_TRUE(cl.error.isEmpty()) << a.args.join(' ').toStdString() << ": " << cl.error.toStdString();
  }
  const CommandLine cl = CommandLine::parse({"--replay", "f.vlsession", "--speed", "2.5"});
  EXPECT_EQ(cl.replayFile, "f.vlsession");
  EXPECT_EQ(cl.replaySpeed, 2.5);
  EXPECT_EQ(CommandLine::parse({"--replay", "f"}).replaySpeed, 1.0);
}

} // namespace
