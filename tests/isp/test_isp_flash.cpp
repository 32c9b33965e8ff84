/*
 * Runs the main window's ISP flashing from button press to finished target. Most tests write a
 * settings file and a HEX file, queue the file dialog's answer and call Button1Click, which
 * returns only after the run has ended. Meanwhile the event loop keeps turning, so a
 * Stk500Responder in the same process can answer avrdude over a pty, and handlers on its signals
 * can look at the window or press STOP in mid-run. Afterwards the tests compare the chip's memory,
 * the recorded terminal text, the dialogs shown and the state of the serial port. The runs with a
 * real avrdude need it installed under /usr/bin or, for some, /usr/local/bin.
 */
#include "app/TFMain.h"
#include "common/Controls.h"
#include "common/LinkFixture.h"
#include "common/Pty.h"
#include "common/ScriptedDialogs.h"
#include "core/Waiter.h"
#include "firmware/IspCommand.h"
#include "firmware/IspProgrammer.h"
#include "isp/Stk500Responder.h"
#include "link/ComLink.h"
#include "link/ComTerminal.h"
#include "link/ReceiveDispatcher.h"
#include "widgets/ComComboBox.h"
#include "widgets/ComLed.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>

namespace {

// An Intel HEX file of the given segments, 16 data bytes per record.
QByteArray IntelHex(const QList<std::pair<int, QByteArray>>& segments)
{
  // The address field has 16 bits and no extended address records are written, so segments have to
  // end at or below 0x10000.
  QByteArray out;
  // Builds one record as raw bytes (length, address high and low, type, data, checksum) and turns
  // it into hex text only at the end.
  auto record = [&](int type, int address, const QByteArray& data) {
    QByteArray r;
    r.append(char(data.size()));
    r.append(char(address >> 8));
    r.append(char(address));
    r.append(char(type));
    r.append(data);
    uint8_t sum = 0;
    for (char c : r)
      sum = uint8_t(sum + uint8_t(c));
    // The checksum is the two's complement of the sum, so that all bytes of a record add up to 0
    // modulo 256. The end record 00 00 00 01 sums to 1 and gets FF, which makes ":00000001FF".
    r.append(char(uint8_t(-sum)));
    out += ':' + r.toHex().toUpper() + "\r\n";
  };
  // mid() stops at the end of the data, so the last record of a segment may be shorter than 16
  // bytes. 64 bytes at 0x3800 give four records, at 0x3800, 0x3810, 0x3820 and 0x3830.
  for (const auto& [start, data] : segments)
    for (int off = 0; off < data.size(); off += 16)
      record(0, start + off, data.mid(off, 16));
  // The end-of-file record; it has to come last because readers stop there.
  record(1, 0, {});
  return out;
}

// Makes n repeatable pseudo-random bytes with a linear congruential generator: the same size and
// seed give the same bytes on each run, and other seeds tell two segments apart.
QByteArray Pattern(int n, int seed)
{
  QByteArray b(n, 0);
  uint32_t x = uint32_t(seed) * 2654435761u + 1;
  for (int i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // Takes bits 16 to 23, because the low bits of such a generator repeat after very few steps.
    b[i] = char(x >> 16);
  }
  return b;
}

// One terminalText signal as it arrived. It may be a piece of a line or several lines, so searches
// over longer output go through allText().
struct TerminalLine
{
  QString text;
  TermColour colour;
};

// The main window between two ptys: board carries its normal link, target the programmer. Members
// are destroyed in reverse order, so FMain goes before the dispatcher and the locations it was
// given by reference and by pointer. Tests change where after SetUp and rely on the window seeing
// the change through that pointer.
struct IspFlash : LinkFixture
{
  QTemporaryDir tmp;
  Pty& board = pty; // the port the main window normally talks on
  Pty target;       // where the programmer sits
  isp::Locations where;
  ReceiveDispatcher dispatcher;
  std::unique_ptr<TFMain> FMain;
  QList<TerminalLine> lines;

