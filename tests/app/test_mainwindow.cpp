/*
 * Drives the whole main window against pseudo-terminals that stand for the board's end of the
 * serial line, and checks layout, terminal text, port state and stored settings. A typical test
 * writes settings with store(), builds a RunningMain, calls start() and then reads the window, the
 * link or the scripted dialogs. Settings go in first because the program reads them while it comes
 * up. With a port that opens, start() also runs the debug window's modal loop, so tests that act
 * inside that loop use whileDebugIsOpen() or a timer of their own.
 */
#include "MainWindowFixture.h"
#include "common/Pty.h"
#include "flash/HexFile.h"
#include "flash/SimPump.h"
#include "link/FrameCodec.h"
#include "nav/TFNav.h"
#include "params/TFVL_Config.h"
#include "view3d/TOpenGL_Form.h"
#include "widgets/ComComboBox.h"
#include "widgets/ComLed.h"

#include <QAccessible>
#include <QEvent>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <functional>
#include <gtest/gtest.h>

namespace {

const QColor kGreen(0, 255, 0);
const QColor kLightRed(255, 80, 80);

// Hiding, showing and repainting the window at the end shows that a later show event does not run
// the set-up again.
TEST_F(MainWindowTest, SetUpRunsOnceAndBuildsTheWindow)
{
  Pty pty;
  store("ComPort1_Port", pty.slavePath());
  RunningMain m(waiter, dialogs);
  EXPECT_EQ(m.w.terminal()->columns(), 90); // before the set-up
  ASSERT_TRUE(m.start());

  EXPECT_TRUE(m.w.windowTitle().startsWith("Velkaro-Tool V1.63")) << m.w.windowTitle().toStdString();
  EXPECT_EQ(m.w.centralWidget()->size(), QSize(858, 496));
  EXPECT_EQ(m.w.terminal()->columns(), 96);
  EXPECT_EQ(m.w.terminal()->rows(), 25);

  // Expected left edge and width of one control in the top row, in pixels; a width of -1 means
  // that the width is not checked.
  struct Place
  {
    QWidget* w;
    int left, width;
  };
  const int top = m.Button1->y();
  // The port box is at least 99 wide, more where "/dev/ttyUSB10" needs it;
  // the rest of the row keeps its order and spacing, moved by the difference.
  const int extra = m.ComComboBox1->width() - 99;
  // With a box 110 wide, extra is 11 and BDebug is expected at 142 + 11 = 153; at the minimum of
  // 99 the positions are the bare numbers below.
  EXPECT_GE(extra, 0);
  for (const Place& p :
       {Place{m.ComLed1, 2, -1}, Place{m.ComComboBox1, 27, 99 + extra}, Place{m.BDebug, 142 + extra, -1},
        Place{m.BCheckUpdate, 263 + extra, 32}, Place{m.BReset, 297 + extra, 32},
        Place{m.Button2, 334 + extra, 200}, Place{m.Button1, 539 + extra, 200}}) {
    EXPECT_EQ(p.w->x(), p.left) << p.w->metaObject()->className();
    if (p.width > 0) {
      EXPECT_EQ(p.w->width(), p.width) << p.w->metaObject()->className();
    }
  }
  EXPECT_EQ(m.ComComboBox1->y(), top);
  EXPECT_EQ(m.BReset->y(), top);
  EXPECT_EQ(m.Button1->text(), "FLASH Bootloader (ISP)...");
  EXPECT_EQ(m.Button1->toolTip(), "Bootloader flashen...");
  EXPECT_EQ(m.Button2->text(), "Update Software (seriell)...");
  EXPECT_EQ(m.Button2->toolTip(), "über Bootlader updaten...");
  EXPECT_EQ(m.BReset->toolTip(), "EEPROM neu initalisieren...");
  EXPECT_EQ(m.BCheckUpdate->toolTip(), "Online Versions...");
  EXPECT_EQ(m.ComLed1->toolTip(), "Schnittstelle öffnen/trennen");
  EXPECT_EQ(m.BDebug->text(), "Debug...");

  // The port opened and the debug window came up once, modal.
  EXPECT_TRUE(m.link.port().isOpen());
  EXPECT_TRUE(m.ComLed1->isLit());
  EXPECT_EQ(m.modalsShown, QStringList{"TFDebug"});
  EXPECT_EQ(m.w.SavedBaudRate(), 57600);

  // Hiding, showing and repainting change nothing.
  const QString title = m.w.windowTitle();
  m.w.hide();
  m.w.show();
  m.w.repaint();
  // A negative check: WaitUntil uses up its full 300 ms and returns false when no further modal
  // window appears, which gives a delayed second set-up time to show itself.
  EXPECT_FALSE(waiter.WaitUntil([&] { return m.modalsShown.size() > 1; }, 300)) << "a second set-up";
  EXPECT_EQ(m.modalsShown, QStringList{"TFDebug"});
  EXPECT_EQ(m.w.windowTitle(), title);
  EXPECT_EQ(m.Button1->x(), 539 + extra);
  EXPECT_EQ(m.w.centralWidget()->size(), QSize(858, 496));
}

// Neither program is started, so the flag must be in place once the objects are built. The inner
// block destroys the first program before the second is built, which shows that the flag is not
// carried over from the earlier run.
TEST_F(MainWindowTest, SlashNoVlReachesTheParameterWindowThroughTheWiring)
{
  const CommandLine noVl = CommandLine::parse({"/no_vl"});
  ASSERT_TRUE(noVl.noVl);
  {
    RunningMain m(waiter, dialogs, noVl);
    EXPECT_TRUE(m.program.FVL_Config().noVl());
  }
  RunningMain m(waiter, dialogs);
  EXPECT_FALSE(m.program.FVL_Config().noVl());
}

// screenAtFirstModal is the terminal text from the moment the first modal window was up, so the
// banner can still be checked although the terminal is cleared before start() returns. Row 0 then
// shows the baud rate in its place.
TEST_F(MainWindowTest, BannerComesBeforeTheDebugWindowAndTheTerminalLineAfterIt)
{
  Pty pty;
  store("ComPort1_Port", pty.slavePath());
  store("Banner_WebAddress", "boards.example.org");
  RunningMain m(waiter, dialogs);
  ASSERT_TRUE(m.start());
  ASSERT_FALSE(m.screenAtFirstModal.isEmpty());
  EXPECT_EQ(m.screenAtFirstModal[0], "---== boards.example.org ==---");
  // After the debug window the screen is cleared; no board has answered
  // (BoardAddress 255), so the connection text is empty.
  const QStringList screen = m.w.terminal()->screenText();
  EXPECT_EQ(screen[0], "Terminal @57600");
  EXPECT_EQ(screen[1], "");
  EXPECT_EQ(m.w.terminal()->foregroundAt(0, 0), kGreen);
}

// One case: the address that answered, the port's speed, and the text expected in terminal rows 0
// and 1.
struct ConnectionLine
{
  int boardAddress;
  qint32 baud;
  const char* first;
  const char* second;
};

void PrintTo(const ConnectionLine& c, std::ostream* os)
{
  *os << "address " << c.boardAddress << " at " << c.baud;
}

class ConnectionLines : public MainWindowTest, public ::testing::WithParamInterface<ConnectionLine>
{
};

// The debug window runs twice: start() opens it with no board known, then address and speed are
// set and the click runs it again. click() returns only after that window has closed, so the rows
// compared come from the second pass.
TEST_P(ConnectionLines, DebugClickWritesWhoAnsweredAndTheSpeed)
{
  const ConnectionLine c = GetParam();
  Pty pty;
  store("ComPort1_Port", pty.slavePath());
  RunningMain m(waiter, dialogs);
  ASSERT_TRUE(m.start());
  m.w.SetBoardAddress(BoardAddr(uint8_t(c.boardAddress)));
  m.link.port().setBaudRate(c.baud);
  m.BDebug->click();
  const QStringList screen = m.w.terminal()->screenText();
  EXPECT_EQ(screen[0], c.first);
  EXPECT_EQ(screen[1], c.second);
  EXPECT_EQ(m.w.terminal()->foregroundAt(0, 0), kGreen);
  EXPECT_EQ(m.modalsShown, (QStringList{"TFDebug", "TFDebug"}));
  // The colour is back to white for what the board prints next.
  m.w.terminal()->feed("x");
  const int row = c.first[0] ? 2 : 1;
  EXPECT_EQ(m.w.terminal()->foregroundAt(row, 0), QColor(255, 255, 255));
}

// Addresses 1, 2 and 3 put the board's name in row 0 and the speed in row 1. With 255 and 0 there
// is no name, so the speed moves up to row 0. The last case also shows that a port set to 4800 is
// reported as 0.
INSTANTIATE_TEST_SUITE_P(
    Boards, ConnectionLines,
    ::testing::Values(ConnectionLine{1, 57600, "Connected to Pilotra.", "Terminal @57600"},
                      ConnectionLine{2, 57600, "Connected to Routra.", "Terminal @57600"},
                      ConnectionLine{3, 115200, "Connected to Polaro.", "Terminal @115200"},
                      ConnectionLine{255, 57600, "Terminal @57600", ""},
                      ConnectionLine{0, 4800, "Terminal @0", ""}));

// The address is learned from the reply itself here, not set by the test. The second opening of
// the debug window then uses it: address 2 gives the name in row 0 and pushes the speed down to
// row 1.
TEST_F(MainWindowTest, ReplyFromTheBoardIsShownAndNamesTheBoardInTheConnectionLine)
{
  Pty pty;
  store("ComPort1_Port", pty.slavePath());
  RunningMain m(waiter, dialogs);
  ASSERT_TRUE(m.start());
  // The navigation board answers a version request.
  const QByteArray reply = frame::Encode('V', BoardAddr(2), QByteArray(6, char(1)));
  pty.write(reply);
  ASSERT_TRUE(waiter.WaitUntil([&] { return m.w.BoardAddress().value() == 2; }, 2000));
  // A frame ends with a carriage return, which moves the cursor and leaves no character on the
  // screen, so the last byte is cut off before the comparison.
  EXPECT_TRUE(m.w.terminal()->screenText().join("\n").contains(QString::fromLatin1(reply.chopped(1))));
  m.BDebug->click();
  EXPECT_EQ(m.w.terminal()->rowText(0), "Connected to Routra.");
  EXPECT_EQ(m.w.terminal()->rowText(1), "Terminal @57600");
}

// A screen reader presses buttons through their accessible actions, which
// the debug window's block on the main window does not stop. "Debug..." and
// the debug window's own buttons that open a window in a loop of its own,
// pressed so while that window is up, bring it forward: running it a second
// time is refused by Qt at once, and the main window went on as if the debug
// window had closed (the terminal cleared under it).
TEST_F(MainWindowTest, OpeningButtonsPressedByAScreenReaderWhileTheirWindowIsUpBringItForward)
{
  Pty pty;
  store("ComPort1_Port", pty.slavePath());
  RunningMain m(waiter, dialogs);
  ASSERT_TRUE(m.start());
  // A failed ASSERT inside the lambda leaves only the lambda, so the results are kept out here;
  // stillModal starts false and fails the check below if the lambda ends early.
  QStringList screenBefore, screenAfter;
  bool stillModal = false;
  whileDebugIsOpen(m, [&] {
    m.w.terminal()->feed("still here");
    screenBefore = m.w.terminal()->screenText();
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(m.BDebug);
    ASSERT_TRUE(button && button->actionInterface());
    // The action clicks the button a moment later, as a click by hand looks.
    QSignalSpy clicked(m.BDebug, &QPushButton::clicked);
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(waiter.WaitUntil([&] { return clicked.count() == 1; }, 10000));
    screenAfter = m.w.terminal()->screenText();
    stillModal = QApplication::activeModalWidget() == m.FDebug && m.FDebug->isVisible();
  });
  EXPECT_TRUE(stillModal);
  EXPECT_EQ(screenAfter, screenBefore);
}

// The set-up's own failed attempt is reported as a line in the terminal, the attempt made for the
// debug window as a dialog. start() still succeeds, although no modal window came up.
TEST_F(MainWindowTest, PortThatCannotOpenAtStartSaysSoInLightRedAndSkipsTheDebugWindow)
{
  store("ComPort1_Port", "/dev/no-such-port-17");
  RunningMain m(waiter, dialogs);
  ASSERT_TRUE(m.start());
  const QStringList screen = m.w.terminal()->screenText();
  ASSERT_GE(screen.size(), 3);
  EXPECT_EQ(screen[1], "FEHLER: Konnte COM-Port nicht öffnen !");
  EXPECT_EQ(m.w.terminal()->foregroundAt(1, 0), kLightRed);
  // "Debug..." tries the port once more and reports why it failed; the
  // debug window needs the link and stays closed.
  ASSERT_EQ(dialogs.shown.size(), 1);
  EXPECT_TRUE(dialogs.shown[0].text.contains("does not exist")) << dialogs.shown[0].text.toStdString();
  EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::Error);
  EXPECT_TRUE(m.modalsShown.isEmpty());
  EXPECT_FALSE(m.ComLed1->isLit());
}

