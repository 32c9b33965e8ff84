// The whole board set: the file's name routes the navigation board's line to
// the board the file is meant for, and only that board's flash changes.
#include "FlashFixture.h"
#include "HexFile.h"
#include "app/TFMain.h"
#include "link/ReceiveDispatcher.h"
#include "sim/SimBoardSet.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// Fills the array from a linear congruential generator, so the same seed gives the same bytes on
// each run. The uint32_t state wraps modulo 2^32, and bits 16 to 23 become the byte. With seed 1
// the first state is 0x41C67EA6 and the first byte 0xC6.
QByteArray pattern(int size, uint32_t seed)
{
  QByteArray out(size, 0);
  for (int i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    out[i] = char(seed >> 16);
  }
  return out;
}

// One file and the board it must reach. board counts from 1, as sim.bootloader() does. name
// becomes the suffix of the test name, so it has to stay unique in its suite and free of spaces
// and punctuation.
struct RouteCase
{
  const char* name;
  const char* fileName;
  uint8_t board;
  int size;
};

// The member order matters: link takes waiter, and bl takes link, host and *image. Members are
// built from top to bottom and destroyed in reverse, so bl must stay below the objects it refers
// to.
struct BoardSetUpdate : ::testing::TestWithParam<RouteCase>
{
  QTemporaryDir dir;
  SimBoardSet sim;
  Waiter waiter;
  ScriptedDialogs dialogs;
  ComLink link{waiter};
  TestHost host;
  std::unique_ptr<FirmwareImage> image = std::make_unique<FirmwareImage>();
  Bootloader bl{link, host, *image};
  QString terminal;

  // The simulator has to start before its device path is asked for. A failed ASSERT here keeps the
  // test body from running.
  void SetUp() override
  {
    ASSERT_TRUE(sim.start()) << sim.errorText().toStdString();
    link.port().setPortName(sim.devicePath());
    ASSERT_TRUE(link.port().open()) << link.port().errorText().toStdString();
    QObject::connect(&link, &ComLink::terminalText, [this](const QString& t, TermColour) { terminal += t; });
  }
};

TEST_P(BoardSetUpdate, RoutesByNameAndFlashesOnlyThatBoard)
{
  const auto& c = GetParam();
  // Four slots let the board number serve as the index; slot 0 stays empty.
  QByteArray before[4];
  for (uint8_t b = 1; b <= 3; ++b)
    before[b] = sim.bootloader(b)->flash();
  const QByteArray data = pattern(c.size, c.board);
  const QString path = dir.filePath(c.fileName);
  ASSERT_TRUE(WriteHexFile(path, data));
  // Starts from a value other than 255, so the address check at the end shows that the update
  // itself changed it.
  host.address = 1;
  ASSERT_TRUE(bl.FirmwareUpdate(path)) << terminal.toStdString();
  // Compares only as many bytes as the image has; what lies behind them on the target board is
  // left unchecked. The other two boards are compared over their whole flash.
  EXPECT_EQ(sim.bootloader(c.board)->flash().left(c.size), data);
  for (uint8_t b = 1; b <= 3; ++b)
    if (b != c.board)
      EXPECT_EQ(sim.bootloader(b)->flash(), before[b]) << int(b);
  EXPECT_EQ(host.address, 255);
  EXPECT_TRUE(link.readersAttached());
}

