// Every save onto a full disk, through the real program: the real vl-tool
// binary and the real windows, writing into a small tmpfs that is full
// (tests/common/FullDisk). A save that cannot be made keeps the old file,
// says why in the system's words, and a command exits non-zero.
#include "app/CommandLine.h"
#include "app/Program.h"
#include "app/TFMain.h"
#include "common/FullDisk.h"
#include "common/LinkFixture.h"
#include "debug/ScopePanel.h"
#include "debug/TFDebug.h"
#include "link/ComTerminal.h"
#include "link/FrameCodec.h"
#include "link/ReceiveDispatcher.h"
#include "link/SessionControl.h"
#include "link/SessionFile.h"
#include "sim/SimBoardSet.h"
#include "update/TestHttpServer.h"

#include <QAction>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace {

constexpr const char* kNoSpace = "No space left on device";

QByteArray readAll(const QString& path)
{
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QByteArray smallJpeg()
{
  QImage img(64, 48, QImage::Format_RGB32);
  img.fill(Qt::darkGreen);
  QByteArray bytes;
  QBuffer b(&bytes);
  b.open(QIODevice::WriteOnly);
  img.save(&b, "JPG");
  return bytes;
}

// The real program against the simulated flight controller on a pty and a
// real HTTP server on 127.0.0.1, both answering from this process.
struct ToolOnFullDisk : ::testing::Test
{
  FullDisk disk;
  QTemporaryDir home;
  SimBoardSet sim{[] {
    SimOptions o;
    o.topology = SimOptions::Topology::FlightControllerOnly;
    return o;
  }()};
  TestHttpServer server;
  Waiter waiter;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

  int exitCode = -1;
  QString out, err;

  void SetUp() override
  {
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    ASSERT_TRUE(sim.start()) << sim.errorText().toStdString();
    ASSERT_TRUE(server.start());
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_CACHE_HOME", home.filePath("cache"));
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY"})
      env.remove(v);
    env.insert("QT_QPA_PLATFORM", "none-such"); // needs none
  }

  void setting(const QString& key, const QVariant& value)
  {
    QSettings st(home.filePath("config/Velkaro/VL-Tool.conf"), QSettings::NativeFormat);
    st.setValue(key, value);
  }

  // Runs the program while this process keeps the boards and the server answering.
  void run(const QStringList& args, int ms = 60000)
  {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(VL_TOOL_PATH, args);
    ASSERT_TRUE(p.waitForStarted(5000));
    const bool ended = waiter.WaitUntil([&] { return p.state() == QProcess::NotRunning; }, ms);
    if (!ended) {
      p.kill();
      p.waitForFinished(3000);
    }
    exitCode = ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    out = QString::fromUtf8(p.readAllStandardOutput());
    err = QString::fromUtf8(p.readAllStandardError());
  }
};

// One save of the program: what is on the disk before, the command, and the
// file that must come out of it as it was.
struct SaveCase
{
  const char* name;
  std::function<void(ToolOnFullDisk&)> prepare; // files on the disk, settings
  std::function<QStringList(ToolOnFullDisk&)> args;
  const char* kept; // a file on the disk that must stay as it was; stderr names it
};

void PrintTo(const SaveCase& c, std::ostream* os)
{
  *os << c.name;
}

struct SaveOnAFullDisk : ToolOnFullDisk, ::testing::WithParamInterface<SaveCase>
{
};

TEST_P(SaveOnAFullDisk, KeepsTheOldFileSaysWhyAndExitsNonZero)
{
  const SaveCase& c = GetParam();
  c.prepare(*this);
  const QByteArray before = readAll(disk.filePath(c.kept));
  ASSERT_NE(before, QByteArray("<missing>"));
  ASSERT_TRUE(disk.fill());
  run(c.args(*this));
  EXPECT_NE(exitCode, 0) << err.toStdString();
  EXPECT_TRUE(err.contains(kNoSpace)) << err.toStdString();
  EXPECT_TRUE(err.contains(QFileInfo(c.kept).fileName())) << "names the file: " << err.toStdString();
  EXPECT_FALSE(out.contains("saved to")) << out.toStdString();
  EXPECT_EQ(readAll(disk.filePath(c.kept)), before);
  // No temporary file is left behind either.
  const QStringList left = QDir(QFileInfo(disk.filePath(c.kept)).absolutePath())
                               .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  for (const QString& f : left)
    EXPECT_TRUE(f == ".filler" || f == QFileInfo(c.kept).fileName()) << f.toStdString();
}

const QByteArray kOldSet = "[Setup]\r\nName=Kept\r\nIniVersion=1\r\n[Others]\r\nMaxGas=190\r\n";
const QByteArray kOldList =
    "###\nPilotra V0.74d\nhttp://127.0.0.1:1/files/Pilotra_V0_74d.zip\n\n\nold list\n";

const SaveCase kSaves[] = {
    {"ReadParams", [](ToolOnFullDisk& t) { ASSERT_TRUE(t.disk.put("existing.vlp", kOldSet)); },
     [](ToolOnFullDisk& t) {
       return QStringList{"--port", t.sim.devicePath(), "--read-params", "4",
                          t.disk.filePath("existing.vlp")};
     },
     "existing.vlp"},
    {"VersionList",
     [](ToolOnFullDisk& t) {
       ASSERT_TRUE(t.disk.put("Downloads/VL-Versions.txt", kOldList));
       t.setting("Update/Server_Address", t.server.base());
       t.setting("Update/Downloads_Folder", t.disk.filePath("Downloads"));
       t.server.serve("/files/VL-Versions.txt", "###\nPilotra V0.80\n" + t.server.base().toUtf8() +
                                                    "/files/Pilotra_V0_80.zip\n\n\nnew list\n");
     },
     [](ToolOnFullDisk&) {
       return QStringList{"--download", "Pilotra V0.80"};
     },
     "Downloads/VL-Versions.txt"},
    {"GeoTag", [](ToolOnFullDisk& t) { ASSERT_TRUE(t.disk.put("map.jpg", smallJpeg())); },
     [](ToolOnFullDisk& t) {
       return QStringList{"--geotag", t.disk.filePath("map.jpg"), "--edges", "53.5,53.25,-7.25,7.75"};
     },
     "map.jpg"},
};

INSTANTIATE_TEST_SUITE_P(Saves, SaveOnAFullDisk, ::testing::ValuesIn(kSaves),
                         [](const auto& info) { return std::string(info.param.name); });

// The backup that protects the board's set cannot be made: the board keeps it.
TEST_F(ToolOnFullDisk, NoRoomForTheBackupLeavesTheBoardsSetAlone)
{
  setting("Backup/Folder", disk.filePath("Backups"));
  ASSERT_TRUE(disk.put("Backups/2026-01-01_1200_bank2.vlp", kOldSet));
  const QString file = home.filePath("new.vlp");
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("[Setup]\r\nName=Fresh\r\nIniVersion=1\r\n[Others]\r\nMaxGas=181\r\n");
  f.close();
  const QByteArray board = sim.board(SimBoard::FlightController)->parameterSet(2);
  QByteArray wire;
  QObject::connect(&sim, &SimBoardSet::received, [&wire](const QByteArray& b) { wire += b; });
  ASSERT_TRUE(disk.fill());
  run({"--port", sim.devicePath(), "--write-params", file, "2"});
  EXPECT_EQ(exitCode, 1) << err.toStdString();
  EXPECT_TRUE(err.contains(kNoSpace)) << err.toStdString();
  EXPECT_TRUE(err.contains("nothing was written")) << err.toStdString();
  EXPECT_FALSE(out.contains("Backup of parameter set")) << out.toStdString();
  EXPECT_EQ(sim.board(SimBoard::FlightController)->parameterSet(2), board);
  EXPECT_FALSE(wire.contains(frame::Encode('s', BoardAddr(1), QByteArray(95, '\0')).left(3)))
      << "no write request went out";
  EXPECT_EQ(QDir(disk.filePath("Backups")).entryList(QDir::Files | QDir::Hidden),
            QStringList{"2026-01-01_1200_bank2.vlp"});
  EXPECT_EQ(readAll(disk.filePath("Backups/2026-01-01_1200_bank2.vlp")), kOldSet);
}

// The disk fills up during a CSV recording: what was recorded up to then stays,
// as a valid CSV that ends with a whole line, and the run says so.
TEST_F(ToolOnFullDisk, RecordCsvKeepsTheSamplesWrittenBeforeTheDiskFilledUp)
{
  const QString path = disk.filePath("flight.csv");
  ASSERT_TRUE(disk.put("flight.csv", "an older recording\r\n"));
  // Room for the header and about two seconds of samples.
  ASSERT_TRUE(disk.fill(8 * 1024));
  env.insert("VL_SIM_OPTIONS", "--topology fc");
  run({"--record-csv", path, "--simulate", "--seconds", "60"}, 90000);
  EXPECT_EQ(exitCode, 1) << err.toStdString();
  EXPECT_TRUE(err.contains(QString("cannot write \"%1\": %2").arg(path, kNoSpace))) << err.toStdString();
  const QByteArray csv = readAll(path);
  ASSERT_TRUE(csv.startsWith("\"Index\";")) << csv.left(100).toStdString();
  ASSERT_TRUE(csv.endsWith("\r\n"));
  const QList<QByteArray> lines = csv.trimmed().split('\n');
  ASSERT_GE(lines.size(), 3) << "a header and samples";
  for (int i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].count(';'), 33) << i; // 32 channels and the receive time
    EXPECT_TRUE(lines[i].startsWith(QByteArray::number(i - 1) + ";")) << i;
  }
  // What was recorded is the result (standard output); the failure is the last line.
  EXPECT_EQ(out, QString("%1 samples written to %2\n").arg(lines.size() - 1).arg(path)) << out.toStdString();
  EXPECT_TRUE(err.trimmed().split('\n').last().startsWith("vl-tool: cannot write")) << err.toStdString();
  EXPECT_FALSE(QFile::exists(path + ".part"));
}