// The port name does not exist on purpose: an attempt to open it leaves a trace, either a terminal
// line or a dialog, so the single dialog at the end accounts for the one attempt made.
TEST_F(MainWindowTest, CloseComportSettingKeepsThePortClosedUntilDebugOpensIt)
{
  store("ComPort1_Port", "/dev/no-such-port-18");
  store("CBCloseComport_Checked", true);
  RunningMain m(waiter, dialogs);
  ASSERT_TRUE(m.start());
  // No attempt at start-up, so no light red line; only "Debug..." tried.
  for (const QString& row : m.w.terminal()->screenText())
    EXPECT_FALSE(row.contains("FEHLER"));
  EXPECT_EQ(dialogs.shown.size(), 1);
}

// Two runs share one settings store. The first starts with only a port stored, changes settings
// away from their defaults and closes; the second must come up with the changed values. The blocks
// end each program before the next step, so the values can only come from the store.
TEST_F(MainWindowTest, SettingsWrittenAtCloseComeBackAtTheNextStart)
{
  Pty a, b;
  store("ComPort1_Port", a.slavePath());
  {
    RunningMain m(waiter, dialogs);
    ASSERT_TRUE(m.start());
    // Defaults of a first start.
    EXPECT_FALSE(Control<QAction>(&m.w, "AutoUpdate1")->isChecked());
    EXPECT_FALSE(Control<QAction>(&m.w, "STRxspeedup1")->isChecked());
    EXPECT_TRUE(Control<QAction>(&m.w, "AVRVerify1")->isChecked());
    EXPECT_TRUE(m.w.CBVerifyChecked());
    EXPECT_FALSE(m.w.CBCloseComportChecked());

    Control<QAction>(&m.w, "AutoUpdate1")->trigger();
    Control<QAction>(&m.w, "STRxspeedup1")->trigger();
    // Unticking the menu item also clears the verify flag: CBVerify_Checked is read back as false
    // below although the test does not set it directly.
    Control<QAction>(&m.w, "AVRVerify1")->trigger();
    m.w.SetCBCloseComportChecked(true);
    m.w.SetFirmwareFolder("/home/pilot/firmware");
    m.link.port().setBaudRate(38400);
    // The user types the other pty into the port box.
    QLineEdit* edit = m.ComComboBox1->lineEdit();
    edit->selectAll();
    QTest::keyClicks(edit, b.slavePath());
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(m.link.port().portName(), b.slavePath());
    m.w.move(120, 90);
    // A window system may carry out a move later, so the test waits until the new position is
    // reported; closing earlier could store the old one.
    EXPECT_TRUE(waiter.WaitUntil([&] { return m.w.pos() == QPoint(120, 90); }, 1000));
    m.w.close();
  }
  EXPECT_EQ(stored("ComPort1_Port").toString(), b.slavePath());
  EXPECT_EQ(stored("ComPort1_BaudRate").toInt(), 38400);
  EXPECT_TRUE(stored("AutoUpdate1_Checked").toBool());
  EXPECT_TRUE(stored("STRxspeedup1_Checked").toBool());
  EXPECT_FALSE(stored("AVRVerify1_Checked").toBool());
  EXPECT_FALSE(stored("CBVerify_Checked").toBool());
  EXPECT_TRUE(stored("CBCloseComport_Checked").toBool());
  EXPECT_EQ(stored("OpenDialog2_InitialDir").toString(), "/home/pilot/firmware");
  EXPECT_EQ(stored("Window_Left").toInt(), 120);
  EXPECT_EQ(stored("Window_Top").toInt(), 90);
  EXPECT_EQ(stored("Window_State").toInt(), 0);

  // The store is a plain per-user file in section "Setup".
  QFile file(QSettings().fileName());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << QSettings().fileName().toStdString();
  const QByteArray text = file.readAll();
  EXPECT_TRUE(text.contains("[Setup]"));
  EXPECT_TRUE(text.contains("ComPort1_Port=" + b.slavePath().toUtf8()));

  {
    RunningMain m(waiter, dialogs);
    ASSERT_TRUE(m.start());
    EXPECT_EQ(m.link.port().portName(), b.slavePath());
    EXPECT_EQ(m.link.port().baudRate(), 38400);
    EXPECT_EQ(m.w.SavedBaudRate(), 38400);
    EXPECT_TRUE(Control<QAction>(&m.w, "AutoUpdate1")->isChecked());
    EXPECT_TRUE(Control<QAction>(&m.w, "STRxspeedup1")->isChecked());
    EXPECT_FALSE(Control<QAction>(&m.w, "AVRVerify1")->isChecked());
    EXPECT_FALSE(m.w.CBVerifyChecked());
    EXPECT_TRUE(m.w.CBCloseComportChecked());
    EXPECT_EQ(m.w.FirmwareFolder(), "/home/pilot/firmware");
    EXPECT_EQ(m.ComComboBox1->currentText(), b.slavePath());
    EXPECT_EQ(m.w.pos(), QPoint(120, 90));
  }
}

