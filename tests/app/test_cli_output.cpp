// How runs without windows write: whole lines, progress in place on a
// terminal and thinned out in a pipe, the port at the head of each line; and
// four boards flashed at once into one log.
#include "app/CliOutput.h"
#include "app/TerminalLines.h"
#include "flash/HexFile.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace {

struct Fragments
{
  const char* name;
  QStringList texts; // as the terminal gets them, one call each
  QStringList lines; // what the log gets
  QString firstError;
};

class TerminalLinesTable : public ::testing::TestWithParam<Fragments>
{
};

TEST_P(TerminalLinesTable, GivesWholeLinesWithoutProgressFigures)
{
  TerminalLines t;
  QStringList got;
  for (const QString& text : GetParam().texts)
    got += t.feed(text);
  got += t.finish();
  EXPECT_EQ(got, GetParam().lines);
  EXPECT_EQ(t.firstError(), GetParam().firstError);
}

INSTANTIATE_TEST_SUITE_P(
    Bootloader, TerminalLinesTable,
    ::testing::Values(
        Fragments{
            "LineEndFirst",
            {"Flashprogramm - Update", "\n\r=====", "\n\rProgramsize: 60000 Bytes", "\n\rConnecting..."},
            {"Flashprogramm - Update", "=====", "Programsize: 60000 Bytes", "Connecting..."},
            ""},
        Fragments{"ProgressFiguresAndDots",
                  {"\n", "\r                              \rTransmitting data... 0%", ".",
                   "\r                              \rTransmitting data... 50%", ".....", "OK",
                   "\n\rReset..."},
                  {"Transmitting data...OK", "Reset..."},
                  ""},
        Fragments{"VerifyDotsAndAMismatch",
                  {"\n\rVerifying data", "....", " Pos 5: 05 != FA ", "\n\rERROR"},
                  {"Verifying data... Pos 5: 05 != FA", "ERROR"},
                  "Verifying data... Pos 5: 05 != FA"},
        Fragments{"FirstReasonWins",
                  {"\n\rERROR: Cannot open file (No such file or directory)",
                   "\n\rERROR: The file is no firmware image - the board was not touched.", "\n\r"},
                  {"ERROR: Cannot open file (No such file or directory)",
                   "ERROR: The file is no firmware image - the board was not touched."},
                  "Cannot open file (No such file or directory)"},
        Fragments{"BareErrorGivesWay",
                  {"\n\rERROR", "\n\rERROR: Controllertype mismatch !"},
                  {"ERROR", "ERROR: Controllertype mismatch !"},
                  "Controllertype mismatch !"},
        Fragments{"ImageReaderCrLf",
                  {"Reading file...", "\r\nUnexpected character (0x89) in line 1 - Abort!\r\n"},
                  {"Reading file...", "Unexpected character (0x89) in line 1 - Abort!"},
                  "Unexpected character (0x89) in line 1 - Abort!"},
        Fragments{
            "EscapesAndTheLed",
            {"\x1b[2J\n\rConnection lost: /dev/pts/3 was unplugged or closed by the other side, so the port "
             "was closed (Input/output error). Click the LED to open it again.\n\r"},
            {"Connection lost: /dev/pts/3 was unplugged or closed by the other side, so the port was closed "
             "(Input/output error)."},
            "Connection lost: /dev/pts/3 was unplugged or closed by the other side, so the port was closed "
            "(Input/output error)."}),
    [](const auto& info) { return std::string(info.param.name); });

// A pipe that collects what CliOutput writes.
struct Pipe
{
  int fd[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe2(fd, O_NONBLOCK), 0); }
  ~Pipe()
  {
    ::close(fd[0]);
    ::close(fd[1]);
  }
  QByteArray read()
  {
    QByteArray all;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd[0], buf, sizeof buf)) > 0)
      all.append(buf, int(n));
    return all;
  }
};

TEST(CliOutputProgress, InAPipeALineEveryTenthAndNoneAtTheStart)
{
  Pipe out, err;
  CliOutput o(false, false, false, false, false, out.fd[1], err.fd[1]);
  for (int p = 0; p <= 100; ++p)
    o.progress("Transmitting data...", p);
  const QByteArray got = err.read();
  QByteArray expected;
  for (int p = 10; p <= 100; p += 10)
    expected += "Transmitting data... " + QByteArray::number(p) + "%\n";
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(out.read().isEmpty());
}

TEST(CliOutputProgress, OnATerminalInPlaceAndEndedBeforeTheNextLine)
{
  Pipe out, err;
  CliOutput o(false, false, false, true, true, out.fd[1], err.fd[1]);
  o.progress("Verifying data...", 10);
  o.progress("Verifying data...", 11);
  o.progress("Verifying data...", 11);
  o.info("OK");
  EXPECT_EQ(err.read(), "\r\x1b[KVerifying data... 10%\r\x1b[KVerifying data... 11%\nOK\n");
}

