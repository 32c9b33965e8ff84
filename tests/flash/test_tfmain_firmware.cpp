// The main window's firmware handlers: dialog, recent files, the menu ticks,
// the file watch and the maintenance commands, on a real pty.
#include "HexFile.h"
#include "SimPump.h"
#include "app/QtDialogs.h"
#include "app/TFMain.h"
#include "common/Controls.h"
#include "common/Pty.h"
#include "common/ScriptedDialogs.h"
#include "core/Waiter.h"
#include "firmware/Bootloader.h"
#include "firmware/FlashProgress.h"
#include "link/ComLink.h"
#include "link/ComTerminal.h"
#include "link/FrameCodec.h"
#include "link/ReceiveDispatcher.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// A main window on an open pty, its settings in a folder of its own; the
// dialogs are the test's kind.
template <class DialogsT> struct MainWindowOnPty : ::testing::Test
{
  // Members are destroyed in reverse order: the window first, then the dispatcher, link and
  // dialogs handed to it, and the folder with its settings last. Keep that order when adding
  // members; link also needs waiter to be constructed before it.
  QTemporaryDir settingsDir;
  Pty pty;
  Waiter waiter;
  DialogsT dialogs;
  ComLink link{waiter};
  ReceiveDispatcher dispatcher;
  std::unique_ptr<TFMain> w;

  void SetUp() override
  {
    // setPath is process-wide and reaches only QSettings objects created later, so both calls must
    // come before the window is built. The fresh folder is why each test starts with an empty
    // recent list.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    link.port().setPortName(pty.slavePath());
    // A fatal failure in SetUp makes gtest skip the test body, so the tests may use w without
    // checking it.
    ASSERT_TRUE(link.port().open());
    w = std::make_unique<TFMain>(link, dialogs, dispatcher, CommandLine{});
  }
};

struct MainWindowFirmware : MainWindowOnPty<ScriptedDialogs>
{
  // Collects the link's terminal text in every colour, in order of arrival. A test that cares only
  // about later output clears it first.
  QString terminal;

  void SetUp() override
  {
    MainWindowOnPty::SetUp();
    QObject::connect(&link, &ComLink::terminalText, [this](const QString& t, TermColour) { terminal += t; });
  }

  // Not a HEX file: the update stops after reading it, before any bootloader work.
  QString file(const QString& name, const QByteArray& content = "no hex\n")
  {
    const QString path = settingsDir.filePath(name);
    // The local QFile closes on return, so the content is on disk before the caller uses the path.
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(content);
    return path;
  }
};

TEST_F(MainWindowFirmware, CancelledDialogSendsNothing)
{
  // Started by hand so that the check below can see Button2Click stop it. No file answer is
  // queued, which plays the cancelled dialog.
  Control<QTimer>(w.get(), "Timer1")->start();
  w->Button2Click();
  EXPECT_FALSE(Control<QTimer>(w.get(), "Timer1")->isActive());
  EXPECT_TRUE(pty.drain(100).isEmpty());
  EXPECT_TRUE(w->RecentFiles().isEmpty());
}

TEST_F(MainWindowFirmware, BootloaderFileIsRefusedAndNotRemembered)
{
  // The content is the same "no hex" text that other tests get remembered, so it is the name that
  // causes the refusal.
  dialogs.fileAnswers << file("Pilotra_Bootloader_MEGA644.hex");
  w->Button2Click();
  ASSERT_EQ(dialogs.shown.size(), 1);
  EXPECT_EQ(dialogs.shown[0].caption, "FEHLER");
  EXPECT_EQ(dialogs.shown[0].text, "Ein Bootloader muss mit einem ISP-Programm übertragen werden!");
  EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::Error);
  EXPECT_TRUE(pty.drain(100).isEmpty());
  EXPECT_TRUE(w->RecentFiles().isEmpty());
}