TEST_F(MainWindowTest, FirstStartOpensCentredWithTheDefaults)
{
  store("ComPort1_BaudRate", "fast"); // garbage in the store falls back to the default
  RunningMain m(waiter, dialogs);
  ASSERT_TRUE(m.start());
  EXPECT_EQ(m.link.port().baudRate(), 57600);
  const QRect area = m.w.screen()->availableGeometry();
  // Dividing by 4 allows for a few pixels of rounding: centres at 957 and 959 both give 239, while
  // 960 gives 240. Only the horizontal centre is compared.
  EXPECT_EQ(m.w.frameGeometry().center().x() / 4, area.center().x() / 4);
  EXPECT_EQ(m.w.webAddress(), "www.velkaro.example");
  // Nothing stored but the garbage: the port is the platform's default name.
  EXPECT_EQ(m.link.port().portName(), ComPort::defaultPortName());
}

// The store holds a contradiction on purpose: the menu item is ticked and the verify flag is off.
// The tick wins, so the flag must be set from the menu at start and not from its own key.
TEST_F(MainWindowTest, VerifyFlagFollowsTheMenuTickAtEveryStart)
{
  Pty pty;
  store("ComPort1_Port", pty.slavePath());
  store("AVRVerify1_Checked", true);
  store("CBVerify_Checked", false);
  RunningMain m(waiter, dialogs);
  ASSERT_TRUE(m.start());
  EXPECT_TRUE(m.w.CBVerifyChecked());
}