  void SetUp() override
  {
    // The base set-up runs first, since the code below already uses the link and the pty it
    // provides.
    LinkFixture::SetUp();
    ASSERT_TRUE(tmp.isValid());
    // "empty" stays without files; tests use it as a search path on which no avrdude can be found.
    for (const char* d : {"prog", "settings", "copy", "fw", "empty"})
      ASSERT_TRUE(QDir(tmp.path()).mkpath(d));
    where.programDir = tmp.filePath("prog");
    where.settingsDir = tmp.filePath("settings");
    where.copyDir = tmp.filePath("copy");
    where.searchPath = {QStringLiteral("/usr/bin"), QStringLiteral("/usr/local/bin")};

    CommandLine cl;
    cl.port = board.slavePath();
    link.port().setPortName(board.slavePath());
    FMain = std::make_unique<TFMain>(link, dialogs, dispatcher, cl);
    FMain->SetIspLocations(&where);
    // What the one-time set-up gives the button; the set-up itself would open
    // the debug window modally.
    Control<QPushButton>(FMain.get(), "Button1")->setText("FLASH Bootloader (ISP)...");
    ASSERT_TRUE(link.port().open()) << link.port().errorText().toStdString();
    // Connected last, so nothing printed during set-up gets into lines; the cancelled-dialog test
    // relies on starting with an empty list.
    QObject::connect(&link, &ComLink::terminalText, [this](const QString& t, TermColour c) {
      lines.append({t, c});
    });
  }