// Worked example: after fw0 to fw10 the list holds fw10 down to fw1, as the eleventh entry pushed
// out fw0. Choosing fw5 again moves it to the front, giving fw5, fw10, fw9 to fw6, fw4 to fw1,
// still ten. The files are not HEX files, so a path is remembered even when its update fails.
TEST_F(MainWindowFirmware, RecentFilesKeepTenNewestFirstWithoutDuplicates)
{
  QStringList names;
  for (int i = 0; i < 11; ++i)
    names << file(QString("fw%1.hex").arg(i));
  for (const QString& n : names) {
    dialogs.fileAnswers << n;
    w->Button2Click();
  }
  dialogs.fileAnswers << names[5];
  w->Button2Click();
  const QStringList recent = w->RecentFiles();
  ASSERT_EQ(recent.size(), 10);
  EXPECT_EQ(recent[0], names[5]);
  EXPECT_EQ(recent[1], names[10]);
  EXPECT_FALSE(recent.contains(names[0]));
  EXPECT_EQ(recent.count(names[5]), 1);
  // Stored where the next run finds them, and offered in the button's menu.
  QSettings s;
  EXPECT_EQ(s.value("Setup/MRUManager1_Files").toStringList(), recent);
  // value(0) yields a null action on an empty menu, so a missing entry ends in the ASSERT below
  // instead of an index out of range.
  QMenu* sub = Control<QMenu>(w.get(), "PopupMenu2")->actions().value(0)
                   ? Control<QMenu>(w.get(), "PopupMenu2")->actions()[0]->menu()
                   : nullptr;
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(Control<QMenu>(w.get(), "PopupMenu2")->actions()[0]->text(), "Recent files...");
  EXPECT_EQ(sub->actions().size(), 10);
  EXPECT_TRUE(sub->menuAction()->isEnabled());
}

TEST_F(MainWindowFirmware, RecentFilesMenuIsDisabledWhileEmpty)
{
  QMenu* sub = Control<QMenu>(w.get(), "PopupMenu2")->actions()[0]->menu();
  EXPECT_FALSE(sub->menuAction()->isEnabled());
}

TEST_F(MainWindowFirmware, RecentEntryRunsWithoutDialog)
{
  const QString f = file("fw.hex");
  // The handler takes the path directly and returns only when the attempt is over, so the results
  // can be checked at once. The heading reaches the terminal although the file is then rejected.
  w->MRUManager1Click(f);
  EXPECT_EQ(w->FirmwareFile(), f);
  EXPECT_TRUE(terminal.contains("Flashprogramm - Update")) << terminal.toStdString();
  EXPECT_EQ(w->RecentFiles().value(0), f);
  EXPECT_FALSE(w->UpdateRunning());
}

TEST_F(MainWindowFirmware, VerifyTickIsMirroredIntoCBVerify)
{
  ASSERT_TRUE(Control<QAction>(w.get(), "AVRVerify1")->isChecked());
  EXPECT_TRUE(w->CBVerifyChecked());
  // Each click flips the tick, and the second value has to follow it in both directions; two
  // clicks bring back the initial state.
  w->AVRVerify1Click();
  EXPECT_FALSE(Control<QAction>(w.get(), "AVRVerify1")->isChecked());
  EXPECT_FALSE(w->CBVerifyChecked());
  w->AVRVerify1Click();
  EXPECT_TRUE(Control<QAction>(w.get(), "AVRVerify1")->isChecked());
  EXPECT_TRUE(w->CBVerifyChecked());
  w->STRxspeedup1Click();
  EXPECT_TRUE(Control<QAction>(w.get(), "STRxspeedup1")->isChecked());
  w->AutoUpdate1Click();
  EXPECT_TRUE(w->CBAutoReloadChecked());
}