// In the first run the command line's port is opened, yet closing leaves the stored name and index
// as they were. In the second the user's choice is stored, even though the same command line was
// given.
TEST_F(MainWindowTest, PortGivenOnTheCommandLineIsNotStoredUnlessTheUserChangesIt)
{
  Pty a, b;
  store("ComPort1_Port", "/dev/ttyUSB3");
  store("ComComboBox1_Tag", 4);
  CommandLine cl;
  cl.port = a.slavePath();
  {
    RunningMain m(waiter, dialogs, cl);
    ASSERT_TRUE(m.start());
    EXPECT_EQ(m.link.port().portName(), a.slavePath());
    EXPECT_TRUE(m.link.port().isOpen());
    m.w.close();
  }
  EXPECT_EQ(stored("ComPort1_Port").toString(), "/dev/ttyUSB3");
  EXPECT_EQ(stored("ComComboBox1_Tag").toInt(), 4);
  {
    RunningMain m(waiter, dialogs, cl);
    ASSERT_TRUE(m.start());
    const int i = m.ComComboBox1->findText(a.slavePath());
    m.w.ComComboBox1Change(i, b.slavePath());
    m.w.close();
  }
  EXPECT_EQ(stored("ComPort1_Port").toString(), b.slavePath());
}

TEST_F(MainWindowTest, LedClickedTwiceClosesAndOpensThePort)
{
  Pty pty;
  store("ComPort1_Port", pty.slavePath());
  RunningMain m(waiter, dialogs);
  ASSERT_TRUE(m.start());
  ASSERT_TRUE(m.link.port().isOpen());
  QTest::mouseClick(m.ComLed1, Qt::LeftButton);
  EXPECT_FALSE(m.link.port().isOpen());
  EXPECT_FALSE(m.ComLed1->isLit());
  QTest::mouseClick(m.ComLed1, Qt::LeftButton);
  EXPECT_TRUE(m.link.port().isOpen());
  EXPECT_TRUE(m.ComLed1->isLit());
  EXPECT_TRUE(dialogs.shown.isEmpty());
  // Drops what the program has sent so far, so that the next six bytes are the frame.
  pty.drain();
  m.link.SendFrame('v', BoardAddr(1));
  // 'b' is 'a' plus address 1. The two characters before the carriage return fit the sum of the
  // bytes in front of them: 35 + 98 + 118 = 251 = 3 * 64 + 59, and adding 61, the code of '=', to
  // each part gives 64, '@', and 120, 'x'.
  EXPECT_EQ(pty.read(6), QByteArray("#bv@x\r"));
}

