#include "app/TFMain.h"

#include "core/Dialogs.h"
#include "core/Folders.h"
#include "core/Waiter.h"
#include "debug/TFDebug.h"
#include "firmware/FlashProgress.h"
#include "firmware/IspProgrammer.h"
#include "link/ComLink.h"
#include "link/ComTerminal.h"
#include "link/ReceiveDispatcher.h"
#include "update/TFUpdate.h"
#include "widgets/ComComboBox.h"
#include "widgets/ComLed.h"
#include "widgets/WindowFit.h"

#include <QActionEvent>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>

namespace {
constexpr int kClientWidth = 858;
constexpr int kClientHeightBeforeSetup = 471;
constexpr int kRowGrowth = 25; // the set-up makes the window this much taller
constexpr int kRowHeight = 29;
constexpr int kRowTop = 2;
constexpr int kButtonHeight = 25;
// How old a listing of the system's ports the first show may take over.
constexpr int kRecentPortListMs = 1000;

// Keeps a sub-menu's item enabled exactly while the sub-menu has entries, so
// whoever fills the list need not care.
class EnableWhileFilled : public QObject
{
public:
  EnableWhileFilled(QMenu* menu, std::function<bool()> allowed)
      : QObject(menu), m_menu(menu), m_allowed(std::move(allowed))
  {
    menu->installEventFilter(this);
    update();
  }
  bool eventFilter(QObject*, QEvent* e) override
  {
    if (e->type() == QEvent::ActionAdded || e->type() == QEvent::ActionRemoved)
      QTimer::singleShot(0, this, [this] { update(); });
    return false;
  }
  void update() { m_menu->menuAction()->setEnabled(!m_menu->actions().isEmpty() && m_allowed()); }

private:
  QMenu* m_menu;
  std::function<bool()> m_allowed;
};

// Gives the followers the enabled state set on the leader itself (not one
// that comes from a disabled parent).
class FollowEnabled : public QObject
{
public:
  FollowEnabled(QWidget* leader, std::initializer_list<QWidget*> followers)
      : QObject(leader), m_leader(leader), m_followers(followers)
  {
    leader->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* e) override
  {
    if (e->type() == QEvent::EnabledChange)
      for (QWidget* f : m_followers)
        f->setEnabled(!m_leader->testAttribute(Qt::WA_ForceDisabled));
    return false;
  }

private:
  QWidget* m_leader;
  QList<QWidget*> m_followers;
};
} // namespace

TFMain::TFMain(ComLink& link, Dialogs& dialogs, ReceiveDispatcher& dispatcher, const CommandLine& cl,
               QWidget* parent)
    : QMainWindow(parent), m_link(link), m_dialogs(dialogs), m_dispatcher(dispatcher), m_cl(cl)
{
  setWindowTitle(QStringLiteral("Velkaro-Tool %1").arg(VL_VERSION_TEXT));
  // A fixed single border with minimise and close only.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFixedSize(kClientWidth, kClientHeightBeforeSetup);
  buildControls();
  buildShortcuts();
  buildMenus();
  connectLink();
  connectControls();
  // A parameter set of another revision: the firmware file watch stops. The
  // box comes once the dispatch has handed back, so the parameter window has
  // hidden its pages before it opens (the box lets frames and timers run).
  m_dispatcher.subscribeIncompatibleParameterSet([this](uint8_t, const QString& text) {
    StopFileWatch();
    QTimer::singleShot(0, this, [this, text] { m_dialogs.MsgBox("WARNUNG", text, MsgIcon::Error); });
  });

  if (!cl.port.isEmpty())
    m_link.port().setPortName(cl.port);
  refreshPortList();
  FirmwareSetup();
  if (FlashProgress1)
    FlashProgress1->setObjectName("FlashProgress1");
}