TEST_F(MainWindowFirmware, ActivateBindAsksTwiceAndSendsStartAndEnd)
{
  w->ActivateBind1Click();
  ASSERT_EQ(dialogs.shown.size(), 2);
  EXPECT_EQ(dialogs.shown[0].caption, "Information");
  EXPECT_EQ(dialogs.shown[0].text, "Please DISCONNECT Spektrum receiver from Pilotra.");
  EXPECT_EQ(dialogs.shown[1].text,
            "Please CONNECT Spektrum receiver NOW and start binding... \n\r(Timeout = 15 "
            "seconds)\n\rPress OK after binding...");
  EXPECT_EQ(dialogs.shown[1].icon, MsgIcon::Warning);
  // The first byte tells start (1) from end (2). Both carry 15, the number of seconds the second
  // box names as the timeout.
  const uint8_t start[2] = {1, 15}, end[2] = {2, 15};
  // Comparing both frames as one byte string also checks their order and that nothing was sent
  // between them.
  EXPECT_EQ(pty.read(20, 1000),
            frame::Encode('x', BoardAddr(1), start, 2) + frame::Encode('x', BoardAddr(1), end, 2));
}

TEST_F(MainWindowFirmware, ResetBoardsSendsTheResetFrameToAll)
{
  w->ResetBoards();
  const QByteArray f = frame::Encode('R', BoardAddr(0), nullptr, 0);
  EXPECT_EQ(pty.read(f.size()), f);
}

TEST_F(MainWindowFirmware, EepromQuestionAnsweredNoSendsNothing)
{
  // With address 1 the handler asks before it touches the EEPROM; with address 2 it goes ahead
  // without a question, as the ProgressStripEnd test relies on.
  w->SetBoardAddress(BoardAddr(1));
  dialogs.answers << MsgResult::No;
  w->BResetClick();
  ASSERT_EQ(dialogs.shown.size(), 1);
  EXPECT_EQ(dialogs.shown[0].caption, "EEPROM initalisieren...");
  EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::Question);
  EXPECT_TRUE(pty.drain(100).isEmpty());
}

struct WatchCase
{
  bool armed;
  bool change; // touch the file after the update
  bool remove; // or delete it
  bool restarts;
};

struct FileWatch : MainWindowFirmware, ::testing::WithParamInterface<WatchCase>
{
};

TEST_P(FileWatch, ChangedOrDeletedFileRestartsTheUpdate)
{
  const auto& c = GetParam();
  const QString f = file("watch.hex");
  w->MRUManager1Click(f); // stores the file's time
  // Drops the output of the first run, which already printed the heading that the checks below
  // look for.
  terminal.clear();
  // Set by hand, because the file is not a HEX file and the run above could not end in success,
  // which is what arms the watch.
  w->ArmAutoUpdate(c.armed);
  if (c.change) {
    QFile h(f);
    h.open(QIODevice::ReadWrite);
    // setFileTime needs an open file. Five seconds ahead makes the new time differ from the stored
    // one even where the file system keeps coarse times.
    h.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime);
  }
  if (c.remove)
    QFile::remove(f);
  Control<QTimer>(w.get(), "Timer1")->start();
  // Calling the handler directly checks one tick without waiting for the real timer.
  w->Timer1Timer();
  EXPECT_EQ(terminal.contains("\n\rStarte Firmware-Update.....\n\r"), c.restarts) << terminal.toStdString();
  EXPECT_EQ(terminal.contains("Flashprogramm - Update"), c.restarts);
  // The handler must stop the timer before it restarts the update, or further ticks would arrive
  // while that update runs. For the other cases the timer's state is left open.
  if (c.restarts) {
    EXPECT_FALSE(Control<QTimer>(w.get(), "Timer1")->isActive());
  }
}

// An armed watch reacts to a newer time and to a deleted file, but not to an untouched one; an
// unarmed watch ignores even a change.
INSTANTIATE_TEST_SUITE_P(Cases, FileWatch,
                         ::testing::Values(WatchCase{true, true, false, true},
                                           WatchCase{true, false, true, true},
                                           WatchCase{true, false, false, false},
                                           WatchCase{false, true, false, false}));

