// vl-tool --read-params / --write-params as a script runs them: the real
// program against the simulated flight controller on a pty.
#include "app/CommandLine.h"
#include "common/ToolProcess.h"
#include "link/FrameCodec.h"
#include "params/ParameterBackup.h"
#include "params/ParameterFile.h"
#include "sim/SimBoardSet.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace {

// Starts a simulated flight controller in this process, launches the program as a child for each
// call of run(), and judges it by exit code, printed text and the bytes the simulator's banks hold
// afterwards. The fixture keeps one simulator and one temporary home per test, so banks, simulator
// options and backup files carry over from one run to the next inside a test. Tests therefore take
// a copy of a bank before the run they check, and change the simulator's options only between
// runs. Two tests also call the command line parser directly, without a process.
struct HeadlessParams : ::testing::Test
{
  QTemporaryDir home;
  // The options are built in a lambda called on the spot, because the simulator takes its topology
  // when it is constructed as a member, before SetUp() runs.
  SimBoardSet sim{[] {
    SimOptions o;
    o.topology = SimOptions::Topology::FlightControllerOnly;
    return o;
  }()};

  void SetUp() override { ASSERT_TRUE(sim.start()) << sim.errorText().toStdString(); }

  using Run = ToolProcess::Run;
  // Runs the program while this process keeps the simulator answering.
  Run run(const QStringList& args, const QString& simOptions = {})
  {
    // A new object for each run: nothing passes between two runs except what lies in the home
    // folder and what the simulator holds.
    ToolProcess tool(home.path());
    tool.dataHome = dataHome;
    tool.simOptions = simOptions;
    return tool.run(args);
  }
  SimBoard& fc() { return *sim.board(SimBoard::FlightController); }
  // Matches the program's place for backups only while dataHome is left empty; a test that sets
  // dataHome must not look here for new files.
  QString backups() const { return home.path() + "/data/Velkaro/VL-Tool/Backups"; }
  QString dataHome; // the per-user data folder the program gets; default under home
  // Returns the full path, ready to pass as an argument. The file is closed when f goes out of
  // scope, so its content is on disk before the caller starts a run.
  QString write(const QString& name, const QByteArray& text)
  {
    QFile f(home.filePath(name));
    // EXPECT and not ASSERT: a fatal assertion returns without a value and so compiles only in
    // functions returning void.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    return f.fileName();
  }
};

TEST_F(HeadlessParams, ReadThenWriteRoundTripsThroughAFile)
{
  // Bytes that the file has no key for get different values in the two banks. The write at the end
  // can then show whose value survived: with equal values a wrong copy from bank 3 would go
  // unnoticed.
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
  // These offsets have no key in the file, so the loaded set holds 0 there whatever the board had,
  // for example 0 and not 0x55 at offset 79.
  for (int i : {0, 1, 30, 79, 80, 81, 82})
    expectedFile[i] = 0;
  EXPECT_EQ(fromFile, expectedFile);

  const Run write = run({"--port", sim.devicePath(), "--write-params", file, "2"});
  ASSERT_EQ(write.exitCode, 0) << write.err.toStdString();
  EXPECT_TRUE(write.out.contains("read back unchanged")) << write.out.toStdString();
  QByteArray expected = bank3;
  // Byte 0 is the bank's own number. It follows the target of the write, so the set read from bank
  // 3 arrives in bank 2 with a 2 here.
  expected[0] = 2;
  expected[30] = 9;                          // no key: bank 2's own
  // Offsets 79 to 82 stay bank 2's. The 0x55 put into bank 3 at 79 must not arrive, and the 0xAA
  // at 82 must still be there.
  expected.replace(79, 4, bank2.mid(79, 4)); // the board's own bytes of bank 2
  EXPECT_EQ(fc().parameterSet(2), expected);
}

