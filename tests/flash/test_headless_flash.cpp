// vl-tool --flash as a script runs it: a separate process on a real pty, the
// simulated bootloader on the other end.
#include "FlashFixture.h"
#include "HexFile.h"
#include "common/HeadlessRun.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <sys/stat.h>

namespace {

// The simulator is declared after the pty it is built on, so it is destroyed first.
struct Headless : ::testing::Test
{
  QTemporaryDir dir;
  Pty pty;
  std::unique_ptr<SimPump> sim;
  QString out, err;

  // Keeps the program's settings in the temporary directory, so a user's own configuration cannot
  // change the outcome. Output and errors replace those of the run before.
  int run(const QStringList& args)
  {
    return RunHeadless(VL_TOOL_PATH, args, dir.filePath("config"), 60000, &out, &err);
  }

  QString hex(const QString& name, const QByteArray& data)
  {
    const QString path = dir.filePath(name);
    EXPECT_TRUE(WriteHexFile(path, data));
    return path;
  }
};

// The line a failed run ends with.
QString lastLine(const QString& text)
{
  // Trimming drops the final newline, which would otherwise leave an empty last piece. Empty text
  // gives one empty piece, so last() is valid there too.
  return text.trimmed().split('\n').last();
}

// The term i >> 8 keeps the data from repeating every 256 bytes: byte 0 is 0 and byte 256 is 1.
// Blocks written to the wrong place therefore show up in the comparison.
QByteArray pattern(int size)
{
  QByteArray b(size, 0);
  for (int i = 0; i < size; ++i)
    b[i] = char(i * 31 + (i >> 8));
  return b;
}

TEST_F(Headless, UpdateAndVerifySucceedWithExitZero)
{
  sim = std::make_unique<SimPump>(pty, SimController::Mega644);
  const QByteArray data = pattern(9000);
  EXPECT_EQ(run({"--flash", hex("fc_MEGA644.hex", data), "--port", pty.slavePath()}), 0)
      << out.toStdString() << err.toStdString();
  EXPECT_EQ(sim->boot.flash().left(data.size()), data);
  // Verify is on unless --no-verify is given.
  EXPECT_GT(sim->boot.blocksRead(), 0);
  // The result on standard output, the terminal's lines and the progress on
  // standard error, as whole lines.
  EXPECT_EQ(out, "Update finished.\n");
  EXPECT_TRUE(err.contains("\nController: MEGA644\n")) << err.toStdString();
  EXPECT_TRUE(err.contains("\nVerifying data... 100%\n"));
  EXPECT_FALSE(err.contains('\x1b'));
  EXPECT_FALSE(err.contains(QChar(0x0D))); // a pipe gets a line per progress step
  // At most a line per tenth in a pipe, and the last one at 100 %.
  const int steps = int(err.count(QRegularExpression("\nTransmitting data\\.\\.\\. \\d+%\n")));
  EXPECT_GE(steps, 5) << err.toStdString();
  // One line for each tenth from 0 to 100 % makes 11 at most.
  EXPECT_LE(steps, 11) << err.toStdString();
  EXPECT_TRUE(err.contains("\nTransmitting data... 100%\n"));
  EXPECT_FALSE(err.contains("vl-tool:")) << err.toStdString();
}

TEST_F(Headless, NoVerifySkipsTheReadBack)
{
  sim = std::make_unique<SimPump>(pty, SimController::Mega644);
  EXPECT_EQ(run({"--flash", hex("fc_MEGA644.hex", pattern(3000)), "--port", pty.slavePath(), "--no-verify"}),
            0)
      << out.toStdString();
  EXPECT_EQ(sim->boot.blocksRead(), 0);
}

// Standard output stays empty on failure, so a script can tell the result from it as well as from
// the exit code. The last line on standard error gives the cause, not just the general text of the
// box.
TEST_F(Headless, RefusedUpdateExitsNonZeroWithTheBoxOnStandardError)
{
  sim = std::make_unique<SimPump>(pty, SimController::Mega644);
  EXPECT_NE(run({"--flash", hex("esc_MEGA168.hex", pattern(3000)), "--port", pty.slavePath()}), 0);
  EXPECT_TRUE(out.isEmpty()) << out.toStdString();
  EXPECT_TRUE(err.contains("ERROR: Update failed.")) << err.toStdString();
  EXPECT_EQ(lastLine(err), "vl-tool: Controllertype mismatch !") << err.toStdString();
  EXPECT_EQ(sim->boot.erases(), 0);
}

// Failures the bootloader reports in the terminal alone still end on
// standard error, naming the terminal's error line.
TEST_F(Headless, CrcErrorAndLateAcknowledgeExitNonZeroSayingSoOnStandardError)
{
  struct Case
  {
    const char* name;
    SimBootloaderOptions options;
    // Text that the last line on standard error has to contain.
    const char* shown;
  };
  SimBootloaderOptions crc;
  crc.crcErrorOnBlock = 3;
  SimBootloaderOptions late;
  // The simulator tests show a delay of 300 ms being tolerated at the version question; 1500 ms is
  // too long.
  late.ackDelayMs = 1500;
  for (const Case& c : {Case{"crc", crc, "CRC-ERROR"}, Case{"late", late, "ERROR"}}) {
    SCOPED_TRACE(c.name);
    // A new board for each case, so that neither flash nor counters carry over.
    sim = std::make_unique<SimPump>(pty, SimController::Mega644, c.options);
    EXPECT_EQ(run({"--flash", hex("fc_MEGA644.hex", pattern(8192)), "--port", pty.slavePath()}), 1);
    EXPECT_TRUE(out.isEmpty()) << out.toStdString();
    EXPECT_TRUE(lastLine(err).startsWith("vl-tool: ")) << err.toStdString();
    EXPECT_TRUE(lastLine(err).contains(c.shown)) << err.toStdString();
  }
}

TEST_F(Headless, VerifyMismatchExitsNonZero)
{
  SimBootloaderOptions o;
  o.blockSize = 128;
  sim = std::make_unique<SimPump>(pty, SimController::Mega644, o);
  const QByteArray data = pattern(128 * 4);
  bool broken = false;
  // Flips byte 5 of the first block once the 4 blocks are written, so the read-back meets it at
  // once and names position 5.
  sim->beforeFeed = [&](const QByteArray&) {
    if (!broken && sim->boot.blocksWritten() == 4) {
      sim->boot.flash()[5] = char(~data[5]);
      broken = true;
    }
  };
  EXPECT_EQ(run({"--flash", hex("fc_MEGA644.hex", data), "--port", pty.slavePath()}), 1);
  EXPECT_TRUE(err.contains("Pos 5: ")) << err.toStdString();
  EXPECT_TRUE(lastLine(err).startsWith("vl-tool: ")) << err.toStdString();
}

// Needs both the option and a bootloader that supports the switch. The second run keeps the same
// bootloader and drops --fast, which shows that the option decides.
TEST_F(Headless, FastSwitchesTheStr91xToDoubleSpeedAsTheMenuTickDoes)
{
  SimBootloaderOptions o;
  o.versionMinor = '3';
  sim = std::make_unique<SimPump>(pty, SimController::Str91x, o);
  const QByteArray data = pattern(5000);
  EXPECT_EQ(run({"--flash", hex("nav_STR9.hex", data), "--port", pty.slavePath(), "--fast"}), 0)
      << out.toStdString() << err.toStdString();
  EXPECT_TRUE(err.contains("\nSwitching to higher baudrate...OK\n")) << err.toStdString();
  EXPECT_TRUE(sim->boot.takeBaudSwitch());
  EXPECT_EQ(sim->boot.flash().left(data.size()), data);

  // A new simulator, so the switch of the first run is not seen again.
  sim = std::make_unique<SimPump>(pty, SimController::Str91x, o);
  EXPECT_EQ(run({"--flash", hex("nav_STR9.hex", data), "--port", pty.slavePath()}), 0) << out.toStdString();
  EXPECT_FALSE(err.contains("Switching to higher baudrate")) << "without --fast";
  EXPECT_FALSE(sim->boot.takeBaudSwitch());
}

// Files that once made --flash spin or block for ever, and a cut-off file
// that was flashed as if whole: each ends at once with exit 1 and the board
// is never touched.
TEST_F(Headless, FilesThatAreNoWholeHexFileEndAtOnceAndLeaveTheBoardAlone)
{
  // Opening a pipe that has no writer blocks, so the file type must be checked before the open.
  const QString fifo = dir.filePath("pipe_MEGA644.hex");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString zero = dir.filePath("zero_MEGA644.hex");
  // Reading this link would never reach an end.
  ASSERT_TRUE(QFile::link("/dev/zero", zero));
  const QString cut = dir.filePath("cut_MEGA644.hex");
  ASSERT_TRUE(WriteHexFile(cut, pattern(3000)));
  QFile f(cut);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  QByteArray text = f.readAll();
  // Cuts from the start of the end record on. What remains is a run of valid data records, so the
  // missing end is the sole sign that the file is incomplete.
  text.chop(text.size() - text.lastIndexOf(":00000001FF"));
  f.resize(0);
  f.write(text);
  f.close();
  // The cut text still ends in a newline, so the number of newlines is the number of the last
  // line, which the message names.
  const int lines = int(text.count('\n'));

  struct Case
  {
    QString path;
    QString message;
  };
  for (const Case& c :
       {Case{zero, "ERROR: Cannot open file (not a regular file)"},
        Case{fifo, "ERROR: Cannot open file (not a regular file)"},
        Case{cut, QString("ERROR: No end record - the file ends after line %1").arg(lines)}}) {
    sim = std::make_unique<SimPump>(pty, SimController::Mega644);
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(run({"--flash", c.path, "--port", pty.slavePath()}), 1) << c.path.toStdString();
    // A bound far above the normal time, there to catch a run that hangs.
    EXPECT_LT(t.elapsed(), 10000) << c.path.toStdString();
    EXPECT_TRUE(err.contains(c.message)) << err.toStdString();
    EXPECT_TRUE(lastLine(err).startsWith("vl-tool: ")) << err.toStdString();
    EXPECT_TRUE(out.isEmpty()) << out.toStdString();
    // The file is judged before the board is restarted, so a bad file does not even interrupt a
    // running board.
    EXPECT_EQ(sim->resets, 0) << c.path.toStdString();
    EXPECT_EQ(sim->boot.erases(), 0);
  }
}

// The system's own reason has to reach the user, not just the fact that the open failed.
TEST_F(Headless, MissingFileExitsNonZero)
{
  EXPECT_EQ(run({"--flash", dir.filePath("none_MEGA644.hex"), "--port", pty.slavePath()}), 1);
  EXPECT_EQ(lastLine(err), "vl-tool: Cannot open file (No such file or directory)") << err.toStdString();
}

} // namespace