// Each size fits its controller, for example 14000 bytes under the 0x37FF (14335) limit of the
// MEGA168. The 70000 bytes for board 2 run past 65535, so offsets that do not fit in 16 bits are
// covered too.
INSTANTIATE_TEST_SUITE_P(Boards, BoardSetUpdate,
                         ::testing::Values(RouteCase{"Pilotra", "Pilotra_MEGA644_V2.hex", 1, 40000},
                                           RouteCase{"Routra", "Routra_STR9_V2.hex", 2, 70000},
                                           RouteCase{"Polaro", "Polaro_MEGA168_V2.hex", 3, 14000}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same from the main window: the file chosen in the update dialog.
struct MainWindowBoardSet : ::testing::TestWithParam<RouteCase>
{
};

TEST_P(MainWindowBoardSet, FileChosenInTheDialogUpdatesItsBoardWithVerify)
{
  const auto& c = GetParam();
  QTemporaryDir dir;
  // setPath does not affect QSettings objects that already exist, so it comes before the window is
  // built.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
  SimBoardSet sim;
  ASSERT_TRUE(sim.start());
  Waiter waiter;
  ScriptedDialogs dialogs;
  ComLink link{waiter};
  link.port().setPortName(sim.devicePath());
  ASSERT_TRUE(link.port().open());
  ReceiveDispatcher dispatcher;
  TFMain w(link, dialogs, dispatcher, CommandLine{});
  QString terminal;
  QObject::connect(&link, &ComLink::terminalText, [&](const QString& t, TermColour) { terminal += t; });
  const QByteArray data = pattern(c.size, 40 + c.board);
  const QString path = dir.filePath(c.fileName);
  ASSERT_TRUE(WriteHexFile(path, data));
  // The answer must be queued before the click, because Button2Click returns only after the
  // update, and the checks below read the flash straight away.
  dialogs.fileAnswers << path;
  w.Button2Click();
  EXPECT_EQ(sim.bootloader(c.board)->flash().left(c.size), data) << terminal.toStdString();
  EXPECT_TRUE(w.AutoUpdateIsArmed());
  // Boards 1 and 3 must be read back, and the terminal must say so. For board 2 the test demands
  // the opposite: no such text and no block read.
  EXPECT_EQ(terminal.contains("\n\rVerifying data"), c.board != 2);
  EXPECT_EQ(sim.bootloader(c.board)->blocksRead() > 0, c.board != 2);
  EXPECT_TRUE(dialogs.shown.isEmpty());
  EXPECT_EQ(w.RecentFiles().value(0), path);
}

INSTANTIATE_TEST_SUITE_P(Boards, MainWindowBoardSet,
                         ::testing::Values(RouteCase{"Pilotra", "Pilotra_MEGA644_V2.hex", 1, 20000},
                                           RouteCase{"Routra", "Routra_STR9_V2.hex", 2, 20000},
                                           RouteCase{"Polaro", "Polaro_MEGA168_V2.hex", 3, 9000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BoardSetClose, ClosingTheWindowMidUpdateWaitsUntilTheBoardLeftItsBootloader)
{
  QTemporaryDir dir;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
  SimOptions o;
  o.wireTiming = true; // slow enough to close the window while blocks go out
  SimBoardSet sim(o);
  ASSERT_TRUE(sim.start());
  Waiter waiter;
  ScriptedDialogs dialogs;
  ComLink link{waiter};
  link.port().setPortName(sim.devicePath());
  ASSERT_TRUE(link.port().open());
  ReceiveDispatcher dispatcher;
  TFMain w(link, dialogs, dispatcher, CommandLine{});
  w.show();
  QString terminal;
  QObject::connect(&link, &ComLink::terminalText, [&](const QString& t, TermColour) { terminal += t; });
  const QByteArray data = pattern(12000, 3);
  const QString path = dir.filePath("Pilotra_MEGA644.hex");
  ASSERT_TRUE(WriteHexFile(path, data));
  // closed and exitedBeforeClose start with the values the checks reject, so a callback that never
  // ran cannot pass as a refused close.
  bool asked = false, closed = true, exitedBeforeClose = true;
  QObject::connect(&sim, &SimBoardSet::received, &w, [&] {
    // The count can stand at 10 for several received signals; asked makes sure that just one close
    // is requested.
    if (!asked && sim.bootloader(1)->blocksWritten() == 10) {
      asked = true;
      // The zero timer moves the close out of the signal handler into the event loop, which turns
      // while MRUManager1Click is still on the stack. The close thus reaches a window whose update
      // is under way.
      QTimer::singleShot(0, &w, [&] {
        exitedBeforeClose = sim.bootloader(1)->exited();
        closed = w.close();
      });
    }
  });
  w.MRUManager1Click(path);
  ASSERT_TRUE(asked);
  EXPECT_FALSE(exitedBeforeClose);
  EXPECT_FALSE(closed);
  EXPECT_TRUE(terminal.contains("A firmware update is running. Wait until it has finished."))
      << terminal.toStdString();
  // The refused close must not cut the write short: all 12000 bytes arrive, and the board leaves
  // its bootloader afterwards.
  EXPECT_EQ(sim.bootloader(1)->flash().left(data.size()), data);
  EXPECT_TRUE(sim.bootloader(1)->exited());
  EXPECT_TRUE(w.AutoUpdateIsArmed());
  EXPECT_FALSE(w.UpdateRunning());
  EXPECT_TRUE(w.isVisible());
  // Once the update has ended the window closes as always.
  EXPECT_TRUE(w.close());
  EXPECT_FALSE(w.isVisible());
}

TEST(BoardSetUnplug, PortLostMidWriteEndsTheUpdateAndTheLinkComesBack)
{
  QTemporaryDir dir;
  SimBoardSet sim;
  ASSERT_TRUE(sim.start());
  Waiter waiter;
  ScriptedDialogs dialogs;
  ComLink link{waiter};
  TestHost host;
  auto image = std::make_unique<FirmwareImage>();
  Bootloader bl{link, host, *image};
  link.port().setPortName(sim.devicePath());
  ASSERT_TRUE(link.port().open());
  QString red;
  QObject::connect(&link, &ComLink::terminalText, [&](const QString& t, TermColour c) {
    if (c == term::kLightRed)
      red += t;
  });
  // Counts the bytes that reached the simulator; a total above zero shows that the update had
  // really begun talking to the board.
  quint64 seen = 0;
  QObject::connect(&sim, &SimBoardSet::received, [&](const QByteArray& b) {
    seen += quint64(b.size());
    if (sim.bootloader(1)->blocksWritten() == 20)
      sim.unplug();
  });
  const QString path = dir.filePath("Pilotra_MEGA644.hex");
  // 60000 bytes stay below the 63488 at which a MEGA644 image is refused, so the size cannot be
  // what makes the update fail.
  ASSERT_TRUE(WriteHexFile(path, pattern(60000, 1)));
  EXPECT_FALSE(bl.FirmwareUpdate(path));
  // The port itself stays closed. What must come back is the state around it: readers attached,
  // buttons enabled, no update marked as running.
  EXPECT_FALSE(link.port().isOpen());
  EXPECT_TRUE(red.contains("The port was lost during the update")) << red.toStdString();
  EXPECT_TRUE(host.buttonsEnabled);
  EXPECT_FALSE(host.updateInProgress);
  EXPECT_TRUE(link.readersAttached());
  EXPECT_GT(seen, 0u);
}

TEST(BoardSetHeadless, SimulateFlashesTheFlightControllerWithExitZero)
{
  QTemporaryDir dir;
  const QString path = dir.filePath("Pilotra_MEGA644.hex");
  ASSERT_TRUE(WriteHexFile(path, pattern(8000, 2)));
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
  // Without these variables the program finds no display and no preset Qt platform, as on a
  // machine without a desktop.
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    env.remove(v);
  p.setProcessEnvironment(env);
  p.start(VL_TOOL_PATH, {"--simulate", "--flash", path});
  // A plain blocking wait is enough: with --simulate the child needs no simulator in this process,
  // so no event loop has to turn here.
  ASSERT_TRUE(p.waitForFinished(60000));
  const QString out = QString::fromUtf8(p.readAllStandardOutput());
  const QString err = QString::fromUtf8(p.readAllStandardError());
  EXPECT_EQ(p.exitCode(), 0) << out.toStdString() << err.toStdString();
  EXPECT_TRUE(err.contains("Controller: MEGA644")) << err.toStdString();
  EXPECT_TRUE(err.contains("Verifying data... 100%"));
  // Compares the whole of standard output, so progress or controller lines that strayed from
  // standard error would fail the test.
  EXPECT_EQ(out, "Update finished.\n");
}

} // namespace