void TFMain::buildControls()
{
  auto* central = new QWidget(this);
  auto* col = new QVBoxLayout(central);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  ComTerminal1 = new ComTerminal(central);
  col->addWidget(ComTerminal1, 1);
  m_row = new QWidget(central);
  m_row->setFixedHeight(kRowHeight);
  col->addWidget(m_row);
  setCentralWidget(central);

  ComLed1 = new ComLed(m_row);
  ComLed1->setToolTip("Schnittstelle öffnen/trennen");
  ComComboBox1 = new ComComboBox(m_row);
  BDebug = new QPushButton("Debug...", m_row);
  BCheckUpdate = new QToolButton(m_row);
  BCheckUpdate->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
  BCheckUpdate->setToolTip("Online Versions...");
  BReset = new QToolButton(m_row);
  BReset->setIcon(style()->standardIcon(QStyle::SP_DialogResetButton));
  Button2 = new QPushButton(m_row);
  Button1 = new QPushButton(m_row);
  // The row as the window is built; the set-up moves it into place.
  ComLed1->setGeometry(2, kRowTop + 2, 21, 21);
  ComComboBox1->setGeometry(27, kRowTop, 99, kButtonHeight);
  BDebug->setGeometry(142, kRowTop, 115, kButtonHeight);
  BCheckUpdate->setGeometry(248, kRowTop, 32, kButtonHeight);
  BReset->setGeometry(282, kRowTop, 32, kButtonHeight);
  Button2->setGeometry(319, kRowTop, 185, kButtonHeight);
  Button1->setGeometry(509, kRowTop, 185, kButtonHeight);
  BDebug->setToolTip("Debug window: live values, chart, remote display (Alt+D)");
  BReset->setToolTip("EEPROM neu initalisieren...");
  Button2->setToolTip("über Bootlader updaten...");
  Button1->setToolTip("Bootloader flashen...");
  ComTerminal1->setObjectName("ComTerminal1");
  ComLed1->setObjectName("ComLed1");
  ComComboBox1->setObjectName("ComComboBox1");
  BDebug->setObjectName("BDebug");
  BCheckUpdate->setObjectName("BCheckUpdate");
  BReset->setObjectName("BReset");
  Button2->setObjectName("Button2");
  Button1->setObjectName("Button1");
  OpenDialog2.Title = "Über Bootloader updaten...";
  OpenDialog2.Filter = "HEX-Datei (*.hex,*.hcx) (*.hex *.hcx)";
  WebAddress = kDefaultWebAddress;
}

void TFMain::buildShortcuts()
{
  // Alt+letter reaches the buttons from the terminal, whose own keys (Tab,
  // Ctrl+letter) all go to the board; Ctrl+Tab leaves the terminal. The
  // shortcuts belong to the window, so that the buttons' texts stay as they
  // are when they change.
  const std::pair<const char*, QAbstractButton*> keys[] = {
      {"Alt+D", BDebug}, {"Alt+O", BCheckUpdate}, {"Alt+E", BReset}, {"Alt+U", Button2}, {"Alt+F", Button1}};
  for (const auto& [key, button] : keys) {
    auto* sc = new QShortcut(QKeySequence(key), this);
    sc->setObjectName(QString("Shortcut_") + key);
    connect(sc, &QShortcut::activated, button, [b = button] {
      if (b->isEnabled() && b->isVisible())
        b->click();
    });
  }
}

void TFMain::buildMenus()
{
  PopupMenu1 = new QMenu(this);
  AutoUpdate1 = PopupMenu1->addAction("Auto Update");
  AutoUpdate1->setCheckable(true);
  STRxspeedup1 = PopupMenu1->addAction("STRx 2x speed");
  STRxspeedup1->setCheckable(true);
  ActivateBind1 = PopupMenu1->addAction("Activate Bind");
  AVRVerify1 = PopupMenu1->addAction("AVR Program Verify");
  AVRVerify1->setCheckable(true);
  AVRVerify1->setChecked(true);
  PopupMenu1->setObjectName("PopupMenu1");
  AutoUpdate1->setObjectName("AutoUpdate1");
  STRxspeedup1->setObjectName("STRxspeedup1");
  ActivateBind1->setObjectName("ActivateBind1");
  AVRVerify1->setObjectName("AVRVerify1");
  connect(AVRVerify1, &QAction::toggled, this, [this](bool on) { CBVerify = on; });
  AutoReconnect1 = PopupMenu1->addAction("Auto Reconnect");
  AutoReconnect1->setObjectName("AutoReconnect1");
  AutoReconnect1->setCheckable(true);
  AutoReconnect1->setChecked(true);
  AutoReconnect1->setToolTip("Open the port again when the same adapter is plugged back in");
  connect(AutoReconnect1, &QAction::toggled, this, &TFMain::autoReconnectToggled);
  connect(ActivateBind1, &QAction::triggered, this, &TFMain::ActivateBind1Click);
  // The terminal's own menu (copy, paste, clear, save) with these below.
  ComTerminal1->setExtraMenu(PopupMenu1);
  ComTerminal1->setDialogs(&m_dialogs);

  PopupMenu2 = new QMenu(this);
  PopupMenu2->setObjectName("PopupMenu2");
  RecentFiles1 = PopupMenu2->addMenu("Recent files...");
  RecentFiles1->setObjectName("RecentFiles1");
  new EnableWhileFilled(RecentFiles1, [this] { return m_busy == 0 && !m_bootConnection; });
  Button2->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(Button2, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenu2->popup(Button2->mapToGlobal(at)); });

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(1000);
  connect(Timer1, &QTimer::timeout, this, &TFMain::Timer1Timer);
}