TEST_F(MainWindowTest, ChoosingAnotherPortWhileOpenReopensUnderTheNewName)
{
  Pty a, b;
  store("ComPort1_Port", a.slavePath());
  RunningMain m(waiter, dialogs);
  ASSERT_TRUE(m.start());
  ASSERT_TRUE(m.link.port().isOpen());
  // Both ptys in the list, as if the system listed them.
  m.ComComboBox1->setPortLister([&] { return QStringList{a.slavePath(), b.slavePath()}; });
  m.ComComboBox1->refresh(a.slavePath());
  const int ib = m.ComComboBox1->findText(b.slavePath());
  ASSERT_EQ(ib, 1);
  // Setting the index from code does not emit activated(), which Qt keeps for a choice made by the
  // user, so the test emits the signal itself afterwards.
  m.ComComboBox1->setCurrentIndex(ib);
  Q_EMIT m.ComComboBox1->activated(ib);
  EXPECT_TRUE(m.link.port().isOpen());
  EXPECT_EQ(m.link.port().portName(), b.slavePath());
  a.drain();
  m.link.SendFrame('v', BoardAddr(1));
  EXPECT_EQ(b.read(6), QByteArray("#bv@x\r"));
  EXPECT_EQ(a.drain(50), QByteArray());
  m.w.close();
  EXPECT_EQ(stored("ComComboBox1_Tag").toInt(), 1);
  EXPECT_EQ(stored("ComPort1_Port").toString(), b.slavePath());
}

TEST_F(MainWindowTest, PortListShowsThePortInUseWhateverIndexIsStored)
{
  // The stored index is right for tag 1, wrong for 0 and 2, and past the end of the three entries
  // for 7. The stored port name sits at index 1, and the name decides in all four cases.
  for (int tag : {0, 1, 2, 7}) {
    Pty pty;
    const QStringList listed{"/dev/ttyS0", pty.slavePath(), "/dev/ttyUSB0"};
    store("ComPort1_Port", pty.slavePath());
    store("ComComboBox1_Tag", tag);
    RunningMain m(waiter, dialogs);
    m.ComComboBox1->setPortLister([&] { return listed; });
    ASSERT_TRUE(m.start());
    ASSERT_EQ(m.ComComboBox1->count(), 3);
    EXPECT_EQ(m.ComComboBox1->currentIndex(), 1) << tag;
    EXPECT_EQ(m.ComComboBox1->currentText(), pty.slavePath()) << tag;
    EXPECT_TRUE(m.link.port().isOpen());
  }
}

TEST_F(MainWindowTest, PortListIsReadAgainWhenItDropsDown)
{
  Pty pty;
  store("ComPort1_Port", pty.slavePath());
  RunningMain m(waiter, dialogs);
  ASSERT_TRUE(m.start());
  QStringList listed{"/dev/ttyUSB0"};
  m.ComComboBox1->setPortLister([&] { return listed; });
  // The lister captures listed by reference, so the new name is ready for the next reading but not
  // yet in the box; showPopup() has to fetch it. The port in use must stay in the list although
  // the lister does not name it.
  listed << "/dev/ttyACM0";
  m.ComComboBox1->showPopup();
  EXPECT_GE(m.ComComboBox1->findText("/dev/ttyACM0"), 0);
  EXPECT_GE(m.ComComboBox1->findText(pty.slavePath()), 0);
  m.ComComboBox1->hidePopup();
}

// Follows whether a window is blocked by a modal one, as the window system
// sees it.
struct BlockWatch : QObject
{
  // Qt sends WindowBlocked and WindowUnblocked only when the state changes, so the watch must be
  // installed while its window is free; only then does the starting value hold.
  bool blocked = false;
  explicit BlockWatch(QWidget* w) { w->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* e) override
  {
    if (e->type() == QEvent::WindowBlocked)
      blocked = true;
    else if (e->type() == QEvent::WindowUnblocked)
      blocked = false;
    // False lets the event go on to the window; the watch only listens.
    return false;
  }
};