// The session recording beside a CSV recording runs out of room: the run fails.
TEST_F(ToolOnFullDisk, SessionRecordingOnAFullDiskFailsTheRun)
{
  const QString session = disk.filePath("run.vlsession");
  ASSERT_TRUE(disk.fill(4 * 1024));
  env.insert("VL_SIM_OPTIONS", "--topology fc");
  run({"--record-csv", home.filePath("ok.csv"), "--record", session, "--simulate", "--seconds", "60"}, 90000);
  EXPECT_EQ(exitCode, 1) << err.toStdString();
  EXPECT_TRUE(err.contains("Session recording stopped")) << err.toStdString();
  EXPECT_TRUE(err.contains(kNoSpace)) << err.toStdString();
  // What is in the file reads as whole records.
  session::Reader r;
  ASSERT_TRUE(r.open(session)) << r.error().toStdString();
  session::Record rec;
  while (r.next(rec)) {
  }
  EXPECT_FALSE(r.truncated());
  EXPECT_TRUE(r.error().isEmpty()) << r.error().toStdString();
}

// With the windows: the recording's end is said on standard error as well.
TEST_F(ToolOnFullDisk, SessionRecordingWithTheWindowsSaysItStopped)
{
  const QString session = disk.filePath("window.vlsession");
  ASSERT_TRUE(disk.fill(4 * 1024));
  QProcessEnvironment withDisplay = env;
  withDisplay.remove("QT_QPA_PLATFORM");
  withDisplay.insert("DISPLAY", qEnvironmentVariable("DISPLAY"));
  if (qEnvironmentVariableIsEmpty("DISPLAY"))
    withDisplay.insert("QT_QPA_PLATFORM", "offscreen");
  withDisplay.insert("VL_SIM_OPTIONS", "--topology fc");
  QProcess p;
  p.setProcessEnvironment(withDisplay);
  p.start(VL_TOOL_PATH, {"--record", session, "--simulate"});
  ASSERT_TRUE(p.waitForStarted(5000));
  QByteArray said;
  waiter.WaitUntil(
      [&] {
        said += p.readAllStandardError();
        return said.contains("Session recording stopped") || p.state() == QProcess::NotRunning;
      },
      60000);
  p.kill();
  p.waitForFinished(3000);
  EXPECT_TRUE(said.contains("vl-tool: Session recording stopped: Cannot write")) << said.toStdString();
  EXPECT_TRUE(said.contains(kNoSpace)) << said.toStdString();
}