namespace {

struct EmptyFile
{
  const char* name;
  const char* fileName;
  // Raw bytes, written to the file as they are.
  QByteArray content;
};

struct HeadlessEmpty : Headless, ::testing::WithParamInterface<EmptyFile>
{
};

// An empty image would pass a size check, so it has to be refused on its own account, before the
// board is reset or erased.
TEST_P(HeadlessEmpty, FileWithoutDataExitsNonZeroAndLeavesTheBoardAlone)
{
  sim = std::make_unique<SimPump>(pty, SimController::Mega644);
  // Kept to compare the whole flash afterwards, which would also reveal a write that the counters
  // miss.
  const QByteArray before = sim->boot.flash();
  const QString path = dir.filePath(GetParam().fileName);
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(GetParam().content);
  f.close();
  EXPECT_EQ(run({"--flash", path, "--port", pty.slavePath()}), 1) << out.toStdString();
  EXPECT_EQ(lastLine(err), "vl-tool: The file holds no data - the board was not touched.")
      << err.toStdString();
  EXPECT_TRUE(out.isEmpty()) << out.toStdString();
  EXPECT_TRUE(err.contains("ERROR: Update failed.")) << err.toStdString();
  EXPECT_EQ(sim->boot.erases(), 0);
  EXPECT_EQ(sim->boot.blocksWritten(), 0);
  EXPECT_EQ(sim->boot.flash(), before);
  EXPECT_EQ(sim->resets, 0);
}

// Both names carry MEGA644 like the board, so the refusal cannot come from a controller mismatch.
// One file is well-formed but has no data records; the other holds raw bytes, not the text form of
// a packed image, and starts with a zero byte, hence the explicit length 8.
INSTANTIATE_TEST_SUITE_P(Files, HeadlessEmpty,
                         ::testing::Values(EmptyFile{"EndRecordOnly", "X_MEGA644_empty.hex", ":00000001FF\n"},
                                           EmptyFile{"BinaryPackedImage", "X_MEGA644.vlx",
                                                     QByteArray("\x00\x01\x7f\x80\xfe\xff\x10\x20", 8)}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