TEST_F(MainWindowTest, WindowsOpenedFromTheDebugWindowStayUsableWhileTheMainWindowIsBlocked)
{
  Pty pty;
  store("ComPort1_Port", pty.slavePath());
  RunningMain m(waiter, dialogs);
  ASSERT_TRUE(m.start());
  BlockWatch mainWatch(&m.w), view3DWatch(m.OpenGL_Form), navWatch(m.FNav);

  // Each flag starts at the opposite of the expected result, so the checks below fail if the
  // lambda never gets as far as setting them.
  bool mainBlocked = false, view3DBlocked = true, navBlocked = true, view3DShown = false, navShown = false;
  whileDebugIsOpen(m, [&] {
    QTest::mouseClick(Control(m.FDebug, "B_OpenGL"), Qt::LeftButton);
    QTest::mouseClick(Control(m.FDebug, "BOSD"), Qt::LeftButton);
    waiter.WaitUntil([&] { return m.OpenGL_Form->isVisible() && m.FNav->isVisible(); }, 2000);
    waiter.WaitUntil([&] { return mainWatch.blocked && !view3DWatch.blocked && !navWatch.blocked; }, 1000);
    view3DShown = m.OpenGL_Form->isVisible();
    navShown = m.FNav->isVisible();
    mainBlocked = mainWatch.blocked;
    view3DBlocked = view3DWatch.blocked;
    navBlocked = navWatch.blocked;
  });
  EXPECT_TRUE(view3DShown);
  EXPECT_TRUE(navShown);
  EXPECT_TRUE(mainBlocked);
  EXPECT_FALSE(view3DBlocked);
  EXPECT_FALSE(navBlocked);
  // With the debug window gone the main window takes input again; the
  // navigation window opened from it stays open ("UpGrade jednotky &&
  // Terminál..." closes only the 3D view).
  EXPECT_TRUE(waiter.WaitUntil([&] { return !mainWatch.blocked; }, 1000));
  EXPECT_TRUE(m.FNav->isVisible());
  EXPECT_FALSE(navWatch.blocked);
  EXPECT_FALSE(m.OpenGL_Form->isVisible());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// The line is cut while the modal window is up. The terminal is cleared after that window, which
// would wipe the message, so it must stand again in row 0 in place of the connection lines. The
// board address is set first to show that a known board does not bring those lines back.
TEST_F(MainWindowTest, PortLostWhileTheDebugWindowIsOpenIsSaidAgainAfterIt)
{
  auto pty = std::make_unique<Pty>();
  store("ComPort1_Port", pty->slavePath());
  RunningMain m(waiter, dialogs);
  ASSERT_TRUE(m.start());
  m.w.SetBoardAddress(BoardAddr(2));
  bool closedInside = false;
  whileDebugIsOpen(m, [&] {
    pty->closeMaster();
    closedInside = waiter.WaitUntil([&] { return !m.link.port().isOpen(); }, 2000);
  });
  ASSERT_TRUE(closedInside);
  EXPECT_FALSE(m.ComLed1->isLit());
  const QStringList screen = m.w.terminal()->screenText();
  EXPECT_EQ(screen[0],
            "Connection lost: " + pty->slavePath() + " is closed. Click the LED to open it again.");
  EXPECT_EQ(m.w.terminal()->foregroundAt(0, 0), kLightRed);
  EXPECT_EQ(screen[1], "");
  EXPECT_FALSE(screen.join('\n').contains("Connected to")) << screen.join('\n').toStdString();
  EXPECT_FALSE(screen.join('\n').contains("Terminal @"));
}

TEST_F(MainWindowTest, PortClosedByTheDebugWindowOnPurposeIsOpenedAgainWithTheUsualLines)
{
  // "Schnittstelle nur während Übertragung öffnen": the debug window closes
  // the port when it closes; the terminal behind "UpGrade jednotky &&
  // Terminál..." needs it again.
  Pty pty;
  store("ComPort1_Port", pty.slavePath());
  store("CBCloseComport_Checked", true);
  RunningMain m(waiter, dialogs);
  ASSERT_TRUE(m.start());
  m.w.SetBoardAddress(BoardAddr(1));
  bool portOpenInside = false, closedByDebug = false;
  // Records whether the debug window was still visible when the port closed, which tells a closing
  // made by that window from a later one.
  QObject::connect(&m.link.port(), &ComPort::closed, [&] { closedByDebug = m.FDebug->isVisible(); });
  // The fixture's timer closes modal windows by itself; it is stopped so that only the timer below
  // ends the debug window, through its own button.
  m.closer.stop();
  QTimer user;
  user.setInterval(5);
  QObject::connect(&user, &QTimer::timeout, [&] {
    if (QApplication::activeModalWidget() != m.FDebug)
      return;
    // Stopped before the click, so that a further tick cannot click a second time.
    user.stop();
    portOpenInside = m.link.port().isOpen();
    QTest::mouseClick(Control(m.FDebug, "BUpgrade"), Qt::LeftButton);
  });
  user.start();
  m.BDebug->click();
  EXPECT_TRUE(portOpenInside);
  EXPECT_TRUE(closedByDebug) << "the debug window closed the port as the setting asks";
  EXPECT_TRUE(m.link.port().isOpen());
  EXPECT_TRUE(m.ComLed1->isLit());
  const QStringList screen = m.w.terminal()->screenText();
  EXPECT_EQ(screen[0], "Connected to Pilotra.");
  EXPECT_EQ(screen[1], "Terminal @57600");
  EXPECT_EQ(m.w.terminal()->foregroundAt(0, 0), kGreen);
  EXPECT_FALSE(screen.join('\n').contains("Connection lost")) << screen.join('\n').toStdString();
  // Typing goes to the board again.
  pty.drain();
  QTest::keyClicks(m.w.terminal(), "ok");
  EXPECT_EQ(pty.read(2, 1000), QByteArray("ok"));
}

// The update runs inside Button2Click(), which keeps the event loop turning, so a 5 ms timer can
// look in midway. It tries to close the port twice, and the finished flash contents show that the
// connection survived both attempts.
TEST_F(MainWindowTest, PortStaysAsItIsWhileAFirmwareUpdateHoldsTheBootloaderConnection)
{
  Pty pty;
  store("ComPort1_Port", pty.slavePath());
  RunningMain m(waiter, dialogs);
  ASSERT_TRUE(m.start());
  SimPump board(pty, SimController::Mega644);
  const QString hex = config.filePath("fc_MEGA644_v2.hex");
  ASSERT_TRUE(WriteHexFile(hex, QByteArray(1024, char(0x5A))));
  dialogs.fileAnswers << hex;

  bool seen = false, ledEnabled = true, boxEnabled = true, openAfterClick = false, openAfterCall = false;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    // A disabled Button2 is the sign that the update has begun. Only the first tick after that
    // acts; seen keeps the later ones out.
    if (seen || m.Button2->isEnabled())
      return;
    seen = true;
    ledEnabled = m.ComLed1->isEnabled();
    boxEnabled = m.ComComboBox1->isEnabled();
    QTest::mouseClick(m.ComLed1, Qt::LeftButton);
    openAfterClick = m.link.port().isOpen();
    // Called directly, because a disabled widget ignores the mouse: this shows that the handler
    // itself refuses, not just the greyed LED.
    m.w.ComLed1Click();
    openAfterCall = m.link.port().isOpen();
  });
  poll.start();
  m.w.Button2Click();
  poll.stop();

  ASSERT_TRUE(seen);
  EXPECT_FALSE(ledEnabled);
  EXPECT_FALSE(boxEnabled);
  EXPECT_TRUE(openAfterClick);
  EXPECT_TRUE(openAfterCall);
  EXPECT_TRUE(m.link.port().isOpen());
  EXPECT_EQ(board.boot.flash().left(1024), QByteArray(1024, char(0x5A)));
  EXPECT_TRUE(m.Button2->isEnabled());
  EXPECT_TRUE(m.ComLed1->isEnabled());
  EXPECT_TRUE(m.ComComboBox1->isEnabled());
}