void TFMain::connectLink()
{
  connect(&m_link, &ComLink::terminalBytes, ComTerminal1, &ComTerminal::feed);
  connect(&m_link, &ComLink::terminalText, ComTerminal1, &ComTerminal::writeStatus);
  connect(&m_link, &ComLink::writeFailed, this, [this](const QString& caption, const QString& text) {
    m_dialogs.MsgBox(caption, text, MsgIcon::Error);
  });
  connect(ComTerminal1, &ComTerminal::keyTyped, this, [this](const QByteArray& b) {
    // Typed keys go out as they are, also while RxOnly or WriteDisabled is
    // set, but never into a bootloader conversation.
    m_link.writeTyped(b);
  });
  connect(ComTerminal1, &ComTerminal::answered, this, [this](const QByteArray& b) {
    // Answers to the board's status queries are the program writing: never
    // while RxOnly promises that nothing goes out.
    if (!m_link.rxOnly())
      m_link.writeTyped(b);
  });
  connect(&m_link.port(), &ComPort::opened, ComLed1, [this] { ComLed1->setLit(true); });
  connect(&m_link.port(), &ComPort::closed, ComLed1, [this] { ComLed1->setLit(false); });
  // A lost adapter reopened under another name: the box names the port in use.
  connect(&m_link.port(), &ComPort::opened, ComComboBox1, [this] {
    if (ComComboBox1->currentPort() != m_link.port().portName())
      refreshPortList();
  });
}

void TFMain::connectControls()
{
  connect(ComLed1, &ComLed::clicked, this, &TFMain::ComLed1Click);
  // A firmware update disables the boot buttons while it holds the
  // bootloader connection; closing or switching the port under it would cut
  // the update off.
  new FollowEnabled(Button2, {ComLed1, ComComboBox1});
  connect(ComComboBox1, &ComComboBox::portChosen, this, &TFMain::ComComboBox1Change);
  connect(ComComboBox1, &ComComboBox::aboutToDropDown, this, [this] { refreshPortList(); });
  connect(BDebug, &QPushButton::clicked, this, &TFMain::BDebugClick);
  connect(BCheckUpdate, &QToolButton::clicked, this, &TFMain::BCheckUpdateClick);
  connect(Button1, &QPushButton::clicked, this, &TFMain::Button1Click);
}

TFMain::~TFMain() = default;

bool TFMain::AutoReconnectChecked() const
{
  return AutoReconnect1->isChecked();
}

void TFMain::beginBusy(bool isp)
{
  ++m_busy;
  if (isp)
    m_ispBusy = true;
  applyBusy();
}

void TFMain::endBusy(bool isp)
{
  if (m_busy > 0)
    --m_busy;
  if (isp)
    m_ispBusy = false;
  applyBusy();
}

void TFMain::applyBusy()
{
  const bool idle = m_busy == 0 && !m_bootConnection;
  // The port LED and list follow Button2.
  for (QWidget* b : {static_cast<QWidget*>(BDebug), static_cast<QWidget*>(BCheckUpdate),
                     static_cast<QWidget*>(BReset), static_cast<QWidget*>(Button2)})
    b->setEnabled(idle);
  // During an avrdude run Button1 is its STOP button.
  Button1->setEnabled(idle || (m_ispBusy && !m_bootConnection));
  ActivateBind1->setEnabled(idle);
  RecentFiles1->menuAction()->setEnabled(idle && !RecentFiles1->actions().isEmpty());
  // A replay would take the port from under the run.
  if (ReplaySession1)
    ReplaySession1->setEnabled(idle);
}

void TFMain::StopFileWatch()
{
  Timer1->stop();
}

void TFMain::setWindows(WindowRef<TFDebug> debug, WindowRef<TFUpdate> update)
{
  FDebug = std::move(debug);
  FUpdate = std::move(update);
}

BoardAddr TFMain::BoardAddress() const
{
  return m_dispatcher.BoardAddress();
}

void TFMain::SetBoardAddress(BoardAddr address)
{
  m_dispatcher.SetBoardAddress(address);
}