TEST_F(HeadlessParams, RefusalsAndFailuresExitNonZeroWithAReason)
{
  const QString file = home.filePath("any.vlp");
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("[Setup]\r\nName=Any\r\nIniVersion=1\r\n");
  // Closed by hand because f lives until the end of the test, while the program opens the same
  // file in the next run.
  f.close();
  // Taken once and compared after three refused writes. Only two of them name bank 1; the first
  // names bank 0 and must not spill over into bank 1 either.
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

  // Only revision 75 is this tool's: an older and a newer board are refused alike.
  for (const int revision : {74, 76, 0, 255}) {
    // The running simulator takes the new option at once, so one board plays all four revisions
    // without a restart.
    sim.options().parameterRevision = revision;
    const QString file = home.filePath(QString("rev%1.vlp").arg(revision));
    const Run other = run({"--port", sim.devicePath(), "--read-params", "1", file});
    EXPECT_EQ(other.exitCode, 1) << revision;
    EXPECT_TRUE(other.err.contains("Pilotra is NOT compatible"))
        << revision << ": " << other.err.toStdString();
    // A refused read must not leave an empty or partial file that a script could later take for a
    // saved set.
    EXPECT_FALSE(QFile::exists(file)) << revision;
  }

  // Back to the accepted revision first, so that silence is the only reason left for the next run
  // to fail.
  sim.options().parameterRevision = 75;
  sim.options().parameterSilent = true;
  const Run silent = run({"--port", sim.devicePath(), "--read-params", "1", home.filePath("silent.vlp")});
  EXPECT_EQ(silent.exitCode, 1);
  EXPECT_TRUE(silent.err.contains("No data received from Pilotra")) << silent.err.toStdString();
}

// Files that are no parameter file: each exits 1 naming the file, at once,
// and the bank keeps what it had (none of them writes the loader's defaults).
TEST_F(HeadlessParams, FilesThatAreNoParameterSetAreRefusedAndTheBankStays)
{
  // Exactly 1048576 bytes, one fewer than large.vlp below. This file is refused for its content
  // and the other for its size, so the two together pin the size limit from both sides.
  QByteArray random(1 << 20, 0);
  // A fixed seed with unsigned arithmetic that wraps at 32 bits gives the same bytes on every run,
  // so a failure can be repeated.
  quint32 x = 7;
  for (char& c : random) {
    x = x * 1103515245u + 12345u;
    // Setting the lowest bit makes every byte odd. A 0 byte would be refused with the other
    // message, and this case would no longer test unknown content.
    c = char((x >> 24) | 1); // no 0 byte
  }
  // Two marker bytes, then each character followed by a 0. The marker fills bytes 0 and 1 and '['
  // is byte 2, so the first 0 is byte 3, counted from zero.
  QByteArray wide("\xFF\xFE");
  for (char c : QByteArray("[Setup]\r\nName=Wide\r\nIniVersion=1\r\n"))
    wide.append(c).append('\0');
  const QString fifo = home.filePath("fifo.vlp");
  // A fifo with no writer blocks an ordinary open for reading. The program has to look at the kind
  // of file first, or this run would hang instead of exiting.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  struct Case
  {
    QString file;
    const char* says;
  };
  const std::vector<Case> cases{
      {write("garbage.vlp", "garbage"), "is no parameter file"},
      {write("random.vlp", random), "is no parameter file"},
      {write("wide.vlp", wide), "0 byte at byte 3"},
      {write("zero.vlp", QByteArray("[Setup]\r\nName=Cut\r\n\0[Gyro]\r\nP=1\r\n", 32)), "0 byte at byte 19"},
      {write("version.vlp", "[Setup]\r\nName=Wrap\r\nIniVersion=4294967297\r\n"),
       "Parameterfile incompatible !"},
      {write("large.vlp", QByteArray("[Setup]\r\nName=Big\r\n").leftJustified((1 << 20) + 1, ';')),
       "has 1048577 bytes"},
      {"/dev/zero", "not a regular file"},
      {fifo, "not a regular file"},
  };
  const QByteArray before = fc().parameterSet(2);
  for (const Case& c : cases) {
    const Run r = run({"--port", sim.devicePath(), "--write-params", c.file, "2"});
    EXPECT_EQ(r.exitCode, 1) << c.file.toStdString();
    EXPECT_TRUE(r.err.contains(c.file) && r.err.contains(c.says)) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains("written")) << r.out.toStdString();
    EXPECT_EQ(fc().parameterSet(2), before) << c.file.toStdString();
  }
  // A file with a single known key is a parameter file, as before.
  const Run few =
      run({"--port", sim.devicePath(), "--write-params", write("few.vlp", "[Gyro]\r\nP=77\r\n"), "2"});
  EXPECT_EQ(few.exitCode, 0) << few.err.toStdString();
  // Offset 24 is where P of [Gyro] lands in the set. The value shows that the refusals above did
  // not come from a board that takes no writes.
  EXPECT_EQ(uint8_t(fc().parameterSet(2)[24]), 77);
}