TEST(FlashProgressStrip, ShowsPhaseAndPercent)
{
  FlashProgress p;
  EXPECT_FALSE(p.isVisibleTo(nullptr) && p.isVisible());
  // This overload takes a phase and a percentage, and its first call takes effect at once, so no
  // event loop is needed before the checks.
  p.show(Bootloader::Phase::Writing, 40);
  EXPECT_EQ(p.phaseText(), "Writing");
  EXPECT_EQ(p.value(), 40);
  p.show(Bootloader::Phase::Verifying, 100);
  EXPECT_EQ(p.phaseText(), "Verifying");
  EXPECT_EQ(p.value(), 100);
}

TEST(FlashProgressStrip, QuickStepsArriveTogetherAndTheLastOneIsShown)
{
  FlashProgress p;
  Waiter waiter;
  p.show(Bootloader::Phase::Writing, 10);
  for (int v = 11; v <= 30; ++v)
    p.show(Bootloader::Phase::Writing, v);
  // Steps that follow quickly within one phase may be shown late and bundled, so the value is
  // awaited. The change to Failed below must show immediately.
  EXPECT_TRUE(waiter.WaitUntil([&] { return p.value() == 30; }, 2000));
  p.show(Bootloader::Phase::Failed, 31);
  EXPECT_EQ(p.phaseText(), "Update failed");
}

TEST_F(MainWindowFirmware, ProgressStripIsPartOfTheWindow)
{
  ASSERT_NE(Control<FlashProgress>(w.get(), "FlashProgress1"), nullptr);
  EXPECT_TRUE(w->terminal()->isAncestorOf(Control<FlashProgress>(w.get(), "FlashProgress1")));
  w->MRUManager1Click(file("x.hex"));
  // isHidden reads the strip's own state; isVisible would also depend on whether the window around
  // it is on the screen.
  EXPECT_FALSE(Control<FlashProgress>(w.get(), "FlashProgress1")->isHidden());
  EXPECT_EQ(Control<FlashProgress>(w.get(), "FlashProgress1")->phaseText(), "Update failed");
}

} // namespace

namespace {

// Records what the file dialog was asked to show.
struct RecordingDialogs : ScriptedDialogs
{
  QString OpenFileName(const QString& title, const QString& dir, const QString& filter) override
  {
    titles << title;
    filters << filter;
    dirs << dir;
    // Passing the call on keeps the queued answers working; with none queued the dialog counts as
    // cancelled.
    return ScriptedDialogs::OpenFileName(title, dir, filter);
  }
  QStringList titles, filters, dirs;
};

// A main window on a pty whose file dialog records what it was asked.
struct MainWindowFirmwareDialog : MainWindowOnPty<RecordingDialogs>
{
  // A second name for the base fixture's folder, not another directory.
  QTemporaryDir& dir = settingsDir;
};

TEST_F(MainWindowFirmwareDialog, AsksWithTheUpdateTitleAndHexFilterInTheLastFolder)
{
  const QString f = dir.filePath("sub/fw.hex");
  QDir().mkpath(dir.filePath("sub"));
  // The temporary QFile creates an empty file and closes it at the end of the statement.
  QFile(f).open(QIODevice::WriteOnly);
  dialogs.fileAnswers << f;
  w->Button2Click();
  // No answer is left for this second dialog; it is opened only to record its start folder, which
  // must be that of the file chosen before.
  w->Button2Click();
  ASSERT_EQ(dialogs.titles.size(), 2);
  EXPECT_EQ(dialogs.titles[0], "Über Bootloader updaten...");
  EXPECT_TRUE(dialogs.filters[0].startsWith("HEX-Datei (*.hex,*.hcx) ("));
  EXPECT_EQ(dialogs.dirs[1], dir.filePath("sub"));
}

} // namespace