BoardAddr TFMain::LabelBoardAddress() const
{
  return m_dispatcher.LabelBoardAddress();
}

void TFMain::refreshPortList(int reuseMs)
{
  ComComboBox1->refresh(m_link.port().portName(), reuseMs);
}

void TFMain::showEvent(QShowEvent* e)
{
  if (!m_restored)
    RestoreSettings();
  QMainWindow::showEvent(e);
  queueFormPaint();
}

void TFMain::moveEvent(QMoveEvent* e)
{
  QMainWindow::moveEvent(e);
  placeFrame();
}

void TFMain::placeFrame()
{
  if (!m_framePlace || !isVisible())
    return;
  const QWindow* w = windowHandle();
  if (!w || w->frameMargins().isNull()) {
    // The window manager has not framed the window yet, or its frame extents
    // have not reached us: looked at again shortly, for a few seconds. A
    // desktop without frames leaves the window where move() put it.
    if (m_framePlaceTries++ < kFramePlaceTries)
      QTimer::singleShot(50, this, &TFMain::placeFrame);
    return;
  }
  const QPoint want = *m_framePlace;
  m_framePlace.reset();
  if (frameGeometry().topLeft() != want)
    move(want);
  // A place stored under another scale may now reach past the screen.
  FitWindowToScreen(this);
}

void TFMain::paintEvent(QPaintEvent* e)
{
  QMainWindow::paintEvent(e);
  placeFrame();
  queueFormPaint();
}

void TFMain::queueFormPaint()
{
  // The set-up ends in the debug window's modal loop, which must not run
  // inside a paint or show event: it starts from the event loop instead.
  if (m_setupDone || m_setupQueued)
    return;
  m_setupQueued = true;
  QTimer::singleShot(0, this, &TFMain::FormPaint);
}

int TFMain::portBoxWidth() const
{
  // Linux device names are longer than the COM names the row was made for:
  // the box shows "/dev/ttyUSB10" whole, in the style and font at hand.
  QStyleOptionComboBox opt;
  opt.initFrom(ComComboBox1);
  opt.editable = ComComboBox1->isEditable();
  const QFontMetrics fm = ComComboBox1->fontMetrics();
  const QSize text(fm.horizontalAdvance(QStringLiteral("/dev/ttyUSB10")) + 8, fm.height());
  const int need =
      ComComboBox1->style()->sizeFromContents(QStyle::CT_ComboBox, &opt, text, ComComboBox1).width();
  return std::max(99, need);
}

void TFMain::layoutButtonRow()
{
  const int top = Button1->y();
  // A wider port box moves the rest of the row right, in the same order.
  const int extra = portBoxWidth() - 99;
  ComComboBox1->resize(99 + extra, kButtonHeight);
  Button1->setGeometry(Button1->x() + 30 + extra, top, 200, kButtonHeight);
  Button2->setGeometry(Button1->x() - 5 - 200, top, 200, kButtonHeight);
  BReset->setGeometry(Button2->x() - 5 - 32, top, 32, kButtonHeight);
  BCheckUpdate->setGeometry(BReset->x() - 2 - 32, top, 32, kButtonHeight);
  BDebug->move(142 + extra, top);
  ComComboBox1->move(27, top);
  ComLed1->move(2, top + 2);
}

void TFMain::FormPaint()
{
  if (m_setupDone)
    return;
  setWindowTitle(QStringLiteral("Velkaro-Tool %1 - serial console and firmware tool for the Velkaro boards")
                     .arg(VL_VERSION_TEXT));
  ShowSessionState();
  Button1->setText("FLASH Bootloader (ISP)...");
  Button1->setToolTip("Bootloader flashen...");
  Button2->setText("Update Software (seriell)...");
  Button2->setToolTip("über Bootlader updaten...");
  ComTerminal1->setFontPointSize(8);
  ComTerminal1->setGeometryCells(96, 25);
  layoutButtonRow();
  setFixedSize(kClientWidth, kClientHeightBeforeSetup + kRowGrowth);
  connect(Button2, &QPushButton::clicked, this, &TFMain::Button2Click, Qt::UniqueConnection);
  connect(BReset, &QToolButton::clicked, this, &TFMain::BResetClick, Qt::UniqueConnection);
  BReset->setToolTip("EEPROM neu initalisieren...");
  CBVerify = AVRVerify1->isChecked();
  // From here on the later paint and show events return at once, also while
  // the debug window's modal loop below runs.
  m_setupDone = true;

  // The stored index picks the entry only when it still names the port that
  // is about to open: the list order changes as adapters come and go, and the
  // box must show the port in use.
  if (m_comboTag >= 0 && m_comboTag < ComComboBox1->count() &&
      ComComboBox1->portAt(m_comboTag) == m_link.port().portName())
    ComComboBox1->setCurrentIndex(m_comboTag);
  if (!CBCloseComport && !m_link.port().open())
    m_link.WriteTerminal("\n\rFEHLER: Konnte COM-Port nicht öffnen !\n\r", term::kLightRed);
  m_savedBaudRate = m_link.port().baudRate();
  m_link.WriteTerminal("---== " + WebAddress + " ==---", term::kGreen);
  // Typing goes to the board once the debug window is closed.
  ComTerminal1->setFocus();
  if (!m_settingsProblem.isEmpty())
    m_dialogs.MsgBox("Warning", m_settingsProblem, MsgIcon::Warning);
  BDebugClick();
}