TEST_F(HeadlessParams, ReadBackThatDiffersNamesTheOffsets)
{
  const QString file = home.filePath("b.vlp");
  ASSERT_EQ(run({"--port", sim.devicePath(), "--read-params", "1", file}).exitCode, 0);
  // The simulator now stores the byte at offset 24 wrongly. It is set after the read, so the file
  // holds good values and only the comparison after the write can find the difference.
  sim.options().parameterStoreFault = 24;
  const Run r = run({"--port", sim.devicePath(), "--write-params", file, "1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.contains("differs at offsets 24 (sent ")) << r.err.toStdString();
}

TEST_F(HeadlessParams, WorksWithTheBuiltInSimulator)
{
  const QString file = home.filePath("sim.vlp");
  // No port is given, so the fixture's own board plays no part. Each run brings its own simulator,
  // and the file is all that links the read to the write.
  const Run read = run({"--simulate", "--read-params", "4", file}, "--topology fc");
  ASSERT_EQ(read.exitCode, 0) << read.err.toStdString();
  const Run write = run({"--simulate", "--write-params", file, "5"}, "--topology fc");
  EXPECT_EQ(write.exitCode, 0) << write.err.toStdString();
}

TEST_F(HeadlessParams, WriteKeepsTheBoardsSetAsADatedBackupBeforeTheFirstByte)
{
  const QByteArray before = fc().parameterSet(2);
  const QString file =
      write("new.vlp", "[Setup]\r\nName=Fresh\r\nIniVersion=1\r\n[Others]\r\nMaxGas=181\r\n");
  QByteArray wire;
  std::optional<QStringList> atWrite;
  // The first three characters of a write request are its start mark, address and letter. They do
  // not depend on the payload, so 95 zero bytes serve to build them.
  const QByteArray writeStart = frame::Encode('s', BoardAddr(1), QByteArray(95, '\0')).left(3);
  QObject::connect(&sim, &SimBoardSet::received, [&](const QByteArray& b) {
    // Bytes may arrive in pieces, so they are collected and searched as a whole; a request split
    // over two signals would be missed otherwise.
    wire += b;
    // The folder is listed at the moment the request reaches the board. Looking after the run
    // could not tell a backup made before the write from one made after it. Only the first request
    // counts, so the later run does not replace the listing.
    if (!atWrite && wire.contains(writeStart))
      atWrite = QDir(backups()).entryList({"*.vlp"}, QDir::Files);
  });
  const Run r = run({"--port", sim.devicePath(), "--write-params", file, "2"});
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  ASSERT_TRUE(atWrite.has_value());
  ASSERT_EQ(atWrite->size(), 1) << "on disk before the write went out";
  BackupEntry e;
  ASSERT_TRUE(ParameterBackup::ParseFileName(atWrite->at(0), e)) << atWrite->at(0).toStdString();
  EXPECT_EQ(e.bank, 2);
  ParameterSet saved;
  ASSERT_TRUE(LoadParameterFile(backups() + "/" + atWrite->at(0), saved).ok());
  ParameterSet was;
  was.assign(reinterpret_cast<const uint8_t*>(before.constData()), ParameterSet::kSize);
  EXPECT_EQ(saved.name(), was.name());
  // Offset 21 is the byte this write changes, so the old value here proves that the backup holds
  // the board's set and not the one from the file.
  EXPECT_EQ(saved[21], uint8_t(before[21]));
  EXPECT_TRUE(r.out.contains("Backup of parameter set 2")) << r.out.toStdString();
  EXPECT_TRUE(r.out.contains("CBSchubMax")) << "what changes is printed: " << r.out.toStdString();
  // The cast matters where char is signed: 181 would otherwise compare as -75.
  EXPECT_EQ(uint8_t(fc().parameterSet(2)[21]), 181);

  // No place for the backup: nothing is written.
  dataHome = write("not-a-folder", "x");
  const QByteArray now = fc().parameterSet(2);
  const Run blocked = run({"--port", sim.devicePath(), "--write-params", file, "2"});
  EXPECT_EQ(blocked.exitCode, 1);
  EXPECT_TRUE(blocked.err.contains("nothing was written")) << blocked.err.toStdString();
  EXPECT_TRUE(blocked.err.contains("not-a-folder")) << blocked.err.toStdString();
  EXPECT_EQ(fc().parameterSet(2), now);
}

TEST_F(HeadlessParams, DiffParamsExitsByWhatItFound)
{
  const QString a = write("a.vlp", "[Setup]\r\nName=A\r\nIniVersion=1\r\n[Gyro]\r\nP=120\r\n");
  // The same values as a.vlp with lower-case names and bare line feeds: the comparison is between
  // loaded values, not between texts.
  const QString same = write("same.vlp", "[setup]\nname=A\niniversion=1\n[gyro]\np=120\n");
  const QString b = write("b.vlp", "[Setup]\r\nName=B\r\nIniVersion=1\r\n[Gyro]\r\nP=252\r\n");
  const QString newer = write("newer.vlp", "[Setup]\r\nIniVersion=2\r\n");
  const QString m1 = write("m1.vlm", "[Info]\r\nName=Q\r\nVersion=1\r\n[Nick]\r\nMotor1=64\r\n");
  const QString m2 = write("m2.vlm", "[Info]\r\nName=Q\r\nVersion=1\r\n[Nick]\r\nMotor1=-64\r\n");

  const Run none = run({"--diff-params", a, same});
  EXPECT_EQ(none.exitCode, 0) << none.err.toStdString();
  EXPECT_EQ(none.out, "No differences.\n");

  const Run some = run({"--diff-params", a, b});
  EXPECT_EQ(some.exitCode, 1) << some.err.toStdString();
  const QStringList lines = some.out.split('\n', Qt::SkipEmptyParts);
  // One heading with both file names and one line for each difference, here the gyro value and the
  // name. The value 252 is shown as Poti 2, not as a number.
  ASSERT_EQ(lines.size(), 3) << some.out.toStdString();
  EXPECT_TRUE(lines[0].contains("a.vlp") && lines[0].contains("b.vlp"));
  EXPECT_TRUE(lines[1].startsWith("CBGyro_P ") && lines[1].contains("120") && lines[1].contains("Poti 2"))
      << lines[1].toStdString();
  EXPECT_TRUE(lines[2].startsWith("EName ")) << lines[2].toStdString();
  EXPECT_TRUE(some.err.isEmpty());

  const Run mixers = run({"--diff-params", m1, m2});
  EXPECT_EQ(mixers.exitCode, 1);
  EXPECT_TRUE(mixers.out.contains("Motor 1 Nick")) << mixers.out.toStdString();

  // Exit code 2 keeps "could not compare" apart from 1, "they differ", so a script can tell them
  // apart. The last pair mixes a parameter file with a mixer file.
  for (const QStringList& bad :
       {QStringList{a, home.filePath("none.vlp")}, QStringList{newer, a}, QStringList{a, m1}}) {
    const Run r = run(QStringList{"--diff-params"} + bad);
    EXPECT_EQ(r.exitCode, 2) << bad.join(' ').toStdString();
    // Picks the argument that is not a.vlp, since that is the one at fault in each pair: none.vlp,
    // newer.vlp and m1.vlm.
    const QString named = QFileInfo(bad[0] == a ? bad[1] : bad[0]).fileName();
    EXPECT_TRUE(r.err.contains(named)) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
  }
  EXPECT_FALSE(CommandLine::parse({"--diff-params", a}).error.isEmpty());
  EXPECT_FALSE(CommandLine::parse({"--diff-params", a, b, "--read-params", "1", "x"}).error.isEmpty());
}

TEST_F(HeadlessParams, DiffParamsAgainstTheDefaultsListsWhatTheFileChanges)
{
  // A file with nothing but its name loads as the defaults.
  const QString plain = write("plain.vlp", "[Setup]\r\nName=Plain\r\nIniVersion=1\r\n");
  const Run none = run({"--diff-params", plain, "--defaults"});
  EXPECT_EQ(none.exitCode, 0) << none.out.toStdString() << none.err.toStdString();
  EXPECT_EQ(none.out, "No differences.\n");

  const QString tuned = write("tuned.vlp", "[Setup]\r\nName=Tuned\r\nIniVersion=1\r\nGlobalConfig=1\r\n"
                                           "[Gyro]\r\nP=251\r\n[Channels]\r\nNick=1\r\n");
  const Run some = run({"--diff-params", tuned, "--defaults"});
  EXPECT_EQ(some.exitCode, 1) << some.err.toStdString();
  const QStringList lines = some.out.split('\n', Qt::SkipEmptyParts);
  // The heading, the gyro line and one more, which leaves GlobalConfig=1 as the other change. Here
  // 251 is shown as Poti 1.
  ASSERT_EQ(lines.size(), 3) << some.out.toStdString();
  EXPECT_TRUE(lines[0].contains("defaults") && lines[0].contains("tuned.vlp")) << lines[0].toStdString();
  // Nick=1 is its default and the name is the file's own: neither is listed.
  EXPECT_TRUE(some.out.contains(QRegularExpression("CBGyro_P .*120.*Poti 1"))) << some.out.toStdString();
  EXPECT_FALSE(some.out.contains("SE_Nick")) << some.out.toStdString();
  EXPECT_FALSE(some.out.contains("EName")) << some.out.toStdString();

  const QString mixer = write("m.vlm", "[Info]\r\nName=Q\r\nVersion=1\r\n");
  // A mixer file has no defaults to compare with here, two files leave no room for them, and a
  // file that does not exist cannot be loaded. All three count as errors, not as differences.
  for (const QStringList& bad : {QStringList{"--diff-params", mixer, "--defaults"},
                                 QStringList{"--diff-params", tuned, plain, "--defaults"},
                                 QStringList{"--diff-params", home.filePath("none.vlp"), "--defaults"}}) {
    const Run r = run(bad);
    EXPECT_EQ(r.exitCode, 2) << bad.join(' ').toStdString();
    EXPECT_TRUE(r.err.startsWith("vl-tool: ")) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
  }
}

// --write-params sends what the parameter window sends after loading the
// same file, not the file's raw numbers: the window's channel spin edits
// show only 1..8 and it rebuilds the flip byte from its five bits.
TEST_F(HeadlessParams, WritesWhatTheWindowWouldSendAfterLoadingTheFile)
{
  const QString file = write("odd.vlp", "[Setup]\r\nName=Odd\r\nIniVersion=1\r\n"
                                        "[Channels]\r\nNick=0\r\nRoll=200\r\nGas=3\r\n"
                                        "[Loop]\r\nConfig=255\r\n"
                                        "[Camera]\r\nServoNickInvert=7\r\n");
  const Run r = run({"--port", sim.devicePath(), "--write-params", file, "2"});
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  const QByteArray bank2 = fc().parameterSet(2);
  // Each row is an offset in the stored set and the value expected there. Channels are brought
  // into 1 to 8, so 0 becomes 1 and 200 becomes 8, while 3 passes unchanged; 255 keeps its low
  // five bits, which is 0x1F.
  const struct
  {
    int offset;
    int sent;
    const char* why;
  } bytes[] = {{2, 1, "Nick 0 shows as channel 1"},
               {3, 8, "Roll 200 shows as channel 8"},
               {4, 3, "Gas as in the file"},
               {77, 0x1F, "five flip bits, 255 has no more"},
               {78, 1, "the camera check box is on or off"}};
  for (const auto& b : bytes)
    EXPECT_EQ(uint8_t(bank2[b.offset]), b.sent) << b.why;
  // The name starts at offset 83. The length is given so that the 0 after "Odd" is compared too,
  // which shows that no rest of a longer old name follows directly.
  EXPECT_EQ(bank2.mid(83, 4), QByteArray("Odd\0", 4));
}

// The line goes away while --write-params runs: said as a lost connection,
// not as a board that sends nothing.
TEST_F(HeadlessParams, APulledLineIsSaidAsAConnectionLost)
{
  const QString file = write("any.vlp", "[Setup]\r\nName=Any\r\nIniVersion=1\r\n");
  // A board that does not answer keeps the program waiting, so the line is sure to go while the
  // run is still under way.
  sim.options().parameterSilent = true;
  bool pulled = false;
  QObject::connect(&sim, &SimBoardSet::received, &sim, [&](const QByteArray&) {
    if (!pulled) {
      pulled = true;
      // Unplugging waits for the next turn of the event loop, so the simulator is not taken off
      // the line in the middle of its own signal.
      QTimer::singleShot(0, &sim, [&] { sim.unplug(); });
    }
  });
  const Run r = run({"--port", sim.devicePath(), "--write-params", file, "2"});
  // Without this check the test could pass on a failure that came before any byte reached the
  // board.
  EXPECT_TRUE(pulled);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.contains("Connection lost")) << r.err.toStdString();
  EXPECT_FALSE(r.err.contains("No data received")) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(sim.devicePath())) << "names the port";
}

TEST(HeadlessParamsCommandLine, BanksAndFilesAreChecked)
{
  const CommandLine ok = CommandLine::parse({"--read-params", "3", "a.vlp"});
  EXPECT_TRUE(ok.error.isEmpty());
  EXPECT_EQ(ok.readParamsBank, 3);
  EXPECT_EQ(ok.readParamsFile, "a.vlp");
  // The order differs between the two options: reading takes the bank and then the file, writing
  // the file and then the bank.
  const CommandLine w = CommandLine::parse({"--write-params", "b.vlp", "2", "--port", "/dev/pts/3"});
  EXPECT_EQ(w.writeParamsBank, 2);
  EXPECT_EQ(w.writeParamsFile, "b.vlp");
  // A bank above 5, a bank that is no number, an argument left out of either option, and both
  // options at once.
  for (const QStringList& bad :
       {QStringList{"--read-params", "6", "a.vlp"}, QStringList{"--read-params", "x", "a"},
        QStringList{"--read-params", "3"}, QStringList{"--write-params", "a.vlp"},
        QStringList{"--read-params", "1", "a", "--write-params", "b", "2"}})
    EXPECT_FALSE(CommandLine::parse(bad).error.isEmpty()) << bad.join(' ').toStdString();
}

} // namespace