namespace {

struct AutoUpdateCase
{
  bool ticked;
};

// While the bootloader owns the port, typed keys would land between its
// handshake bytes; they go out again once the terminal is back.
TEST_F(MainWindowFirmware, TypedKeysStayOffTheWireWhileTheBootloaderOwnsThePort)
{
  // Plays the board at the other end of the pty: it answers the bootloader protocol, keeps a flash
  // image and records the bytes it receives.
  SimPump sim(pty, SimController::Mega644);
  const QString f = settingsDir.filePath("fc_MEGA644.hex");
  ASSERT_TRUE(WriteHexFile(f, QByteArray(3000, 'a')));
  dialogs.fileAnswers << f;
  int typed = 0;
  QTimer typing;
  QObject::connect(&typing, &QTimer::timeout, [&] {
    // Only keys typed during the update count. Outside it they are meant to reach the wire and
    // would spoil the check for "QRS".
    if (!w->UpdateRunning())
      return;
    Q_EMIT w->terminal()->keyTyped("QRS");
    ++typed;
  });
  typing.start(50);
  // The call returns only after the update, yet events are processed while it waits, which is how
  // the typing timer gets to fire in the middle.
  w->Button2Click();
  typing.stop();
  ASSERT_EQ(sim.boot.flash().left(3000), QByteArray(3000, 'a')) << terminal.toStdString();
  // Shows that keys really were typed during the update; without this the missing "QRS" would
  // prove nothing.
  EXPECT_GT(typed, 5);
  EXPECT_FALSE(sim.received.contains("QRS")) << sim.received.left(200).toHex().toStdString();

  // Marks the end of what has arrived so far, so that the search below covers only bytes sent
  // after the update.
  const qsizetype before = sim.received.size();
  Q_EMIT w->terminal()->keyTyped("QRS");
  EXPECT_TRUE(waiter.WaitUntil([&] { return sim.received.mid(before).contains("QRS"); }, 2000));
}

struct AutoUpdate : MainWindowFirmware, ::testing::WithParamInterface<AutoUpdateCase>
{
};

TEST_P(AutoUpdate, SuccessfulUpdateWatchesTheFileOnlyWhenTicked)
{
  SimPump sim(pty, SimController::Mega644);
  Control<QAction>(w.get(), "AutoUpdate1")->setChecked(GetParam().ticked);
  const QString f = settingsDir.filePath("fc_MEGA644.hex");
  ASSERT_TRUE(WriteHexFile(f, QByteArray(3000, 'a')));
  dialogs.fileAnswers << f;
  w->Button2Click();
  ASSERT_EQ(sim.boot.flash().left(3000), QByteArray(3000, 'a')) << terminal.toStdString();
  // Success arms the watch in both cases, but the timer that does the looking runs only when the
  // tick is set.
  EXPECT_TRUE(w->AutoUpdateIsArmed());
  EXPECT_EQ(Control<QTimer>(w.get(), "Timer1")->isActive(), GetParam().ticked);
  if (!GetParam().ticked)
    return;

  // Saved again: the watch notices within about a second and updates again.
  ASSERT_TRUE(WriteHexFile(f, QByteArray(3000, 'b')));
  QFile h(f);
  h.open(QIODevice::ReadWrite);
  h.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime);
  h.close();
  // The first byte turns to 'b' while later blocks are still being written, so the wait also needs
  // the update to have ended before the whole image is compared.
  EXPECT_TRUE(waiter.WaitUntil([&] { return sim.boot.flash()[0] == 'b' && !w->UpdateRunning(); }, 30000))
      << terminal.toStdString();
  EXPECT_TRUE(terminal.contains("\n\rStarte Firmware-Update.....\n\r"));
  EXPECT_EQ(sim.boot.flash().left(3000), QByteArray(3000, 'b'));
  EXPECT_EQ(dialogs.fileAnswers.size(), 0);
  // The repeated update starts the watch again, so a third save would be noticed as well.
  EXPECT_TRUE(Control<QTimer>(w.get(), "Timer1")->isActive());
}