TEST_F(MainWindowTest, LostPortLeavesTheWindowUsableAndCanBeReopened)
{
  auto first = std::make_unique<Pty>();
  store("ComPort1_Port", first->slavePath());
  RunningMain m(waiter, dialogs);
  ASSERT_TRUE(m.start());
  ASSERT_TRUE(m.ComLed1->isLit());
  first->closeMaster();
  waiter.WaitUntil([&] { return !m.link.port().isOpen(); }, 2000);
  EXPECT_FALSE(m.link.port().isOpen());
  EXPECT_FALSE(m.ComLed1->isLit());
  bool lostLine = false;
  for (int r = 0; r < 25; ++r)
    if (m.w.terminal()->rowText(r).contains("Connection lost")) {
      lostLine = true;
      EXPECT_EQ(m.w.terminal()->foregroundAt(r, 0), kLightRed);
    }
  EXPECT_TRUE(lostLine);
  // A lost device is not an I/O error of the port: writing stays allowed.
  EXPECT_FALSE(m.link.writeDisabled());
  EXPECT_TRUE(dialogs.shown.isEmpty());

  // The adapter comes back under another name; the user types it and clicks the LED.
  Pty second;
  QLineEdit* edit = m.ComComboBox1->lineEdit();
  edit->selectAll();
  QTest::keyClicks(edit, second.slavePath());
  // No Return is pressed after typing, so the click on the LED has to take over the new name
  // before it opens the port.
  QTest::mouseClick(m.ComLed1, Qt::LeftButton);
  EXPECT_TRUE(m.link.port().isOpen());
  EXPECT_TRUE(m.ComLed1->isLit());
  m.link.SendFrame('R', BoardAddr(0));
  EXPECT_EQ(second.read(6), QByteArray("#aR@S\r"));
}

TEST_F(MainWindowTest, IoErrorSeenBeforeClosingDisablesWriting)
{
  Pty pty;
  store("ComPort1_Port", pty.slavePath());
  RunningMain m(waiter, dialogs);
  ASSERT_TRUE(m.start());
  // The far end fails and the user closes the port before the event loop
  // has noticed: the check before the closing finds the error.
  pty.closeMaster();
  // No event loop runs between the hang-up and this call, so the handler still finds the port open
  // and takes the closing path. A loss noticed by the event loop leaves writing allowed; the error
  // found here switches it off.
  m.w.ComLed1Click();
  ASSERT_EQ(dialogs.shown.size(), 1);
  EXPECT_EQ(dialogs.shown[0].caption, "Error Comport");
  EXPECT_EQ(dialogs.shown[0].text, "IO errro");
  EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::Error);
  EXPECT_TRUE(m.link.writeDisabled());
  EXPECT_FALSE(m.link.port().isOpen());
}