// ---- In the windows ----

struct WindowsOnFullDisk : LinkFixture
{
  FullDisk disk;
  std::unique_ptr<Program> program;

  void SetUp() override
  {
    LinkFixture::SetUp();
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    program = std::make_unique<Program>(link, dialogs, CommandLine{});
  }
  void TearDown() override
  {
    program.reset();
    LinkFixture::TearDown();
  }
};

TEST_F(WindowsOnFullDisk, CsvExportFromTheChartKeepsTheOldFileAndShowsWhy)
{
  TFDebug& debug = program->FDebug();
  debug.show();
  debug.pollTimer()->stop();
  ScopePanel& scope = debug.scope();
  QTest::mouseClick(scope.placed().BStart, Qt::LeftButton);
  for (int i = 0; i < 3; ++i) {
    QByteArray p(66, '\0');
    p[2] = char(i);
    const QByteArray f = Reply('D', 1, p);
    program->dispatcher().Dispatch(f.mid(1, f.size() - 2));
  }
  QTest::mouseClick(scope.placed().BStop, Qt::LeftButton);
  ASSERT_TRUE(disk.put("old.csv", "\"Index\";\"kept\"\r\n0;1\r\n"));
  const QByteArray before = readAll(disk.filePath("old.csv"));
  ASSERT_TRUE(disk.fill());
  dialogs.fileAnswers << disk.filePath("old.csv");
  dialogs.answers << MsgResult::No; // all channels
  QTest::mouseClick(scope.placed().BExportCSV, Qt::LeftButton);
  ASSERT_FALSE(dialogs.shown.isEmpty());
  const auto& box = dialogs.shown.last();
  EXPECT_EQ(box.icon, MsgIcon::Error);
  EXPECT_TRUE(box.text.contains(kNoSpace)) << box.text.toStdString();
  EXPECT_TRUE(box.text.contains("old.csv")) << box.text.toStdString();
  EXPECT_EQ(readAll(disk.filePath("old.csv")), before);
}