void TFMain::ComLed1Click()
{
  if (!ComLed1->isEnabled())
    return;
  // A name typed into the box without Enter counts as chosen.
  const QString typed = ComComboBox1->currentPort();
  const bool tookTyped = !typed.isEmpty() && typed != m_link.port().portName();
  if (tookTyped) {
    m_link.port().setPortName(typed);
    m_portChosenByUser = true;
  }
  refreshPortList();
  const int current = ComComboBox1->findPort(m_link.port().portName());
  if (current >= 0)
    ComComboBox1->setCurrentIndex(current);
  if (tookTyped && current >= 0)
    m_comboTag = current;
  m_link.port().setPortName(ComComboBox1->currentPort());
  if (m_link.port().isOpen())
    m_link.port().close();
  else if (!m_link.port().open())
    ShowPortError();
}

void TFMain::ComComboBox1Change(int index, const QString& name)
{
  if (!ComComboBox1->isEnabled())
    return;
  m_comboTag = index;
  m_portChosenByUser = true;
  m_link.port().setPortName(name);
  if (m_link.port().isOpen()) {
    m_link.port().close();
    if (!m_link.port().open())
      ShowPortError();
  }
}

void TFMain::BDebugClick()
{
  if (!m_link.port().isOpen())
    ComLed1Click();
  // Without an open port the error has been shown; the debug window needs
  // the link.
  if (!m_link.port().isOpen())
    return;
  // Built the first time it is opened.
  TFDebug* debug = FDebug.open();
  if (debug) {
    // Modal to the main window only: the 3D, navigation, GPS and parameter
    // windows it opens must take input and close while it stays open.
    debug->setWindowModality(Qt::WindowModal);
    debug->exec();
  }
  ComTerminal1->clearScreen();
  // With "Schnittstelle nur während Übertragung öffnen" the debug window
  // closed the port on purpose; the terminal needs it again.
  if (!m_link.port().isOpen() && debug && debug->ClosedPortOnExit() && !m_link.port().open()) {
    m_link.WriteTerminal("\n\rFEHLER: Konnte COM-Port nicht öffnen !\n\r", term::kLightRed);
    return;
  }
  // The port may have gone away while the debug window was up; its message
  // went to the terminal just cleared, and the board and speed no longer hold.
  if (!m_link.port().isOpen()) {
    m_link.WriteTerminal(QString("Connection lost: %1 is closed. Click the LED to open it again.\n\r")
                             .arg(m_link.port().portName()),
                         term::kLightRed);
    return;
  }
  QString board;
  if (BoardAddress() == BoardAddr::Pilotra)
    board = "Connected to Pilotra.\n\r";
  else if (BoardAddress() == BoardAddr::Routra)
    board = "Connected to Routra.\n\r";
  else if (BoardAddress() == BoardAddr::Polaro)
    board = "Connected to Polaro.\n\r";
  m_link.WriteTerminal(board, term::kGreen);
  m_link.WriteTerminal(
      QString::asprintf("Terminal @%d\n\r", ComLink::BaudRateNumber(m_link.port().baudRate())), term::kGreen);
  ShowReplayNote();
}

void TFMain::BCheckUpdateClick()
{
  hide();
  if (TFUpdate* update = FUpdate.open())
    update->exec();
  show();
}

void TFMain::FormClose()
{
  try {
    if (!m_link.writeDisabled())
      m_link.port().close();
    m_link.waiter().ProcessMessages();
    m_link.detachReaders();
  } catch (...) {
    // Closing goes on whatever the port does.
  }
  SaveSettings();
}