  // The file is flushed and closed when f goes out of scope, so the settings are complete on disk
  // before the button is pressed.
  void writeSettings(const QByteArray& text)
  {
    QFile f(QDir(where.settingsDir).filePath("avrdude_programmer.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }

  // Puts the file in fw, apart from the copy folder, so that a copy found there later was made by
  // the window. EXPECT is used because ASSERT cannot return from a function with a result.
  QString writeHex(const QString& name, const QByteArray& hex)
  {
    const QString path = tmp.filePath("fw/" + name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(hex);
    return path;
  }

  // Joins the pieces of one colour in order of arrival, so a search also finds text that was split
  // over two signals.
  QString allText(TermColour colour) const
  {
    QString s;
    for (const auto& l : lines)
      if (l.colour == colour)
        s += l.text;
    return s;
  }

  // Matches one whole signal exactly, line ending included; a part of a longer piece does not
  // count.
  bool printed(const QString& text, TermColour colour) const
  {
    for (const auto& l : lines)
      if (l.text == text && l.colour == colour)
        return true;
    return false;
  }
};

// The complete run: real avrdude erases, writes and verifies the chip, and the test checks flash,
// fuses, terminal output, port handling and the copied file.
TEST_F(IspFlash, RealAvrdudeWritesTheBootloaderAndItsFusesOverAPty)
{
  Stk500Responder chip(target.masterFd(), Stk500Responder::Mega168());
  // Old contents everywhere: only avrdude's erase brings back the blank 0xFF.
  chip.flash.fill(char(0x00));
  // Quotes in Parameter are taken apart as a shell would, with no shell.
  writeSettings(QString("[avrdude-config]\nProgrammer=arduino\nPort=%1\nParameter=-b '115200'\n")
                    .arg(target.slavePath())
                    .toUtf8());
  // The loader fills the top of the chip exactly: 0x3800 + 0x800 = 0x4000, which is 16 KB. The gap
  // from 0x80 up to 0x3800 appears in no record and shows whether the erase happened.
  const QByteArray vectors = Pattern(0x80, 1);
  const QByteArray loader = Pattern(0x800, 2);
  const QString file = writeHex("Polaro_MEGA168_Boot.hex", IntelHex({{0x0000, vectors}, {0x3800, loader}}));
  // The file dialog is scripted: this path is the answer it gives when the button opens it.
  dialogs.fileAnswers << file;
  FMain->ArmAutoUpdate(true);

  // Output must reach the terminal while avrdude still works, not at its end.
  int chunksWhileRunning = 0;
  bool progressWhileRunning = false;
  QObject::connect(&link, &ComLink::terminalText, [&](const QString& t, TermColour c) {
    if (c != term::kGreen || !FMain->ispProgrammer().running())
      return;
    ++chunksWhileRunning;
    progressWhileRunning = progressWhileRunning || t.contains('#');
  });
  QString captionDuringRun;
  bool portOpenDuringRun = true;
  // Sampled at each command the chip handles, so the last command's values remain. The starting
  // values, an empty caption and an open port, make the checks below fail if no command ever
  // arrives.
  QObject::connect(&chip, &Stk500Responder::commandHandled, [&](uint8_t) {
    captionDuringRun = Control<QPushButton>(FMain.get(), "Button1")->text();
    portOpenDuringRun = link.port().isOpen();
  });

  FMain->Button1Click();

  EXPECT_TRUE(dialogs.shown.isEmpty());
  EXPECT_FALSE(FMain->AutoUpdateIsArmed());
  EXPECT_EQ(captionDuringRun, "! STOP !");
  EXPECT_FALSE(portOpenDuringRun);
  EXPECT_EQ(Control<QPushButton>(FMain.get(), "Button1")->text(), "FLASH Bootloader (ISP)...");
  EXPECT_TRUE(link.port().isOpen());

  // Blank flash with both segments laid over it: what an erase followed by a write has to leave.
  QByteArray expected(16 * 1024, char(0xFF));
  expected.replace(0, vectors.size(), vectors);
  expected.replace(0x3800, loader.size(), loader);
  ASSERT_EQ(chip.flash.size(), expected.size());
  // Comparing byte by byte reports the first wrong address instead of dumping two 16 KB arrays;
  // the size check above keeps the index in range.
  for (int i = 0; i < expected.size(); ++i)
    ASSERT_EQ(uint8_t(chip.flash[i]), uint8_t(expected[i])) << "flash byte 0x" << std::hex << i;
  EXPECT_GT(chip.pagesWritten, 0);
  EXPECT_GT(chip.chipErases, 0);
  // These differ from the responder's starting values 0x62 and 0xDF, so they prove that writes
  // arrived.
  EXPECT_EQ(chip.lfuse, 0xE2);
  EXPECT_EQ(chip.hfuse, 0xDD);
  // Only the low three bits are compared. The starting value 0xF9 has 1 there, so 0 still shows
  // that the fuse was written.
  EXPECT_EQ(chip.efuse & 0x07, 0x00);
  EXPECT_FALSE(chip.inProgMode);

  EXPECT_TRUE(printed("Datei: BOOTLOADER für ", term::kLightRed));
  EXPECT_TRUE(printed("Polaro\n\r", term::kWhite));
  EXPECT_TRUE(
      printed(QString("avrdude -c arduino -P %1 -b '115200' -p m168 -U flash:w:Polaro_MEGA168_Boot.hex:i"
                      " -u -U lfuse:w:0xe2:m -U hfuse:w:0xdd:m -U efuse:w:0x00:m\n\r")
                  .arg(target.slavePath()),
              term::kGreen));
  // avrdude's own report, live and in green; its progress bars are runs of '#'.
  const QString output = allText(term::kGreen);
  EXPECT_TRUE(output.contains("##########")) << output.toStdString();
  EXPECT_TRUE(output.contains("flash verified")) << output.toStdString();
  EXPECT_TRUE(output.contains("\r\n"));
  EXPECT_GT(chunksWhileRunning, 1);
  EXPECT_TRUE(progressWhileRunning);

  // The command names the file without a folder, so the window has to place a copy in the copy
  // folder under the same name.
  QFile copy(QDir(where.copyDir).filePath("Polaro_MEGA168_Boot.hex"));
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  QFile original(file);
  ASSERT_TRUE(original.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), original.readAll());
}

// avrdude reads "-U memory:operation:file[:format]"; a colon in the file name
// (a time of day, say) must not end the name.
TEST_F(IspFlash, AColonInTheFileNameStillWritesTheBootloader)
{
  Stk500Responder chip(target.masterFd(), Stk500Responder::Mega168());
  chip.flash.fill(char(0x00));
  writeSettings(QString("[avrdude-config]\nProgrammer=arduino\nPort=%1\nParameter=-b 115200\n")
                    .arg(target.slavePath())
                    .toUtf8());
  // Covers 0x3800 to 0x3BFF, inside the chip's 16 KB.
  const QByteArray loader = Pattern(0x400, 3);
  dialogs.fileAnswers << writeHex("Polaro_MEGA168_Boot_12:30.hex", IntelHex({{0x3800, loader}}));
  FMain->Button1Click();
  EXPECT_TRUE(dialogs.shown.isEmpty());
  ASSERT_EQ(chip.flash.size(), 16 * 1024);
  EXPECT_EQ(chip.flash.mid(0x3800, loader.size()), loader) << allText(term::kGreen).toStdString();
  EXPECT_EQ(chip.lfuse, 0xE2);
  EXPECT_TRUE(allText(term::kGreen).contains("flash verified")) << allText(term::kGreen).toStdString();
  EXPECT_TRUE(QFile::exists(QDir(where.copyDir).filePath("Polaro_MEGA168_Boot_12:30.hex")));
}

// An application file on the larger chip. The linked avrdude is the only one that can be found,
// because the search path is then set to an empty folder.
TEST_F(IspFlash, AvrdudeBesideTheProgramIsUsedAndItsStandardOutputNeverShown)
{
  Stk500Responder chip(target.masterFd(), Stk500Responder::Mega644());
  // A value that is easy to spot: if standard output reached the terminal, the EEPROM dump would
  // show up as 0xa5.
  chip.eeprom.fill(char(0xA5));
  ASSERT_TRUE(QFile::link("/usr/bin/avrdude", QDir(where.programDir).filePath("avrdude")));
  where.searchPath = {tmp.filePath("empty")};
  // Reading the EEPROM to "-" makes avrdude print it on its standard output.
  writeSettings(QString("[avrdude-config]\nProgrammer=arduino\nPort=%1\nParameter=-U eeprom:r:-:h\n")
                    .arg(target.slavePath())
                    .toUtf8());
  const QByteArray app = Pattern(0x300, 3);
  dialogs.fileAnswers << writeHex("Pilotra_MEGA644.hex", IntelHex({{0x0000, app}}));

  FMain->Button1Click();

  EXPECT_TRUE(dialogs.shown.isEmpty());
  EXPECT_EQ(chip.flash.left(app.size()), app);
  // The responder starts with 0x62 here, so this shows the write. The high fuse below already
  // starts at 0xDF and must simply still hold it.
  EXPECT_EQ(chip.lfuse, 0xFF);
  EXPECT_EQ(chip.hfuse, 0xDF);
  EXPECT_FALSE(printed("Datei: BOOTLOADER für ", term::kLightRed));
  const QString shown = allText(term::kGreen);
  EXPECT_TRUE(shown.contains("eeprom")) << shown.toStdString();
  EXPECT_FALSE(shown.contains("0xa5")) << shown.toStdString();
  EXPECT_FALSE(shown.contains("0xA5"));
}

// Neither the program's folder nor the search path holds an avrdude. The user gets one box, and
// both button and port return to their normal state.
TEST_F(IspFlash, MissingAvrdudeShowsTheNotFoundBoxAndGivesThePortBack)
{
  where.searchPath = {tmp.filePath("empty")};
  dialogs.fileAnswers << writeHex("Polaro_MEGA168_Boot.hex", IntelHex({{0x3800, Pattern(64, 4)}}));

  FMain->Button1Click();

  // ASSERT, because the lines below index the first entry.
  ASSERT_EQ(dialogs.shown.size(), 1);
  EXPECT_EQ(dialogs.shown[0].caption, "FEHLER");
  EXPECT_EQ(dialogs.shown[0].text, "Datei 'avrdude' nicht gefunden!");
  EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::None);
  EXPECT_EQ(Control<QPushButton>(FMain.get(), "Button1")->text(), "FLASH Bootloader (ISP)...");
  EXPECT_TRUE(link.port().isOpen());
}

// Presses STOP in the middle of a run that cannot finish by itself soon, then checks that the
// process is gone and the window is usable again.
TEST_F(IspFlash, StopEndsTheRunningAvrdudeAndReopensThePort)
{
  Stk500Responder chip(target.masterFd(), Stk500Responder::Mega168());
  chip.stall = true; // avrdude keeps retrying to get in sync
  writeSettings(QString("[avrdude-config]\nProgrammer=arduino\nPort=%1\n").arg(target.slavePath()).toUtf8());
  dialogs.fileAnswers << writeHex("Polaro_MEGA168_Boot.hex", IntelHex({{0x3800, Pattern(64, 5)}}));

  bool pressed = false;
  bool runningWhenPressed = false;
  QObject::connect(&chip, &Stk500Responder::bytesArrived, [&] {
    // bytesArrived can fire many times and possibly before the caption has changed; the press must
    // happen once, and only while the button means STOP.
    if (pressed || Control<QPushButton>(FMain.get(), "Button1")->text() != "! STOP !")
      return;
    pressed = true;
    // Posted to the event loop so that the click does not run inside the responder's own signal.
    // It is then handled within the first Button1Click, which is still waiting.
    QTimer::singleShot(0, [&] {
      runningWhenPressed = FMain->ispProgrammer().running();
      FMain->Button1Click();
    });
  });

  FMain->Button1Click();

  EXPECT_TRUE(pressed);
  EXPECT_TRUE(runningWhenPressed);
  EXPECT_TRUE(FMain->ispProgrammer().stopped());
  EXPECT_FALSE(FMain->ispProgrammer().running());
  const qint64 pid = FMain->ispProgrammer().lastProcessId();
  // Must be checked before kill(), where 0 or a negative id would address whole process groups.
  ASSERT_GT(pid, 0);
  // Signal 0 sends nothing and only tests whether the process exists. ESRCH also shows that it was
  // reaped, since a zombie would still be found.
  EXPECT_EQ(::kill(pid_t(pid), 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_TRUE(printed("\n\rABBRUCH.\n\r", term::kLightRed));
  EXPECT_TRUE(link.port().isOpen());
  EXPECT_EQ(Control<QPushButton>(FMain.get(), "Button1")->text(), "FLASH Bootloader (ISP)...");
  EXPECT_TRUE(dialogs.shown.isEmpty());
  // avrdude really reached the target before it was stopped, yet no page was written.
  EXPECT_GT(chip.bytesReceived, 0);
  EXPECT_EQ(chip.pagesWritten, 0);
}

// Tries the other controls during a stalled run and then ends it with a real mouse click on STOP.
TEST_F(IspFlash, WhileAvrdudeRunsOnlyTheStopButtonTakesClicks)
{
  Stk500Responder chip(target.masterFd(), Stk500Responder::Mega168());
  chip.stall = true;
  writeSettings(QString("[avrdude-config]\nProgrammer=arduino\nPort=%1\n").arg(target.slavePath()).toUtf8());
  dialogs.fileAnswers << writeHex("Polaro_MEGA168_Boot.hex", IntelHex({{0x3800, Pattern(64, 5)}}));
  const QList<QWidget*> locked{
      Control<QPushButton>(FMain.get(), "BDebug"), Control<QPushButton>(FMain.get(), "Button2"),
      Control<QToolButton>(FMain.get(), "BReset"), Control<ComLed>(FMain.get(), "ComLed1"),
      Control<ComComboBox>(FMain.get(), "ComComboBox1")};
  bool seen = false;
  QList<bool> enabledWhileRunning;
  // The flags start at the values that fail, so a handler that never ran cannot pass the test.
  bool stopEnabled = false, portOpenedByClicks = true, programmerPortTouched = true;
  QObject::connect(&chip, &Stk500Responder::bytesArrived, [&] {
    if (seen || Control<QPushButton>(FMain.get(), "Button1")->text() != "! STOP !")
      return;
    seen = true;
    QTimer::singleShot(0, [&] {
      for (QWidget* w : locked)
        enabledWhileRunning << w->isEnabled();
      stopEnabled = Control<QPushButton>(FMain.get(), "Button1")->isEnabled();
      // What a user would try: debug, the LED, the EEPROM button.
      QTest::mouseClick(Control<QPushButton>(FMain.get(), "BDebug"), Qt::LeftButton);
      portOpenedByClicks = link.port().isOpen();
      QTest::mouseClick(Control<ComLed>(FMain.get(), "ComLed1"), Qt::LeftButton);
      portOpenedByClicks = portOpenedByClicks || link.port().isOpen();
      // Calls the handler directly, past the disabled widget: the handler itself must refuse to
      // open the port during a run.
      FMain->ComLed1Click();
      portOpenedByClicks = portOpenedByClicks || link.port().isOpen();
      // Reads for a short while what the window sent to the board's pty; nothing may have arrived
      // there.
      programmerPortTouched = !board.drain(50).isEmpty();
      // The same kind of click reaches the STOP button.
      QTest::mouseClick(Control<QPushButton>(FMain.get(), "Button1"), Qt::LeftButton);
    });
  });

  FMain->Button1Click();

  ASSERT_TRUE(seen);
  // Comparing whole lists also checks that each of the locked controls was sampled.
  EXPECT_EQ(enabledWhileRunning, QList<bool>(locked.size(), false));
  EXPECT_TRUE(stopEnabled);
  EXPECT_FALSE(portOpenedByClicks);
  EXPECT_FALSE(programmerPortTouched);
  EXPECT_TRUE(FMain->ispProgrammer().stopped());
  for (QWidget* w : locked)
    EXPECT_TRUE(w->isEnabled()) << w->metaObject()->className();
  EXPECT_TRUE(link.port().isOpen());
}

// The window is closed from inside its own running Button1Click. The run must end with it, and the
// process must not outlive it.
TEST_F(IspFlash, ClosingTheMainWindowEndsARunningAvrdude)
{
  Stk500Responder chip(target.masterFd(), Stk500Responder::Mega168());
  chip.stall = true;
  writeSettings(QString("[avrdude-config]\nProgrammer=arduino\nPort=%1\n").arg(target.slavePath()).toUtf8());
  dialogs.fileAnswers << writeHex("Polaro_MEGA168_Boot.hex", IntelHex({{0x3800, Pattern(64, 5)}}));

  bool closed = false;
  QObject::connect(&chip, &Stk500Responder::bytesArrived, [&] {
    if (closed || Control<QPushButton>(FMain.get(), "Button1")->text() != "! STOP !")
      return;
    closed = true;
    QTimer::singleShot(0, [&] { FMain->close(); });
  });

  FMain->Button1Click();

  ASSERT_TRUE(closed);
  // Closing does not destroy the window object, which FMain still owns, so its programmer can be
  // asked afterwards.
  EXPECT_TRUE(FMain->ispProgrammer().stopped());
  const qint64 pid = FMain->ispProgrammer().lastProcessId();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::kill(pid_t(pid), 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

// No file answer is queued, so the dialog counts as cancelled. The armed auto-update mark is
// cleared all the same, while the port stays open and nothing is printed.
TEST_F(IspFlash, CancelledDialogChangesNothingButTheAutoUpdateMark)
{
  FMain->ArmAutoUpdate(true);
  FMain->Button1Click();
  EXPECT_FALSE(FMain->AutoUpdateIsArmed());
  EXPECT_TRUE(link.port().isOpen());
  EXPECT_TRUE(lines.isEmpty());
}

// The chosen file already lies where the copy would go, so source and target are one path.
// Deleting the target before copying would destroy the user's only file.
TEST_F(IspFlash, AFileAlreadyInTheCopyFolderIsNotLost)
{
  where.searchPath = {tmp.filePath("empty")};
  const QByteArray hex = IntelHex({{0x3800, Pattern(64, 6)}});
  const QString path = QDir(where.copyDir).filePath("Polaro_MEGA168_Boot.hex");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(hex);
  f.close();
  dialogs.fileAnswers << path;

  FMain->Button1Click();

  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), hex);
}

// The fake avrdude numbers its lines from 0 to 19999, so the test can tell that the start and the
// end survive and the middle is dropped.
TEST_F(IspFlash, AFloodOfProgrammerNoiseKeepsTheCommandLineAndTheLastLines)
{
  // An avrdude beside the program that gets no answer from its programmer
  // and says so twenty thousand times.
  QFile fake(QDir(where.programDir).filePath("avrdude"));
  ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
  // All output goes to standard error, because standard output is not shown in the terminal.
  fake.write(
      "#!/bin/sh\n"
      "i=0; while [ $i -lt 20000 ]; do echo \"avrdude: ser_recv(): programmer is not responding $i\" >&2; "
      "i=$((i+1)); done\n"
      "echo 'avrdude done.  Thank you.' >&2\nexit 1\n");
  fake.close();
  // Without the execute bit the search would pass this file over and go on to the system's
  // avrdude.
  ASSERT_TRUE(fake.setPermissions(fake.permissions() | QFile::ExeOwner));
  writeSettings("[avrdude-config]\nProgrammer=ponyser\n");
  dialogs.fileAnswers << writeHex("Polaro_MEGA168_Boot.hex", IntelHex({{0x3800, Pattern(64, 7)}}));

  FMain->Button1Click();

  const QString shown = allText(term::kGreen);
  // The command line must still be the first green text; a flood that pushed it out would hide
  // what was run.
  EXPECT_TRUE(shown.startsWith("avrdude -c ponyser")) << shown.left(200).toStdString();
  EXPECT_LT(shown.count('\n'), 1000) << "far fewer lines than the terminal keeps";
  EXPECT_TRUE(shown.contains("programmer is not responding 0\r\n"));
  EXPECT_TRUE(shown.contains("lines of avrdude's output left out"));
  EXPECT_TRUE(shown.contains("programmer is not responding 19999\r\navrdude done.  Thank you."))
      << "the last lines";
  // The terminal itself still holds the command line.
  const QString kept = FMain->terminal()->outputText();
  EXPECT_TRUE(kept.contains("avrdude -c ponyser")) << kept.left(300).toStdString();
}

// The chip is ready to answer, so bytesReceived staying 0 shows that the run stopped before
// avrdude talked to it, not that the target was missing.
TEST_F(IspFlash, AFailedCopyStopsBeforeAnOldFileOfThatNameIsFlashed)
{
  Stk500Responder chip(target.masterFd(), Stk500Responder::Mega168());
  writeSettings(QString("[avrdude-config]\nProgrammer=arduino\nPort=%1\n").arg(target.slavePath()).toUtf8());
  // The copy folder cannot be made (a file stands in its way): nothing can
  // be copied there.
  QFile blocker(tmp.filePath("blocker"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  where.copyDir = tmp.filePath("blocker/gone");
  dialogs.fileAnswers << writeHex("Polaro_MEGA168_Boot.hex", IntelHex({{0x3800, Pattern(64, 7)}}));

  FMain->Button1Click();

  EXPECT_TRUE(allText(term::kLightRed).contains("FEHLER")) << allText(term::kLightRed).toStdString();
  EXPECT_EQ(chip.bytesReceived, 0);
  EXPECT_TRUE(link.port().isOpen());
  EXPECT_EQ(Control<QPushButton>(FMain.get(), "Button1")->text(), "FLASH Bootloader (ISP)...");
}

// The quote before 115200 never closes. The red message names the settings file, where the user
// has to correct it, and no message box appears.
TEST_F(IspFlash, UnclosedQuoteInTheSettingsStartsNothing)
{
  Stk500Responder chip(target.masterFd(), Stk500Responder::Mega168());
  writeSettings(QString("[avrdude-config]\nProgrammer=arduino\nPort=%1\nParameter=-b '115200\n")
                    .arg(target.slavePath())
                    .toUtf8());
  dialogs.fileAnswers << writeHex("Polaro_MEGA168_Boot.hex", IntelHex({{0x3800, Pattern(64, 8)}}));

  FMain->Button1Click();

  EXPECT_TRUE(allText(term::kLightRed).contains("avrdude_programmer.txt"));
  EXPECT_EQ(chip.bytesReceived, 0);
  EXPECT_TRUE(link.port().isOpen());
  EXPECT_TRUE(dialogs.shown.isEmpty());
}

// The settings give no Port, so both the printed command and the actual traffic must use the main
// window's own pty.
TEST_F(IspFlash, WithoutPortInTheSettingsTheMainWindowsPortIsUsed)
{
  // The programmer sits on the board's own port: the window must let go of it.
  Stk500Responder chip(board.masterFd(), Stk500Responder::Mega168());
  writeSettings("[avrdude-config]\nProgrammer=arduino\n");
  const QByteArray loader = Pattern(0x100, 9);
  dialogs.fileAnswers << writeHex("Polaro_MEGA168_Boot.hex", IntelHex({{0x3800, loader}}));

  FMain->Button1Click();

  EXPECT_TRUE(dialogs.shown.isEmpty());
  // The bytes can only arrive if the window closed its port for the run, and the last check shows
  // that it opened it again.
  EXPECT_EQ(chip.flash.mid(0x3800, loader.size()), loader);
  EXPECT_TRUE(printed(QString("avrdude -c arduino -P %1  -p m168 -U flash:w:Polaro_MEGA168_Boot.hex:i"
                              " -u -U lfuse:w:0xe2:m -U hfuse:w:0xdd:m -U efuse:w:0x00:m\n\r")
                          .arg(board.slavePath()),
                      term::kGreen));
  EXPECT_TRUE(link.port().isOpen());
}

} // namespace
