// The main window as a new user meets it: nothing that starts another
// exchange or hides the window takes a click while an update or an avrdude
// run holds the port, the port box shows a whole Linux device name, the
// keyboard leaves the terminal, and a file that is no firmware image gets
// the same box as an empty one.
#include "app/TFMain.h"
#include "common/Controls.h"
#include "common/Pty.h"
#include "common/ScriptedDialogs.h"
#include "core/Waiter.h"
#include "firmware/Bootloader.h"
#include "firmware/IspCommand.h"
#include "firmware/IspProgrammer.h"
#include "flash/HexFile.h"
#include "flash/SimPump.h"
#include "isp/Stk500Responder.h"
#include "link/ComLink.h"
#include "link/ComTerminal.h"
#include "link/ReceiveDispatcher.h"
#include "link/SessionControl.h"
#include "widgets/ComComboBox.h"
#include "widgets/ComLed.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

struct MainOnPty : ::testing::Test
{
  QTemporaryDir dir;
  Pty pty;
  Waiter waiter;
  ScriptedDialogs dialogs;
  ComLink link{waiter};
  ReceiveDispatcher dispatcher;
  SessionControl session{link};
  std::unique_ptr<TFMain> w;
  QString terminal;

  void SetUp() override
  {
    ASSERT_TRUE(dir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    link.port().setPortName(pty.slavePath());
    ASSERT_TRUE(link.port().open());
    w = std::make_unique<TFMain>(link, dialogs, dispatcher, CommandLine{});
    w->SessionSetup(&session);
    QObject::connect(&link, &ComLink::terminalText, [this](const QString& t, TermColour) { terminal += t; });
  }

  // Every control that could start another exchange with the boards or
  // hide the main window, by name, with whether it is enabled now.
  QMap<QString, bool> controls() const
  {
    QMap<QString, bool> m;
    for (const char* name :
         {"BDebug", "BCheckUpdate", "BReset", "Button2", "Button1", "ComLed1", "ComComboBox1"})
      m[name] = Control<QWidget>(w.get(), name)->isEnabled();
    m["ActivateBind1"] = Control<QAction>(w.get(), "ActivateBind1")->isEnabled();
    m["RecentFiles1"] = Control<QMenu>(w.get(), "RecentFiles1")->menuAction()->isEnabled();
    m["ReplaySession1"] = Control<QAction>(w.get(), "ReplaySession1")->isEnabled();
    return m;
  }
  static QMap<QString, bool> all(bool on, QStringList except = {})
  {
    QMap<QString, bool> m;
    for (const char* name : {"BDebug", "BCheckUpdate", "BReset", "Button2", "Button1", "ComLed1",
                             "ComComboBox1", "ActivateBind1", "RecentFiles1", "ReplaySession1"})
      m[name] = except.contains(name) ? !on : on;
    return m;
  }
  QString file(const QString& name, const QByteArray& content)
  {
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(content);
    return path;
  }
};

enum class End { Success, BlockRefused, PortLost };

struct UpdateCase
{
  const char* name;
  End end;
};

struct BusyDuringUpdate : MainOnPty, ::testing::WithParamInterface<UpdateCase>
{
};

TEST_P(BusyDuringUpdate, EveryControlThatStartsAnExchangeIsOffUntilTheUpdateEnds)
{
  SimBootloaderOptions o;
  if (GetParam().end == End::BlockRefused)
    o.crcErrorOnBlock = 3;
  SimPump sim(pty, SimController::Mega644, o);
  if (GetParam().end == End::PortLost)
    sim.unplugAfterBlocks = 4;
  const QString f = dir.filePath("fc_MEGA644.hex");
  ASSERT_TRUE(WriteHexFile(f, QByteArray(40 * 256, 'q')));
  // Idle: everything on but the still empty recent-files menu.
  EXPECT_EQ(controls(), all(true, {"RecentFiles1"}));

  QList<QMap<QString, bool>> during;
  QObject::connect(w->bootloader(), &Bootloader::progressChanged, [&](Bootloader::Phase p, int) {
    if (p == Bootloader::Phase::Connecting || p == Bootloader::Phase::Writing)
      during << controls();
  });
  dialogs.fileAnswers << f;
  w->Button2Click();
  ASSERT_GE(during.size(), 2) << terminal.toStdString();
  for (const auto& m : during)
    EXPECT_EQ(m, all(false));
  // Given back on every end, the port LED and list too; the file is now in
  // the recent list, whose menu is on.
  EXPECT_EQ(controls(), all(true)) << terminal.toStdString();
  EXPECT_EQ(sim.boot.flash().left(40 * 256) == QByteArray(40 * 256, 'q'), GetParam().end == End::Success);
}

INSTANTIATE_TEST_SUITE_P(Ends, BusyDuringUpdate,
                         ::testing::Values(UpdateCase{"Success", End::Success},
                                           UpdateCase{"BlockRefused", End::BlockRefused},
                                           UpdateCase{"PortLost", End::PortLost}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainOnPty, OnlineVersionsTakesNoClickDuringAnUpdate)
{
  SimPump sim(pty, SimController::Mega644);
  const QString f = dir.filePath("fc_MEGA644.hex");
  ASSERT_TRUE(WriteHexFile(f, QByteArray(20 * 256, 'r')));
  dialogs.fileAnswers << f;
  w->show();
  bool hidden = false;
  bool tried = false;
  QObject::connect(w->bootloader(), &Bootloader::progressChanged, [&](Bootloader::Phase p, int) {
    if (p != Bootloader::Phase::Writing || tried)
      return;
    tried = true;
    QTest::mouseClick(Control<QToolButton>(w.get(), "BCheckUpdate"), Qt::LeftButton);
    QTest::keyClick(w.get(), Qt::Key_O, Qt::AltModifier);
    hidden = !w->isVisible();
  });
  w->Button2Click();
  EXPECT_TRUE(tried);
  EXPECT_FALSE(hidden);
  EXPECT_EQ(sim.boot.flash().left(20 * 256), QByteArray(20 * 256, 'r')) << terminal.toStdString();
}

TEST_F(MainOnPty, DuringAnAvrdudeRunOnlyTheStopButtonIsOnAndEverythingComesBackAfterStop)
{
  Pty target;
  isp::Locations where;
  for (const char* d : {"prog", "settings", "copy"})
    ASSERT_TRUE(QDir(dir.path()).mkpath(d));
  where.programDir = dir.filePath("prog");
  where.settingsDir = dir.filePath("settings");
  where.copyDir = dir.filePath("copy");
  where.searchPath = {QStringLiteral("/usr/bin"), QStringLiteral("/usr/local/bin")};
  w->SetIspLocations(&where);
  Control<QPushButton>(w.get(), "Button1")->setText("FLASH Bootloader (ISP)...");
  QFile ini(QDir(where.settingsDir).filePath("avrdude_programmer.txt"));
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  ini.write(QString("[avrdude-config]\nProgrammer=arduino\nPort=%1\n").arg(target.slavePath()).toUtf8());
  ini.close();
  Stk500Responder chip(target.masterFd(), Stk500Responder::Mega168());
  chip.stall = true; // avrdude keeps trying until STOP
  const QString hex = dir.filePath("Polaro_MEGA168_Boot.hex");
  ASSERT_TRUE(WriteHexFile(hex, QByteArray(64, 'b')));
  dialogs.fileAnswers << hex;

  QMap<QString, bool> during;
  bool seen = false;
  QObject::connect(&chip, &Stk500Responder::bytesArrived, [&] {
    if (seen)
      return;
    seen = true;
    QTimer::singleShot(0, [&] {
      during = controls();
      QTest::mouseClick(Control<QPushButton>(w.get(), "Button1"), Qt::LeftButton);
    });
  });
  w->Button1Click();
  ASSERT_TRUE(seen);
  EXPECT_EQ(during, all(false, {"Button1"}));
  EXPECT_TRUE(w->ispProgrammer().stopped());
  EXPECT_EQ(controls(), all(true, {"RecentFiles1"}));
}

// Files that are no firmware image at all.
struct NotHexCase
{
  const char* name;
  const char* fileName;
  QByteArray content;
  const char* shown; // the character as the terminal shows it
};

const NotHexCase kNotHex[] = {
    {"Text", "notes_MEGA644.hex", "Release notes\nline two\n", "(R)"},
    {"Png", "picture_MEGA644.hex", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "(0x89)"},
    {"ControlCharacter", "ctl_MEGA644.hex", QByteArray("\x1b[2J:00000001FF\n", 16), "(0x1B)"},
};

struct NotHex : MainOnPty, ::testing::WithParamInterface<NotHexCase>
{
};

TEST_P(NotHex, GivesTheUpdateFailedBoxBeforeTheBoardIsTouchedAndShowsTheByteInHex)
{
  SimPump sim(pty, SimController::Mega644);
  const QByteArray before = sim.boot.flash();
  dialogs.fileAnswers << file(GetParam().fileName, GetParam().content);
  w->Button2Click();
  ASSERT_EQ(dialogs.shown.size(), 1) << terminal.toStdString();
  EXPECT_EQ(dialogs.shown[0].caption, "ERROR");
  EXPECT_EQ(dialogs.shown[0].text, "Update failed.");
  EXPECT_TRUE(terminal.contains(QString("Unexpected character ") + GetParam().shown))
      << terminal.toStdString();
  EXPECT_TRUE(terminal.contains("the board was not touched")) << terminal.toStdString();
  // Nothing raw: every character of the terminal's text is printable or a line end.
  for (QChar c : terminal)
    EXPECT_TRUE(c == '\r' || c == '\n' ||
                (c.unicode() >= 0x20 && c.unicode() != 0x7F && c.unicode() < 0x80) || c.isLetter())
        << int(c.unicode());
  EXPECT_EQ(sim.resets, 0);
  EXPECT_EQ(sim.boot.erases(), 0);
  EXPECT_EQ(sim.boot.flash(), before);
  EXPECT_EQ(controls(), all(true));
}

INSTANTIATE_TEST_SUITE_P(Files, NotHex, ::testing::ValuesIn(kNotHex),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the button row and the keyboard ---------------------------------------

TEST_F(MainOnPty, PortBoxShowsAWholeLinuxDeviceNameAndTheRowKeepsItsOrder)
{
  w->show();
  w->FormPaint(); // the set-up lays out the row; its debug window has no peers here
  auto* box = Control<ComComboBox>(w.get(), "ComComboBox1");
  box->setEditText("/dev/ttyUSB10");
  QLineEdit* edit = box->lineEdit();
  ASSERT_NE(edit, nullptr);
  const QRect text = edit->style()->subElementRect(QStyle::SE_LineEditContents, nullptr, edit);
  Q_UNUSED(text);
  EXPECT_GE(edit->width(), edit->fontMetrics().horizontalAdvance("/dev/ttyUSB10") + 4);
  // LED, port box, "Debug...", the two picture buttons, update, ISP: left
  // to right, without overlap, inside the window.
  int right = 0;
  for (const char* name :
       {"ComLed1", "ComComboBox1", "BDebug", "BCheckUpdate", "BReset", "Button2", "Button1"}) {
    QWidget* c = Control<QWidget>(w.get(), name);
    EXPECT_GE(c->x(), right) << name;
    right = c->x() + c->width();
  }
  EXPECT_LE(right, w->width());
}

TEST_F(MainOnPty, TabGoesToTheBoardAndCtrlTabLeavesTheTerminal)
{
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  QApplication::setActiveWindow(w.get());
  ComTerminal* t = w->terminal();
  t->setFocus();
  ASSERT_TRUE(waiter.WaitUntil([&] { return t->hasFocus(); }, 2000));
  QTest::keyClick(t, Qt::Key_Tab);
  EXPECT_TRUE(t->hasFocus());
  EXPECT_EQ(pty.drain(300), QByteArray("\t"));
  QTest::keyClick(t, Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_FALSE(t->hasFocus());
  EXPECT_TRUE(pty.drain(200).isEmpty());
}

TEST_F(MainOnPty, AltLettersPressTheMainButtons)
{
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  QApplication::setActiveWindow(w.get());
  w->terminal()->setFocus();
  int isp = 0;
  // "FLASH Bootloader (ISP)..." asks for its file first: the cancelled
  // dialog shows the click arrived.
  QObject::connect(Control<QPushButton>(w.get(), "Button1"), &QPushButton::clicked, [&] { ++isp; });
  QTest::keyClick(w->terminal(), Qt::Key_F, Qt::AltModifier);
  EXPECT_EQ(isp, 1);
  int update = 0;
  QObject::connect(Control<QPushButton>(w.get(), "Button2"), &QPushButton::clicked, [&] { ++update; });
  QTest::keyClick(w->terminal(), Qt::Key_U, Qt::AltModifier);
  EXPECT_EQ(update, 1);
  EXPECT_TRUE(pty.drain(200).isEmpty()) << "the keys went to the buttons, not to the board";
}

} // namespace