TEST(CliOutputLines, PrefixQuietAndTheFinalLine)
{
  Pipe out, err;
  CliOutput o(false, false, false, false, false, out.fd[1], err.fd[1]);
  o.setPrefix("/dev/ttyUSB1");
  o.result("a\nb\n");
  o.info("step");
  EXPECT_EQ(o.fail("Controllertype mismatch !\n\rsecond"), 1);
  EXPECT_EQ(out.read(), "/dev/ttyUSB1: a\n/dev/ttyUSB1: b\n");
  EXPECT_EQ(err.read(), "/dev/ttyUSB1: step\n/dev/ttyUSB1: vl-tool: Controllertype mismatch ! second\n");

  CliOutput q(true, false, false, false, false, out.fd[1], err.fd[1]);
  q.info("step");
  q.summary("Update finished.");
  q.progress("Transmitting data...", 50);
  q.result("asked for");
  EXPECT_EQ(q.fail("gone", 2), 2);
  EXPECT_EQ(out.read(), "asked for\n");
  EXPECT_EQ(err.read(), "vl-tool: gone\n");
}

// Four boards at once, each with its own vl-sim, all runs writing into the
// same two files as a bench script collects them: every line is whole and
// names its port, and each board's lines read as a run of their own.
TEST(ParallelFlash, FourRunsGiveFourReadableLogs)
{
  QTemporaryDir dir;
  const QString hex = dir.filePath("Pilotra_MEGA644_V9.hex");
  QByteArray data(30000, 0);
  for (int i = 0; i < data.size(); ++i)
    data[i] = char(i * 13 + (i >> 9));
  ASSERT_TRUE(WriteHexFile(hex, data));

  constexpr int kBoards = 4;
  std::unique_ptr<QProcess> sims[kBoards];
  QString ports[kBoards];
  for (int i = 0; i < kBoards; ++i) {
    sims[i] = std::make_unique<QProcess>();
    sims[i]->start(VL_SIM_PROGRAM, {}); // runs until its standard input closes
    ASSERT_TRUE(sims[i]->waitForStarted(5000));
    QDeadlineTimer deadline(10000);
    while (!sims[i]->canReadLine() && !deadline.hasExpired())
      sims[i]->waitForReadyRead(100);
    ports[i] = QString::fromUtf8(sims[i]->readLine()).trimmed();
    ASSERT_TRUE(ports[i].startsWith("/dev/")) << ports[i].toStdString();
  }

  const QString outLog = dir.filePath("out.log"), errLog = dir.filePath("err.log");
  std::unique_ptr<QProcess> runs[kBoards];
  for (int i = 0; i < kBoards; ++i) {
    runs[i] = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", dir.filePath(QString("config%1").arg(i)));
    env.remove("DISPLAY");
    runs[i]->setProcessEnvironment(env);
    runs[i]->setStandardOutputFile(outLog, QIODevice::Append);
    runs[i]->setStandardErrorFile(errLog, QIODevice::Append);
    runs[i]->start(VL_TOOL_PATH, {"--port", ports[i], "--flash", hex, "--prefix"});
  }
  for (int i = 0; i < kBoards; ++i) {
    ASSERT_TRUE(runs[i]->waitForFinished(120000));
    EXPECT_EQ(runs[i]->exitCode(), 0) << ports[i].toStdString();
  }
  for (auto& s : sims) {
    s->closeWriteChannel();
    if (!s->waitForFinished(5000))
      s->kill();
    s->waitForFinished(5000);
  }

  QFile out(outLog), err(errLog);
  ASSERT_TRUE(out.open(QIODevice::ReadOnly));
  ASSERT_TRUE(err.open(QIODevice::ReadOnly));
  const QStringList outLines = QString::fromUtf8(out.readAll()).split('\n', Qt::SkipEmptyParts);
  const QString errText = QString::fromUtf8(err.readAll());
  const QStringList errLines = errText.split('\n', Qt::SkipEmptyParts);
  EXPECT_FALSE(errText.contains('\r'));
  // The lines of one run, in its own order, as if it had run alone.
  const QStringList expected = {"Flashprogramm - Update",
                                "============================",
                                hex,
                                "Reading file...OK",
                                "Programsize: 30000 Bytes",
                                "Connecting (ggf. Resetten)...",
                                "Controller: MEGA644",
                                "Erasing flash...",
                                "Transmitting data... 100%",
                                "Transmitting data...OK",
                                "Verifying data... 100%",
                                "Verifying data...OK"};
  for (const QString& port : ports) {
    const QString head = port + ": ";
    QStringList mine;
    for (const QString& l : errLines)
      if (l.startsWith(head))
        mine << l.mid(head.size());
    // Without the dated line, in the order the run wrote them (each line
    // here is whole: a line cut by another run's would not start so).
    int at = 0;
    for (const QString& want : expected) {
      // A line that waited long for its "OK" comes in two; its start is enough.
      int found = -1;
      for (int i = at; i < mine.size() && found < 0; ++i)
        if (mine[i].startsWith(want))
          found = i;
      EXPECT_GE(found, 0) << port.toStdString() << ": no \"" << want.toStdString() << "\" in order\n"
                          << mine.join('\n').toStdString();
      if (found >= 0)
        at = found + 1;
    }
    // At most a progress line per tenth of each step.
    EXPECT_LE(mine.filter(QRegularExpression("^Transmitting data\\.\\.\\. \\d+%$")).size(), 11);
    EXPECT_EQ(outLines.count(head + "Update finished."), 1) << port.toStdString();
  }
  // Every line belongs to one of the runs.
  const QRegularExpression owned("^/dev/[^:]+: ");
  for (const QString& l : errLines + outLines)
    EXPECT_TRUE(owned.match(l).hasMatch()) << "a line without its port: " << l.toStdString();
  EXPECT_EQ(outLines.size(), kBoards);
}

} // namespace