TEST_F(WindowsOnFullDisk, TerminalSaveOutputKeepsTheOldFileAndShowsWhy)
{
  TFMain& main = program->FMain();
  ComTerminal* term = main.terminal();
  ASSERT_NE(term, nullptr);
  link.WriteTerminal("a line of the board's output\n\r", term::kGreen);
  ASSERT_TRUE(disk.put("output.txt", "what was saved before\n"));
  ASSERT_TRUE(disk.fill());
  dialogs.fileAnswers << disk.filePath("output.txt");
  bool triggered = false;
  for (QAction* a : term->contextMenu()->actions())
    if (a->text() == QString::fromUtf8("Save output…") && a->isEnabled()) {
      a->trigger();
      triggered = true;
    }
  ASSERT_TRUE(triggered) << "the menu offers it";
  ASSERT_EQ(dialogs.shown.size(), 1);
  EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::Error);
  EXPECT_TRUE(dialogs.shown[0].text.contains(kNoSpace)) << dialogs.shown[0].text.toStdString();
  EXPECT_EQ(readAll(disk.filePath("output.txt")), QByteArray("what was saved before\n"));
}

// The program learns that the session recording broke (its exit status with
// the windows comes from this), however the main window's box is answered.
TEST_F(WindowsOnFullDisk, ABrokenSessionRecordingIsKeptForTheExitStatus)
{
  ASSERT_TRUE(openPort());
  ASSERT_TRUE(disk.fill(4 * 1024));
  ASSERT_TRUE(program->session().startRecording(disk.filePath("s.vlsession")))
      << program->session().error().toStdString();
  EXPECT_FALSE(program->sessionFailed());
  const QByteArray chunk(512, 'x');
  ASSERT_TRUE(waitFor(
      [&] {
        if (!program->session().recording())
          return true;
        pty.write(chunk);
        return false;
      },
      20000));
  EXPECT_TRUE(program->sessionFailed());
  ASSERT_FALSE(dialogs.shown.isEmpty());
  EXPECT_TRUE(dialogs.shown.last().text.contains(kNoSpace)) << dialogs.shown.last().text.toStdString();
}

// Settings in a folder that cannot be written: said once, in a box, when
// the main window's set-up is done (before the debug window opens).
TEST_F(WindowsOnFullDisk, AReadOnlySettingsFolderIsSaidOnce)
{
  program.reset();
  const QString file =
      QCoreApplication::organizationName() + "/" + QCoreApplication::applicationName() + ".conf";
  ASSERT_TRUE(disk.put(file, "[Setup]\nComPort1_BaudRate=57600\n"));
  ASSERT_TRUE(disk.makeReadOnly());
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, disk.path());
  const auto warnings = [this] {
    int n = 0;
    for (const auto& b : dialogs.shown)
      n += b.text.startsWith("The settings cannot be saved to ") ? 1 : 0;
    return n;
  };
  program = std::make_unique<Program>(link, dialogs, CommandLine{});
  TFMain& main = program->FMain();
  main.show();
  ASSERT_TRUE(waitFor([&] { return warnings() > 0; }, 10000));
  for (const auto& b : dialogs.shown)
    if (b.text.startsWith("The settings cannot be saved to ")) {
      EXPECT_EQ(b.caption, QString("Warning"));
      EXPECT_EQ(b.icon, MsgIcon::Warning);
      EXPECT_TRUE(b.text.contains("Read-only file system")) << b.text.toStdString();
      EXPECT_TRUE(b.text.contains(disk.filePath(file))) << b.text.toStdString();
    }
  main.hide();
  main.show();
  main.close();
  EXPECT_EQ(warnings(), 1);
}

} // namespace