INSTANTIATE_TEST_SUITE_P(Tick, AutoUpdate, ::testing::Values(AutoUpdateCase{true}, AutoUpdateCase{false}));

} // namespace

namespace {

// Files that read without error but hold no data for the flash.
struct EmptyCase
{
  // Becomes the test's name suffix, so it must be unique and made of letters and digits.
  const char* name;
  // Both names contain MEGA644 to match the simulated controller, so a wrong board type cannot be
  // the cause of the refusal.
  const char* fileName;
  QByteArray content;
};

// The first file is just the Intel HEX end record: no data bytes, type 01, checksum FF. The second
// needs its explicit length of 8, since it begins with a zero byte at which a plain C string would
// end.
const EmptyCase kEmptyFiles[] = {
    {"EndRecordOnly", "X_MEGA644_empty.hex", ":00000001FF\n"},
    {"BinaryPackedImage", "X_MEGA644.vlx", QByteArray("\x00\x01\x7f\x80\xfe\xff\x10\x20", 8)},
};

struct EmptyImage : MainWindowFirmware, ::testing::WithParamInterface<EmptyCase>
{
};

TEST_P(EmptyImage, IsRefusedBeforeTheBoardIsTouched)
{
  SimPump sim(pty, SimController::Mega644);
  const QByteArray before = sim.boot.flash();
  // Gathers the light red text alone, which proves that the error is shown as an error and not
  // merely printed.
  QString red;
  QObject::connect(&link, &ComLink::terminalText, [&](const QString& t, TermColour c) {
    if (c == term::kLightRed)
      red += t;
  });
  dialogs.fileAnswers << file(GetParam().fileName, GetParam().content);
  w->Button2Click();
  EXPECT_TRUE(terminal.contains("Programsize: 0 Bytes")) << terminal.toStdString();
  EXPECT_TRUE(red.contains("ERROR: The file holds no data")) << terminal.toStdString();
  EXPECT_FALSE(terminal.contains("Connecting")) << terminal.toStdString();
  ASSERT_EQ(dialogs.shown.size(), 1);
  EXPECT_EQ(dialogs.shown[0].caption, "ERROR");
  EXPECT_EQ(dialogs.shown[0].text, "Update failed.");
  EXPECT_EQ(sim.boot.erases(), 0);
  EXPECT_EQ(sim.boot.blocksWritten(), 0);
  EXPECT_EQ(sim.boot.flash(), before);
  EXPECT_EQ(sim.resets, 0);
  // A failed update must not arm the watch, and the button has to be usable again for the next
  // try.
  EXPECT_FALSE(w->AutoUpdateIsArmed());
  EXPECT_FALSE(w->UpdateRunning());
  EXPECT_TRUE(Control<QPushButton>(w.get(), "Button2")->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Files, EmptyImage, ::testing::ValuesIn(kEmptyFiles),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

TEST_F(MainWindowFirmwareDialog, FilterShowsItsOwnNamesAndMatchesEitherCase)
{
  w->Button2Click();
  ASSERT_EQ(dialogs.filters.size(), 1);
  const QString filter = dialogs.filters[0];
  // Qt separates the entries of a name filter with two semicolons.
  const QStringList entries = filter.split(";;");
  ASSERT_EQ(entries.size(), 2) << filter.toStdString();

  // What the dialog of the running program lists.
  QFileDialog d(nullptr, "t", dir.path(), filter);
  // Only Qt's own dialog has the combo box searched for below; a native one would offer no such
  // child widget.
  d.setOptions(QtDialogs::FilterOptions(filter) | QFileDialog::DontUseNativeDialog);
  auto* combo = d.findChild<QComboBox*>("fileTypeCombo");
  ASSERT_NE(combo, nullptr);
  QStringList shown;
  for (int i = 0; i < combo->count(); ++i)
    shown << combo->itemText(i);
  // Each entry carries two bracket pairs: the first belongs to the label, the last holds the
  // working patterns. The options make the dialog hide the last pair.
  EXPECT_EQ(shown, QStringList({"HEX-Datei (*.hex,*.hcx)", "VLX-Datei (*.vlx)"}));

  // The patterns, matched as on Linux: case sensitive.
  static const QRegularExpression last(R"(\(([^()]*)\)\s*$)");
  // Takes the bracket pair at the end of the entry and splits it at spaces: "X (*.a,*.b) (*.a
  // *.A)" gives the patterns *.a and *.A. As the comparison is case sensitive, each spelling needs
  // a pattern that covers it.
  const auto matches = [&](const QString& entry, const QString& name) {
    const QStringList patterns = last.match(entry).captured(1).split(' ', Qt::SkipEmptyParts);
    for (const QString& p : patterns)
      if (QRegularExpression::fromWildcard(p, Qt::CaseSensitive).match(name).hasMatch())
        return true;
    return false;
  };
  for (const char* name : {"fc_MEGA644.hex", "FC_MEGA644.HEX", "nc.hcx", "NC.HCX"})
    EXPECT_TRUE(matches(entries[0], name)) << name;
  EXPECT_FALSE(matches(entries[0], "notes.txt"));
  for (const char* name : {"fc.vlx", "FC.VLX"})
    EXPECT_TRUE(matches(entries[1], name)) << name;

  // A filter that shows its patterns only once keeps them in view.
  EXPECT_EQ(QtDialogs::FilterOptions("HEX-Dateien (*.hex)"), QFileDialog::Options());
}

// Sees what is on the screen at the moment a box comes up.
struct BoxWatchDialogs : ScriptedDialogs
{
  MsgResult MsgBox(const QString& caption, const QString& text, MsgIcon icon, MsgButtons buttons) override
  {
    // The hook runs before the base class records and answers the box, so it sees the window as
    // the user would. The check is needed because calling an empty std::function throws.
    if (onBox)
      onBox();
    return ScriptedDialogs::MsgBox(caption, text, icon, buttons);
  }
  std::function<void()> onBox;
};

struct ProgressStripEnd : MainWindowOnPty<BoxWatchDialogs>
{
  // Built only after the base SetUp has opened the port, and as a member of the derived fixture
  // destroyed before the window and the pty.
  std::unique_ptr<SimPump> sim;

  void SetUp() override
  {
    MainWindowOnPty::SetUp();
    sim = std::make_unique<SimPump>(pty, SimController::Mega644);
  }

  // Dereferenced without a check, so the window must own a control of this name;
  // ProgressStripIsPartOfTheWindow covers that.
  FlashProgress& strip() { return *Control<FlashProgress>(w.get(), "FlashProgress1"); }
  bool goesAway()
  {
    return waiter.WaitUntil([&] { return strip().isHidden(); }, 10000);
  }
};

TEST_F(ProgressStripEnd, SuccessShowsTheResultAndThenGoesAway)
{
  const QString f = settingsDir.filePath("fc_MEGA644.hex");
  ASSERT_TRUE(WriteHexFile(f, QByteArray(3000, 'a')));
  dialogs.fileAnswers << f;
  w->Button2Click();
  // Being armed is the sign of success. The result must still be on view when the click returns,
  // since the strip hides itself only later.
  ASSERT_TRUE(w->AutoUpdateIsArmed());
  EXPECT_FALSE(strip().isHidden());
  EXPECT_EQ(strip().phaseText(), "Update finished");
  EXPECT_EQ(strip().value(), 100);
  EXPECT_FALSE(strip().busy());
  EXPECT_TRUE(goesAway());
  EXPECT_FALSE(strip().busy());
}

TEST_F(ProgressStripEnd, FailedConnectionSaysSoBeforeTheBoxAndThenGoesAway)
{
  // Shortens the time the strip stays, so that the wait at the end is brief.
  strip().setHideAfter(200);
  QString atBox;
  // Starts as true so that the check below fails if no box ever came up.
  bool busyAtBox = true;
  dialogs.onBox = [&] {
    atBox = strip().phaseText();
    busyAtBox = strip().busy();
  };
  // A board of another type: the connection ends with the failure box.
  dialogs.fileAnswers << settingsDir.filePath("esc_MEGA168.hex");
  // Reads the queued path, so it has to run before the click, which uses the answer up.
  ASSERT_TRUE(WriteHexFile(dialogs.fileAnswers[0], QByteArray(3000, 'a')));
  w->Button2Click();
  ASSERT_EQ(dialogs.shown.size(), 1);
  EXPECT_EQ(dialogs.shown[0].text, "Update failed.");
  EXPECT_EQ(atBox, "Update failed");
  EXPECT_FALSE(busyAtBox);
  EXPECT_EQ(sim->boot.erases(), 0);
  EXPECT_TRUE(goesAway());
  EXPECT_FALSE(strip().busy());
}

TEST_F(ProgressStripEnd, EepromReinitLeavesNoStripBehind)
{
  w->SetBoardAddress(BoardAddr(2)); // the navigation board answered last: no question
  w->BResetClick();
  EXPECT_TRUE(sim->boot.exited());
  // Checked without waiting: unlike after an update, the strip must be gone as soon as the handler
  // returns.
  EXPECT_TRUE(strip().isHidden());
  EXPECT_FALSE(strip().busy());
}

} // namespace

namespace {

// What Enter does in the program's own message box: the EEPROM question and
// the other steps that cannot be undone ask with No as the default.
struct EnterCase
{
  MsgButtons buttons;
  MsgResult enter;
};

// gtest finds this by argument-dependent lookup and prints the text in place of the raw bytes of
// the parameter.
void PrintTo(const EnterCase& c, std::ostream* os)
{
  *os << (c.buttons == MsgButtons::YesNoDefaultNo ? "Yes/No, No the default" : "Yes/No");
}

class QuestionBoxEnter : public ::testing::TestWithParam<EnterCase>
{
};

TEST_P(QuestionBoxEnter, EnterAnswersTheDefaultButton)
{
  QtDialogs dialogs;
  bool pressed = false;
  QTimer t;
  t.setInterval(20);
  // MsgBox blocks in its own event loop, so the key has to come from a timer started beforehand.
  // It polls because no modal box exists until that loop is under way.
  QObject::connect(&t, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || pressed)
      return;
    // Set before the key is sent, so that a further tick cannot press Enter a second time.
    pressed = true;
    QTest::keyClick(box, Qt::Key_Return);
  });
  t.start();
  const MsgResult r =
      dialogs.MsgBox("EEPROM initalisieren...", "Wollen Sie wirklich das EEPROM neu initalisieren ?",
                     MsgIcon::Question, GetParam().buttons);
  EXPECT_TRUE(pressed);
  EXPECT_EQ(r, GetParam().enter);
}

INSTANTIATE_TEST_SUITE_P(Boxes, QuestionBoxEnter,
                         ::testing::Values(EnterCase{MsgButtons::YesNo, MsgResult::Yes},
                                           EnterCase{MsgButtons::YesNoDefaultNo, MsgResult::No}));

TEST_F(MainWindowFirmware, EepromQuestionHasNoAsItsDefault)
{
  w->SetBoardAddress(BoardAddr(1));
  dialogs.answers << MsgResult::No;
  w->BResetClick();
  ASSERT_GE(dialogs.shown.size(), 1);
  // Here the window is shown to request this button set; QuestionBoxEnter shows that Enter then
  // answers No. Only both together keep a stray Enter from clearing the EEPROM.
  EXPECT_EQ(dialogs.shown[0].buttons, MsgButtons::YesNoDefaultNo);
}

} // namespace