void TFMain::closeEvent(QCloseEvent* e)
{
  // A programmer run would otherwise go on behind the closed window until
  // avrdude gives up on its own.
  if (m_isp && m_isp->running())
    m_isp->Stop();
  FormClose();
  e->accept();
  Q_EMIT formClosed();
}

void TFMain::RestoreSettings()
{
  m_restored = true;
  QSettings st;
  st.beginGroup("Setup");
  m_storedPortName = st.value("ComPort1_Port", ComPort::defaultPortName()).toString();
  m_link.port().setPortName(m_cl.port.isEmpty() ? m_storedPortName : m_cl.port);
  const int baud = st.value("ComPort1_BaudRate", 57600).toInt();
  m_link.port().setBaudRate(baud > 0 ? baud : 57600);
  m_storedTag = m_comboTag = st.value("ComComboBox1_Tag", 0).toInt();
  CBCloseComport = st.value("CBCloseComport_Checked", false).toBool();
  OpenDialog2.InitialDir = st.value("OpenDialog2_InitialDir", QString()).toString();
  AutoUpdate1->setChecked(st.value("AutoUpdate1_Checked", false).toBool());
  STRxspeedup1->setChecked(st.value("STRxspeedup1_Checked", false).toBool());
  AVRVerify1->setChecked(st.value("AVRVerify1_Checked", true).toBool());
  AutoReconnect1->setChecked(st.value("AutoReconnect_Checked", true).toBool());
  CBVerify = st.value("CBVerify_Checked", true).toBool();
  WebAddress = st.value("Banner_WebAddress", kDefaultWebAddress).toString();
  // The stored port goes into the list the window was built with a moment
  // ago; the port opens from this list right after.
  refreshPortList(kRecentPortListMs);
  // A read-only settings folder would keep nothing of this run: said once,
  // when the set-up is done.
  m_settingsProblem = SettingsNotWritable(st.fileName());

  // The window opens where it was left when that place is still on a
  // screen, centred otherwise. A window closed minimised opens normal.
  const QSize finalSize(kClientWidth, kClientHeightBeforeSetup + kRowGrowth);
  const QPoint stored(st.value("Window_Left", INT_MIN).toInt(), st.value("Window_Top", INT_MIN).toInt());
  if (stored.x() != INT_MIN && stored.y() != INT_MIN &&
      QGuiApplication::screenAt(stored + QPoint(finalSize.width() / 2, 10))) {
    // The stored place is the frame's, as pos() reports it. Before the window
    // is mapped its frame is unknown, and move() places the client there, one
    // title bar below where the frame was: the window would creep up by that
    // much at every start. Once the frame is known it is put in its place.
    move(stored);
    m_framePlace = stored;
  } else if (QScreen* scr = screen()) {
    const QRect area = scr->availableGeometry();
    move(area.center() - QPoint(finalSize.width() / 2, finalSize.height() / 2));
  }
}

void TFMain::SaveSettings()
{
  if (!m_restored)
    return; // never shown: nothing the user changed, keep the store as it is
  const bool keepStored = !m_cl.port.isEmpty() && !m_portChosenByUser;
  QSettings st;
  st.beginGroup("Setup");
  st.setValue("ComPort1_Port", keepStored ? m_storedPortName : m_link.port().portName());
  st.setValue("ComPort1_BaudRate", m_link.port().baudRate());
  st.setValue("ComComboBox1_Tag", keepStored ? m_storedTag : m_comboTag);
  st.setValue("CBCloseComport_Checked", CBCloseComport);
  st.setValue("OpenDialog2_InitialDir", OpenDialog2.InitialDir);
  st.setValue("AutoUpdate1_Checked", AutoUpdate1->isChecked());
  st.setValue("STRxspeedup1_Checked", STRxspeedup1->isChecked());
  st.setValue("AVRVerify1_Checked", AVRVerify1->isChecked());
  st.setValue("AutoReconnect_Checked", AutoReconnect1->isChecked());
  st.setValue("CBVerify_Checked", CBVerify);
  st.setValue("Banner_WebAddress", WebAddress);
  st.setValue("Window_Left", pos().x());
  st.setValue("Window_Top", pos().y());
  st.setValue("Window_State", isMinimized() ? 1 : 0);
  st.endGroup();
  st.sync();
  if (st.status() != QSettings::NoError && m_settingsProblem.isEmpty())
    std::fprintf(stderr, "vl-tool: the settings could not be saved to %s.\n", qPrintable(st.fileName()));
}