// Both blocks on sending are switched on, and the typed characters must still arrive: keys pass
// from the terminal to the port regardless of them. Return goes out as a carriage return alone, so
// three bytes are expected.
TEST_F(MainWindowTest, TypedKeysGoToThePortUnchangedAlsoWithRxOnlyAndWriteDisabled)
{
  Pty pty;
  store("ComPort1_Port", pty.slavePath());
  RunningMain m(waiter, dialogs);
  ASSERT_TRUE(m.start());
  pty.drain();
  m.link.setRxOnly(true);
  m.link.disableWrites();
  QTest::keyClicks(m.w.terminal(), "g1");
  QTest::keyClick(m.w.terminal(), Qt::Key_Return);
  EXPECT_EQ(pty.read(3), QByteArray("g1\r"));
  // No local echo: the terminal shows only what the board sends back.
  EXPECT_FALSE(m.w.terminal()->screenText().join("").contains("g1"));
  pty.write("echo\r\n");
  waiter.WaitUntil([&] { return m.w.terminal()->screenText().join("").contains("echo"); }, 1000);
  EXPECT_TRUE(m.w.terminal()->screenText().join("").contains("echo"));
}

TEST_F(MainWindowTest, PopupMenusCarryTheirItems)
{
  Pty pty;
  store("ComPort1_Port", pty.slavePath());
  RunningMain m(waiter, dialogs);
  ASSERT_TRUE(m.start());
  QStringList items;
  for (QAction* a : Control<QMenu>(&m.w, "PopupMenu1")->actions())
    items << a->text();
  // The firmware items, then reconnecting, then recording and replaying sessions.
  EXPECT_EQ(items, (QStringList{"Auto Update", "STRx 2x speed", "Activate Bind", "AVR Program Verify",
                                "Auto Reconnect", "", "Record session…", "Replay…", "Replay speed"}));
  ASSERT_EQ(Control<QMenu>(&m.w, "PopupMenu2")->actions().size(), 1);
  QAction* recent = Control<QMenu>(&m.w, "PopupMenu2")->actions()[0];
  EXPECT_EQ(recent->text(), "Recent files...");
  // With no recent files the item is greyed, and it follows the contents of RecentFiles1 in both
  // directions. The waits below give the event loop time to pick up the change.
  EXPECT_FALSE(recent->isEnabled());
  Control<QMenu>(&m.w, "RecentFiles1")->addAction("/tmp/a.hex");
  EXPECT_TRUE(waiter.WaitUntil([&] { return recent->isEnabled(); }, 1000));
  Control<QMenu>(&m.w, "RecentFiles1")->clear();
  EXPECT_TRUE(waiter.WaitUntil([&] { return !recent->isEnabled(); }, 1000));
  EXPECT_EQ(Control<QTimer>(&m.w, "Timer1")->interval(), 1000);
  EXPECT_FALSE(Control<QTimer>(&m.w, "Timer1")->isActive());
}

TEST_F(MainWindowTest, OnlineVersionsHidesTheMainWindowWhileItIsOpen)
{
  Pty pty;
  store("ComPort1_Port", pty.slavePath());
  RunningMain m(waiter, dialogs);
  ASSERT_TRUE(m.start());
  bool mainVisibleDuringUpdate = true;
  // Removes the fixture's handler from the timer, which goes on ticking for the one connected
  // next. This waits until start() is over, because the first debug window still needed the old
  // handler to close it.
  QObject::disconnect(&m.closer, nullptr, nullptr, nullptr);
  QObject::connect(&m.closer, &QTimer::timeout, [&] {
    if (QWidget* w = QApplication::activeModalWidget()) {
      mainVisibleDuringUpdate = m.w.isVisible();
      m.modalsShown << w->metaObject()->className();
      w->close();
    }
  });
  m.BCheckUpdate->click();
  EXPECT_EQ(m.modalsShown.last(), "TFUpdate");
  EXPECT_FALSE(mainVisibleDuringUpdate);
  EXPECT_TRUE(m.w.isVisible());
}

TEST_F(MainWindowTest, ClosingClosesThePortAndDetachesTheReaders)
{
  Pty pty;
  store("ComPort1_Port", pty.slavePath());
  RunningMain m(waiter, dialogs);
  ASSERT_TRUE(m.start());
  m.w.close();
  EXPECT_FALSE(m.link.port().isOpen());
  EXPECT_EQ(m.link.port().readerCount(), 0);
}

// The counterpart to the test before: with writing disabled, closing the window leaves the port
// open, but the readers are detached all the same. Detaching must therefore not depend on the port
// being closed.
TEST_F(MainWindowTest, ClosingWithWriteDisabledLeavesThePortAlone)
{
  Pty pty;
  store("ComPort1_Port", pty.slavePath());
  RunningMain m(waiter, dialogs);
  ASSERT_TRUE(m.start());
  m.link.disableWrites();
  m.w.close();
  EXPECT_TRUE(m.link.port().isOpen());
  EXPECT_EQ(m.link.port().readerCount(), 0);
}

} // namespace