// With the default topology the line ends at the navigation board: the run
// switches it through to the flight controller, says so, and takes it back.
TEST(HeadlessParamsRouting, ReadAndWriteReachTheFlightControllerBehindTheNavigationBoard)
{
  QTemporaryDir home;
  // Its own simulator and not the fixture's, which has no navigation board to route through.
  SimBoardSet sim;
  ASSERT_TRUE(sim.start()) << sim.errorText().toStdString();
  const auto run = [&](const QStringList& args, QString* out, QString* err) {
    const ToolProcess::Run r = ToolProcess(home.path()).run(QStringList{"--port", sim.devicePath()} + args);
    *out = r.out;
    *err = r.err;
    return r.exitCode;
  };
  // Compared as the whole of standard error, so any further message fails the test. Both lines are
  // notices and appear in runs that exit with 0.
  const QString said = "The line ends at the navigation board: switching it through to the flight "
                       "controller.\nThe line is back at the navigation board.\n";
  const QString file = home.filePath("bank4.vlp");
  QString out, err;
  ASSERT_EQ(run({"--read-params", "4", file}, &out, &err), 0) << err.toStdString();
  EXPECT_EQ(err, said);
  // Asked of the simulator itself, because the printed line alone would not prove that the route
  // was really switched back.
  EXPECT_EQ(sim.engine().route(), SimEngine::Route::Navigation);

  SimBoard& fc = *sim.board(SimBoard::FlightController);
  const QByteArray bank4 = fc.parameterSet(4);
  ASSERT_EQ(run({"--write-params", file, "1"}, &out, &err), 0) << err.toStdString();
  EXPECT_EQ(err, said);
  EXPECT_TRUE(out.contains("written from " + file + " and read back unchanged")) << out.toStdString();
  // From offset 83 to the end, which begins with the name. Bank 4 was copied from the board before
  // the write, so this compares against the source and not against the file.
  EXPECT_EQ(fc.parameterSet(1).mid(83), bank4.mid(83)) << "the name came with the file";
  EXPECT_EQ(sim.engine().route(), SimEngine::Route::Navigation);
}
