#include "debug/TFDebug.h"

#include "core/Dialogs.h"
#include "core/Waiter.h"
#include "debug/ValuePanel.h"
#include "link/ComLink.h"
#include "link/DoctorDialog.h"
#include "link/LinkSwitch.h"
#include "link/ReceiveDispatcher.h"
#include "widgets/CaptionLabel.h"
#include "widgets/Contrast.h"
#include "widgets/FocusRing.h"
#include "widgets/LedMatrixLine.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

namespace {
constexpr int kLabelHeight = 17;
constexpr int kTickMs = 50; // the poll's tick
const QColor kNavy(0, 0, 128);
const QColor kOrange(255, 128, 0);
const QColor kChannel15(128, 128, 192);
const QColor kSilver(192, 192, 192);

// The chart's automatic colours, in the order the series take them.
const QColor kPalette[16] = {
    QColor(255, 0, 0),     QColor(0, 128, 0),     QColor(255, 255, 0), QColor(0, 0, 255),
    QColor(255, 255, 255), QColor(128, 128, 128), QColor(255, 0, 255), QColor(0, 128, 128),
    QColor(0, 0, 128),     QColor(128, 0, 0),     QColor(0, 255, 0),   QColor(128, 128, 0),
    QColor(128, 0, 128),   QColor(192, 192, 192), QColor(0, 255, 255), QColor(0, 0, 0)};

QSpinBox* intervalBox(QWidget* parent, int value)
{
  auto* b = new QSpinBox(parent);
  b->setRange(50, 10000);
  b->setSingleStep(50);
  b->setValue(value);
  // Changed with the arrows only, so the value always stays on its step.
  b->findChild<QLineEdit*>()->setReadOnly(true);
  return b;
}
} // namespace

const QByteArray& TFDebug::GpsSetupMessage()
{
  // UBX CFG-MSG: NAV-SVINFO on, with its checksum.
  static const QByteArray s("\xB5\x62\x06\x01\x08\x00\x01\x30\x00\x01\x00\x00\x3F\x6E\xEE\xEC", 16);
  return s;
}

QColor TFDebug::ValueColour(int channel, const QColor& seriesColour)
{
  // On the black panel a value keeps its series' hue, made light enough to
  // be read (dark blue, maroon and purple were far below it).
  if (channel == 15)
    return ReadableOn(kChannel15, Qt::black);
  if (seriesColour.rgb() == kNavy.rgb())
    return ReadableOn(kOrange, Qt::black);
  return ReadableOn(seriesColour, Qt::black);
}

TFDebug::TFDebug(ComLink& link, Dialogs& dialogs, QWidget* parent)
    : QDialog(parent), m_link(link), m_dialogs(dialogs), m_core(*this)
{
  m_core.WatchUpdate([this] { return m_peers.updateInProgress && m_peers.updateInProgress(); });
  setWindowTitle("Debug");
  setMinimumWidth(862);
  Timer1 = new QTimer(this);
  Timer1->setInterval(kTickMs);
  connect(Timer1, &QTimer::timeout, this, &TFDebug::Timer1Timer);
  m_pollStopped = Timer1->bindableActive().addNotifier([this] {
    if (!Timer1->isActive())
      Timer1->setInterval(kTickMs);
  });
  buildWindow();
  nameControls();
  // Wide enough for the whole bottom panel in the style, font and scale at
  // hand (a dark desktop theme's larger font and margins need more); the
  // panel scrolls sideways only on a narrower screen.
  QWidget* bottom = findChild<QWidget*>("BottomPanel");
  resize(std::max(1280, bottom ? bottom->minimumSizeHint().width() : 0), 760);
  DisplayEnabledChanged(false);
}

TFDebug::~TFDebug() = default;

void TFDebug::setPeers(const TFDebugPeers& peers)
{
  m_peers = peers;
}

void TFDebug::Subscribe(ReceiveDispatcher& dispatcher)
{
  using Reply = ReceiveDispatcher::Reply;
  m_dispatcher = &dispatcher;
  // A recording chart advances its time axis before the values show; every
  // 'D' is a sign of life for the link watch.
  dispatcher.subscribe('D', [this](const Reply& r) {
    if (Recording())
      AddSample();
    m_core.ShowDebugValues(r.payload, r.length);
    m_core.ResetSilentTicks();
  });
  dispatcher.subscribe('A', [this](const Reply& r) {
    if (r.length >= 1)
      m_core.ShowLabel(r.payload[0], r.payload + 1, r.length - 1);
  });
  dispatcher.subscribe('C', [this](const Reply& r) { m_core.OnAttitudeReply(r.payload, r.length); });
  // The board's display has four lines; any other line number changes none,
  // but the reply still shows the board is there.
  dispatcher.subscribe('H', [this](const Reply& r) {
    if (r.length >= 1 && r.payload[0] < 4)
      m_core.ShowDisplayLine(r.payload[0], r.payload + 1, r.length - 1);
    m_core.ResetSilentTicks();
  });
  dispatcher.subscribe('G', [this](const Reply&) { m_core.OnLinkReply(); });
  dispatcher.subscribe('V', [this](const Reply&) { m_core.OnVersionReply(); });
  // The status report itself shows nothing.
  dispatcher.subscribe('I', [this](const Reply&) { m_core.ResetSilentTicks(); });
}

bool TFDebug::SeriesVisible(int channel) const
{
  return channel >= 0 && channel < Series.size() && Series[channel]->isVisible();
}

void TFDebug::buildWindow()
{
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  Scope = new ScopePanel(m_core, m_dialogs, m_link.waiter(), this);
  Chart1 = Scope->placed().Chart1;
  Series = Scope->series();
  Scope->SetReceiveClock([this] { return m_link.port().receivedAtUs(); });
  col->addWidget(Scope, 1);
  col->addWidget(buildNoBoardRow());
  col->addWidget(buildLinkState());
  col->addWidget(buildBottomPanel(), 0);
}

QWidget* TFDebug::buildNoBoardRow()
{
  LNoBoard = new QLabel(this);
  LNoBoard->setObjectName("LNoBoard");
  LNoBoard->setAutoFillBackground(true);
  QPalette hint = LNoBoard->palette();
  hint.setColor(QPalette::Window, QColor(255, 236, 140));
  hint.setColor(QPalette::WindowText, Qt::black);
  LNoBoard->setPalette(hint);
  LNoBoard->setContentsMargins(6, 3, 6, 3);
  LNoBoard->setTextFormat(Qt::PlainText);
  NoBoardRow = new QWidget(this);
  NoBoardRow->setAutoFillBackground(true);
  NoBoardRow->setPalette(hint);
  auto* noBoardRow = new QHBoxLayout(NoBoardRow);
  noBoardRow->setContentsMargins(0, 0, 6, 0);
  noBoardRow->addWidget(LNoBoard, 1);
  BNoBoardWhy = new QPushButton("Why?", NoBoardRow);
  BNoBoardWhy->setObjectName("BNoBoardWhy");
  BNoBoardWhy->setToolTip("Look on this computer for the reason and show how to fix it");
  connect(BNoBoardWhy, &QPushButton::clicked, this, [this] {
    auto* doctor = new DoctorDialog(m_link.port().portName(), &m_link.port(), m_link.waiter(), this);
    doctor->setAttribute(Qt::WA_DeleteOnClose);
    doctor->open();
  });
  noBoardRow->addWidget(BNoBoardWhy);
  NoBoardRow->hide();
  return NoBoardRow;
}

QLabel* TFDebug::buildLinkState()
{
  LLinkState = new QLabel(this);
  LLinkState->setObjectName("LLinkState");
  LLinkState->setAutoFillBackground(true);
  LLinkState->setContentsMargins(6, 3, 6, 3);
  LLinkState->setTextFormat(Qt::PlainText);
  LLinkState->setWordWrap(true);
  LLinkState->hide();
  connect(&m_link, &ComLink::linkState, this, &TFDebug::ShowLinkState);
  // A port opened again by hand starts with nothing to say.
  connect(&m_link.port(), &ComPort::opened, LLinkState, &QLabel::hide);
  return LLinkState;
}

QWidget* TFDebug::buildBottomPanel()
{
  auto* bottom = new QFrame(this);
  bottom->setObjectName("BottomPanel");
  auto* row = new QHBoxLayout(bottom);
  row->setContentsMargins(2, 2, 2, 2);
  row->setSpacing(4);
  row->addWidget(buildAnalogGroup());
  row->addLayout(buildRxIndicator(bottom));
  row->addWidget(buildDisplay());
  GroupOsciloskop = Scope->placed().GroupOsciloskop;
  BStart = Scope->placed().BStart;
  BStop = Scope->placed().BStop;
  SEAnzahlPunkte = Scope->placed().SEAnzahlPunkte;
  row->addWidget(GroupOsciloskop);
  row->addLayout(buildViewButtons(bottom));
  row->addWidget(buildTabs());
  row->addWidget(buildButtons());
  row->addStretch(1);
  // On a screen narrower than the panel it scrolls sideways instead of
  // pushing the window off the screen.
  auto* scroller = new QScrollArea(this);
  scroller->setObjectName("BottomScroller");
  scroller->setFrameShape(QFrame::NoFrame);
  scroller->setWidgetResizable(true);
  scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroller->setWidget(bottom);
  scroller->setMinimumHeight(bottom->minimumSizeHint().height() +
                             scroller->horizontalScrollBar()->sizeHint().height());
  scroller->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // It takes the keyboard (arrows scroll it sideways on a narrow screen):
  // framed while it has it.
  AddFocusRing(scroller, scroller);
  Scope->SetBottomPanel(scroller);
  return scroller;
}

QVBoxLayout* TFDebug::buildRxIndicator(QWidget* bottom)
{
  RxD = new QFrame(bottom);
  RxD->setFrameShape(QFrame::Box);
  RxD->setFixedSize(22, 22);
  auto* rxl = new QVBoxLayout(RxD);
  rxl->setContentsMargins(0, 0, 0, 0);
  LRxDaten = new GlyphLabel(" ", RxD);
  LRxDaten->setAlignment(Qt::AlignCenter);
  LRxDaten->setFont(QFont("Courier New", 10, QFont::Bold));
  {
    // One character that turns with every reply: of fixed size, so that a
    // turn repaints the character and does not lay out the window again.
    const QFontMetrics fm(LRxDaten->font());
    int wide = 0;
    for (const QChar c : QStringLiteral("|/-\\"))
      wide = std::max(wide, fm.horizontalAdvance(c));
    LRxDaten->setFixedSize(wide + 4, fm.height() + 2);
  }
  // Opaque, so that a turn repaints the character alone and not its frame.
  LRxDaten->setAutoFillBackground(true);
  rxl->addWidget(LRxDaten, 0, Qt::AlignCenter);
  RxD->installEventFilter(this);
  auto* rxCol = new QVBoxLayout;
  rxCol->addWidget(RxD);
  rxCol->addStretch(1);
  return rxCol;
}

QVBoxLayout* TFDebug::buildViewButtons(QWidget* bottom)
{
  auto* viewCol = new QVBoxLayout;
  B_OpenGL = new QPushButton("3D", bottom);
  BOSD = new QPushButton("OSD", bottom);
  for (QPushButton* b : {B_OpenGL, BOSD}) {
    b->setFixedWidth(44);
    viewCol->addWidget(b);
  }
  viewCol->addStretch(1);
  connect(B_OpenGL, &QPushButton::clicked, this, &TFDebug::B_OpenGLClick);
  connect(BOSD, &QPushButton::clicked, this, &TFDebug::BOSDClick);
  return viewCol;
}

void TFDebug::nameControls()
{
  // The names the users' documentation gives the controls, so that they can
  // be found by name (tests, accessibility tools).
  const std::pair<QObject*, const char*> named[] = {{Timer1, "Timer1"},
                                                    {Chart1, "Chart1"},
                                                    {GroupBox3, "GroupBox3"},
                                                    {RxD, "RxD"},
                                                    {LRxDaten, "LRxDaten"},
                                                    {PDisplay, "PDisplay"},
                                                    {LCD_Zeile1, "LCD_Zeile1"},
                                                    {LCD_Zeile2, "LCD_Zeile2"},
                                                    {LCD_Zeile3, "LCD_Zeile3"},
                                                    {LCD_Zeile4, "LCD_Zeile4"},
                                                    {BTaste1, "BTaste1"},
                                                    {BTaste2, "BTaste2"},
                                                    {BTaste3, "BTaste3"},
                                                    {BTaste4, "BTaste4"},
                                                    {GroupOsciloskop, "GroupOsciloskop"},
                                                    {BStart, "BStart"},
                                                    {BStop, "BStop"},
                                                    {SEAnzahlPunkte, "SEAnzahlPunkte"},
                                                    {B_OpenGL, "B_OpenGL"},
                                                    {BOSD, "BOSD"},
                                                    {PageControl, "PageControl"},
                                                    {REDebugIntervall, "REDebugIntervall"},
                                                    {RERemoteDisplayIntervall, "RERemoteDisplayIntervall"},
                                                    {ChartListBox1, "ChartListBox1"},
                                                    {ChkMotorTest, "ChkMotorTest"},
                                                    {CBMotorAddress, "CBMotorAddress"},
                                                    {Slider_ALLE, "Slider_ALLE"},
                                                    {LMotAlle, "LMotAlle"},
                                                    {LWebLink, "LWebLink"},
                                                    {LVersion, "LVersion"},
                                                    {BUpgrade, "BUpgrade"},
                                                    {BKonec, "BKonec"},
                                                    {BReset, "BReset"},
                                                    {BExportCSV, "BExportCSV"},
                                                    {BLoadCSV, "BLoadCSV"},
                                                    {GroupMinvaro, "GroupMinvaro"},
                                                    {VL_WriteParam, "VL_WriteParam"},
                                                    {BSwitchToPT, "BSwitchToPT"},
                                                    {BSwitchToRoutra, "BSwitchToRoutra"},
                                                    {BSwitchToPolaro, "BSwitchToPolaro"},
                                                    {BSwitchToGPS, "BSwitchToGPS"}};
  for (const auto& [object, name] : named)
    object->setObjectName(name);
  // Row r shows ValueLabel<r> and NameLabel<r>.
  for (int i = 0; i < ValueLabels.size(); ++i) {
    ValueLabels[i]->setObjectName(QString("ValueLabel%1").arg(i));
    NameLabels[i]->setObjectName(QString("NameLabel%1").arg(i));
  }
  setButtonTips();
}

void TFDebug::setButtonTips()
{
  // What each button does, for the buttons without a hint of their own.
  const std::pair<QWidget*, const char*> tips[] = {
      {BStart, "Start recording the chart"},
      {BStop, "Stop recording the chart"},
      {B_OpenGL, "Show the board's attitude in 3D"},
      {BOSD, "Navigation window: OSD data, map and waypoints"},
      {ChkMotorTest, "Run the motors at the slider's set point - propellers off!"},
      {BUpgrade, "Back to the main window: terminal and firmware update (Alt+T)"},
      {BKonec, "End the program (Alt+K)"},
      {BExportCSV, "Save the recorded chart as a CSV file"},
      {BLoadCSV, "Load a chart from a CSV file"},
      {BSwitchToPT, "Route the line through the navigation board to the flight controller"},
      {BSwitchToRoutra, "Talk to the navigation board itself again"},
      {BSwitchToPolaro, "Route the line through the navigation board to the compass board"},
      {BSwitchToGPS, "Route the line to the GPS receiver and show the GPS window"},
  };
  for (const auto& [w, tip] : tips)
    if (w->toolTip().isEmpty())
      w->setToolTip(tip);
}

QWidget* TFDebug::buildAnalogGroup()
{
  GroupBox3 = new QGroupBox("Analog(klikem přepni)", this);
  GroupBox3->installEventFilter(this);
  auto* l = new QVBoxLayout(GroupBox3);
  l->setContentsMargins(3, 3, 3, 3);
  auto* panel = new ValuePanel(GroupBox3);
  m_valuePanel = panel;
  panel->setObjectName("AnalogPanel");
  panel->setAutoFillBackground(true);
  QPalette pal = panel->palette();
  pal.setColor(QPalette::Window, Qt::black);
  panel->setPalette(pal);
  panel->setFixedSize(200, 4 + DebugMonitor::kRows * kLabelHeight + 4);
  panel->installEventFilter(this);
  l->addWidget(panel);
  // Space or Enter toggles the rows as a click does; the panel is framed
  // while the group has the keyboard.
  GroupBox3->setFocusPolicy(Qt::StrongFocus);
  AddFocusRing(GroupBox3, panel);

  QFont valueFont("Courier New");
  valueFont.setStyleHint(QFont::TypeWriter);
  valueFont.setBold(true);
  valueFont.setPixelSize(15);
  // The values are at most six characters ("-32768"); the names get the
  // rest of the panel, which holds a 16-character name such as
  // "Compass Setpoint".
  const int valueWidth = QFontMetrics(valueFont).horizontalAdvance("-32768") + 4;
  const int nameWidth = panel->width() - 5 - valueWidth - 5;
  for (int i = 0; i < DebugMonitor::kChannels; ++i) {
    auto* v = new PanelValue("??", panel);
    v->setFont(valueFont);
    v->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    v->setGeometry(panel->width() - 5 - valueWidth, 4 + (i % DebugMonitor::kRows) * kLabelHeight, valueWidth,
                   kLabelHeight);
    // A label of fixed size does not ask its window to lay out again when
    // its text changes; the panel draws it, so that the values of a reply
    // cost one paint of the panel's rows that changed, nothing more.
    v->setFixedSize(valueWidth, kLabelHeight);
    v->setVisible(i < DebugMonitor::kRows);
    v->installEventFilter(this);
    panel->addValue(v);
    ValueLabels << v;
    auto* n = new QLabel(m_core.SeriesTitle(i), panel);
    QPalette np = n->palette();
    np.setColor(QPalette::WindowText, kSilver);
    n->setPalette(np);
    n->setGeometry(5, 4 + (i % DebugMonitor::kRows) * kLabelHeight, nameWidth, kLabelHeight);
    n->setFixedSize(nameWidth, kLabelHeight);
    n->setVisible(i < DebugMonitor::kRows);
    n->installEventFilter(this);
    NameLabels << n;
  }
  return GroupBox3;
}

QWidget* TFDebug::buildDisplay()
{
  PDisplay = new QFrame(this);
  PDisplay->setFrameShape(QFrame::Panel);
  PDisplay->setFrameShadow(QFrame::Sunken);
  PDisplay->setAutoFillBackground(true);
  QPalette pal = PDisplay->palette();
  pal.setColor(QPalette::Window, QColor(128, 128, 128));
  PDisplay->setPalette(pal);
  auto* l = new QVBoxLayout(PDisplay);
  l->setContentsMargins(4, 4, 4, 4);
  l->setSpacing(1);
  for (int i = 0; i < 4; ++i) {
    // The board's display is a 4 x 20 HD44780 LCD: its own 5x8 characters.
    m_lcd[i] = new LedMatrixLine(PDisplay, 20, 5, 8);
    m_lcd[i]->setColours(QColor(0, 255, 0), QColor(0, 64, 0), Qt::black);
    m_lcd[i]->setDotPitch(2.15);
    l->addWidget(m_lcd[i]);
  }
  LCD_Zeile1 = m_lcd[0];
  LCD_Zeile2 = m_lcd[1];
  LCD_Zeile3 = m_lcd[2];
  LCD_Zeile4 = m_lcd[3];
  auto* keys = new QHBoxLayout;
  static const char* const kKeyText[4] = {"\u25C4", "\u25BA", "\u25BC", "\u25B2"};
  static const char* const kKeyTip[4] = {"Taste 1", "Taste 2", "Taste 3", "Taste 4"};
  for (int k = 0; k < 4; ++k) {
    m_keys[k] = new QPushButton(QString::fromUtf8(kKeyText[k]), PDisplay);
    m_keys[k]->setToolTip(kKeyTip[k]);
    m_keys[k]->setProperty("tag", k);
    m_keys[k]->setMinimumWidth(40);
    connect(m_keys[k], &QPushButton::pressed, this, [this, k] { BTaste1MouseDown(k); });
    connect(m_keys[k], &QPushButton::released, this, [this, k] { BTaste1MouseUp(k); });
    keys->addWidget(m_keys[k]);
  }
  BTaste1 = m_keys[0];
  BTaste2 = m_keys[1];
  BTaste3 = m_keys[2];
  BTaste4 = m_keys[3];
  l->addLayout(keys);
  l->addStretch(1);
  PDisplay->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  return PDisplay;
}

QWidget* TFDebug::buildTabs()
{
  PageControl = new QTabWidget(this);

  auto* interval = new QWidget(PageControl);
  auto* g = new QGridLayout(interval);
  REDebugIntervall = intervalBox(interval, m_core.Settings().REDebugIntervall);
  RERemoteDisplayIntervall = intervalBox(interval, m_core.Settings().RERemoteDisplayIntervall);
  g->addWidget(new QLabel("Analogdaten:", interval), 0, 0);
  g->addWidget(REDebugIntervall, 0, 1);
  g->addWidget(new QLabel("Interval (ms)", interval), 0, 2);
  g->addWidget(new QLabel("Obnova displ.:", interval), 1, 0);
  g->addWidget(RERemoteDisplayIntervall, 1, 1);
  g->addWidget(new QLabel("Interval (ms)", interval), 1, 2);
  g->setRowStretch(2, 1);
  connect(REDebugIntervall, &QSpinBox::valueChanged, this,
          [this](int v) { m_core.Settings().REDebugIntervall = v; });
  connect(RERemoteDisplayIntervall, &QSpinBox::valueChanged, this,
          [this](int v) { m_core.Settings().RERemoteDisplayIntervall = v; });
  connect(SEAnzahlPunkte, &QSpinBox::valueChanged, this,
          [this](int v) { m_core.Settings().SEAnzahlPunkte = v; });
  PageControl->addTab(interval, "Interval");

  ChartListBox1 = Scope->placed().ChartListBox1;
  connect(Scope, &ScopePanel::channelListChanged, this, &TFDebug::RefreshNameLabels);
  PageControl->addTab(ChartListBox1, "Osciloskop");

  auto* motor = new QWidget(PageControl);
  auto* mg = new QGridLayout(motor);
  ChkMotorTest = new QCheckBox("Motortest zap.", motor);
  CBMotorAddress = new QComboBox(motor);
  for (int i = 1; i <= 12; ++i)
    CBMotorAddress->addItem(QString::number(i));
  CBMotorAddress->addItem("ALL");
  CBMotorAddress->setCurrentIndex(0);
  Slider_ALLE = new QSlider(Qt::Vertical, motor);
  Slider_ALLE->setRange(0, 255);
  Slider_ALLE->setSingleStep(1);
  Slider_ALLE->setStyleSheet("QSlider::handle:vertical { background: red; }");
  LMotAlle = new QLabel("0", motor);
  mg->addWidget(ChkMotorTest, 0, 0, 1, 2);
  mg->addWidget(new QLabel("Adresa:", motor), 1, 0);
  mg->addWidget(CBMotorAddress, 1, 1);
  mg->addWidget(Slider_ALLE, 0, 2, 3, 1);
  mg->addWidget(LMotAlle, 2, 1);
  connect(ChkMotorTest, &QCheckBox::toggled, this, [this](bool on) { m_core.SetChkMotorTest(on); });
  connect(CBMotorAddress, &QComboBox::currentIndexChanged, this,
          [this](int i) { m_core.SetMotorAddressIndex(i); });
  connect(Slider_ALLE, &QSlider::valueChanged, this, &TFDebug::Slider_ALLEChange);
  PageControl->addTab(motor, "Motortest");
  PageControl->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  return PageControl;
}

QWidget* TFDebug::buildButtons()
{
  auto* box = new QWidget(this);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);

  row->addWidget(buildInfoGroup(box));
  row->addWidget(buildMinvaroGroup(box));
  return box;
}

QGroupBox* TFDebug::buildInfoGroup(QWidget* box)
{
  auto* info = new QGroupBox(box);
  auto* il = new QVBoxLayout(info);
  LWebLink = new QLabel(
      "<a href=\"https://www.velkaro.example\" style=\"color:#4080ff\">www.velkaro.example</a>", info);
  LWebLink->setOpenExternalLinks(true);
  // The program's caption is longer than the group is wide; five lines hold
  // it with a recording's or replay's file name, and the buttons below keep
  // their row whatever it says.
  LVersion = new CaptionLabel(5, info);
  BUpgrade = new QPushButton("UpGrade jednotky && Terminál...", info);
  BKonec = new QPushButton("Konec", info);
  BReset = new QPushButton("RESET", info);
  BReset->setToolTip("Reset all boards");
  BExportCSV = Scope->placed().BExportCSV;
  BLoadCSV = Scope->placed().BLoadCSV;
  for (QWidget* w :
       {static_cast<QWidget*>(LWebLink), static_cast<QWidget*>(LVersion), static_cast<QWidget*>(BUpgrade)})
    il->addWidget(w);
  // "RESET" sits beside "Konec": both end what the boards are doing.
  auto* endRow = new QHBoxLayout;
  endRow->addWidget(BKonec, 1);
  endRow->addWidget(BReset, 1);
  il->addLayout(endRow);
  il->addWidget(BExportCSV);
  il->addWidget(BLoadCSV);
  il->addWidget(Scope->placed().BCompare);
  il->addStretch(1);
  BUpgrade->setMinimumWidth(BUpgrade->sizeHint().width());
  info->setMinimumWidth(info->sizeHint().width());
  connect(BUpgrade, &QPushButton::clicked, this, &TFDebug::BUpgradeClick);
  // Alt+T to the terminal, Alt+K "Konec"; the buttons' texts stay as they are.
  for (const auto& [key, button] : {std::pair{"Alt+T", BUpgrade}, std::pair{"Alt+K", BKonec}}) {
    auto* sc = new QShortcut(QKeySequence(key), this);
    connect(sc, &QShortcut::activated, button, [b = button] {
      if (b->isEnabled())
        b->click();
    });
  }
  connect(BKonec, &QPushButton::clicked, this, &TFDebug::BKonecClick);
  connect(BReset, &QPushButton::clicked, this, &TFDebug::BResetClick);
  return info;
}

QGroupBox* TFDebug::buildMinvaroGroup(QWidget* box)
{
  GroupMinvaro = new QGroupBox("Minvaro", box);
  auto* ml = new QVBoxLayout(GroupMinvaro);
  VL_WriteParam = new QPushButton("Nastavení", GroupMinvaro);
  // Most desktops take Alt+click for moving windows: Shift+click does the
  // same here.
  VL_WriteParam->setToolTip("Pilotra Parametereinstellungen\nAlt+click or Shift+click: with the mixer tab");
  VL_WriteParam->setEnabled(false);
  VL_WriteParam->installEventFilter(this);
  connect(VL_WriteParam, &QPushButton::clicked, this,
          [this] { VL_WriteParamMouseUp(m_writeParamModifiers & (Qt::AltModifier | Qt::ShiftModifier)); });
  ml->addWidget(VL_WriteParam);
  auto* onlyRoutra = new QLabel("Přepínání funguje jen z Routra:", GroupMinvaro);
  onlyRoutra->setWordWrap(true);
  ml->addWidget(onlyRoutra);
  BSwitchToPT = new QPushButton("-> Pilotra", GroupMinvaro);
  BSwitchToRoutra = new QPushButton("-> Routra", GroupMinvaro);
  BSwitchToPolaro = new QPushButton("-> Polaro", GroupMinvaro);
  BSwitchToGPS = new QPushButton("-> VIVOD", GroupMinvaro);
  for (QPushButton* b : {BSwitchToPT, BSwitchToRoutra, BSwitchToPolaro, BSwitchToGPS})
    ml->addWidget(b);
  ml->addStretch(1);
  connect(BSwitchToPT, &QPushButton::clicked, this, &TFDebug::BSwitchToPTClick);
  connect(BSwitchToRoutra, &QPushButton::clicked, this, &TFDebug::BSwitchToRoutraClick);
  connect(BSwitchToPolaro, &QPushButton::clicked, this, &TFDebug::BSwitchToPolaroClick);
  connect(BSwitchToGPS, &QPushButton::clicked, this, &TFDebug::BSwitchToGPSClick);
  return GroupMinvaro;
}

// ---- the poll and its host ------------------------------------------------

void TFDebug::PollTick()
{
  m_core.PollTick();
}

void TFDebug::Timer1Timer()
{
  m_core.PollTick();
  // While the link is up every other tick only counts the silence: it is
  // counted here, right after the tick before it, and the timer wakes the
  // program every 100 ms, when there is something to send. The requests
  // leave on the same ticks as before; the silence limit is reached at most
  // one tick earlier.
  const bool paired = Timer1->isActive() && m_core.NextTickOnlyCounts();
  if (paired)
    m_core.PollTick();
  const int interval = paired ? 2 * kTickMs : kTickMs;
  if (Timer1->isActive() && Timer1->interval() != interval)
    Timer1->setInterval(interval);
}

void TFDebug::SendFrame(char command, BoardAddr address, const QByteArray& data)
{
  m_link.SendFrame(command, address, data);
}

BoardAddr TFDebug::BoardAddress() const
{
  return m_dispatcher ? m_dispatcher->BoardAddress() : BoardAddr::None;
}

BoardAddr TFDebug::LabelBoardAddress() const
{
  return m_dispatcher ? m_dispatcher->LabelBoardAddress() : BoardAddr::None;
}

bool TFDebug::View3DVisible() const
{
  return m_peers.view3D.shown();
}

void TFDebug::Redraw3D()
{
  if (m_peers.redraw3D)
    m_peers.redraw3D();
}

bool TFDebug::NavVisible() const
{
  return m_peers.navWindow.shown();
}

bool TFDebug::ParamWindowVisible() const
{
  return m_peers.paramWindow.shown();
}

QString TFDebug::MainCaption() const
{
  return m_peers.mainWindow ? m_peers.mainWindow->windowTitle() : windowTitle();
}

void TFDebug::SetTimerRunning(bool running)
{
  if (running)
    Timer1->start();
  else
    Timer1->stop();
}

void TFDebug::CaptionChanged(const QString& caption)
{
  setWindowTitle(caption);
}

void TFDebug::ValueChanged(int row, const QString& text)
{
  m_valuePanel->setValueText(row, text);
}

void TFDebug::TitlesChanged()
{
  Scope->TitlesChanged();
  RefreshNameLabels();
}

void TFDebug::RefreshNameLabels()
{
  for (int r = 0; r < DebugMonitor::kRows; ++r)
    SetNameLabel(NameLabels[r], m_core.NameLabel(r));
}

void TFDebug::SetNameLabel(QLabel* label, const QString& name)
{
  // A name longer than the column ends in an ellipsis; the whole name is in
  // the tooltip.
  const QString shown = label->fontMetrics().elidedText(name, Qt::ElideRight, label->width());
  label->setText(shown);
  label->setToolTip(shown == name ? QString() : name);
}

void TFDebug::LabelsComplete()
{
  Scope->ReReadSeries();
}

void TFDebug::DisplayLineChanged(int line, const QString& text)
{
  m_lcd[line]->setText(text);
}

void TFDebug::DisplayEnabledChanged(bool enabled)
{
  PDisplay->setEnabled(enabled);
}

void TFDebug::SpinnerChanged(QChar c)
{
  LRxDaten->setText(QString(c));
}

void TFDebug::SettingsButtonEnabled(bool enabled)
{
  VL_WriteParam->setEnabled(enabled);
}

void TFDebug::ShowInformation(const QString& caption, const QString& text)
{
  m_dialogs.MsgBox(caption, text, MsgIcon::Information);
}

void TFDebug::NoBoardHintChanged(bool shown)
{
  if (shown)
    LNoBoard->setText(QString("No board answers. Check the port (%1), the speed (57600 baud), the cable "
                              "and the board's power.")
                          .arg(m_link.port().portName()));
  LNoBoard->setVisible(shown);
  NoBoardRow->setVisible(shown);
}

void TFDebug::ShowLinkState(const QString& text, TermColour colour)
{
  // A loss or a reconnection starts the line anew; what follows it (how the
  // adapter is looked for, another board) is added below.
  const bool fresh =
      LLinkState->isHidden() || text.startsWith("Connection lost") || text.startsWith("Reconnected");
  const bool bad = colour == term::kLightRed || (!fresh && LLinkState->property("bad").toBool());
  // The LED the terminal's lines speak of is the main window's, behind this one.
  QString line = text;
  line.replace("Click the LED", "Click the main window's LED (\"UpGrade jednotky & Terminál...\")");
  line.replace("click the LED", "click the main window's LED (\"UpGrade jednotky & Terminál...\")");
  LLinkState->setText(fresh ? line : LLinkState->text() + "\n" + line);
  LLinkState->setProperty("bad", bad);
  QPalette p = LLinkState->palette();
  p.setColor(QPalette::Window, bad ? QColor(255, 205, 200) : QColor(200, 240, 200));
  p.setColor(QPalette::WindowText, Qt::black);
  LLinkState->setPalette(p);
  LLinkState->show();
}

void TFDebug::ValuesStaleChanged(bool stale)
{
  // The colours stay; slanted values are no longer live.
  for (int i = 0; i < ValueLabels.size(); ++i) {
    QFont f = ValueLabels[i]->font();
    f.setItalic(stale);
    ValueLabels[i]->setFont(f);
    m_valuePanel->valueStyleChanged(i);
  }
}

void TFDebug::SetDisplayLine(int line, const QString& text)
{
  m_core.SetDisplayLine(line, text);
}

QString TFDebug::DisplayLine(int line) const
{
  return m_core.DisplayLine(line);
}

// ---- lifecycle ------------------------------------------------------------

void TFDebug::readSettings()
{
  QSettings st;
  st.beginGroup("Debug");
  DebugSettings s;
  s.SEAnzahlPunkte = st.value("SEAnzahlPunkte.Value", s.SEAnzahlPunkte).toInt();
  s.REDebugIntervall = st.value("REDebugIntervall.Value", s.REDebugIntervall).toInt();
  s.RERemoteDisplayIntervall = st.value("RERemoteDisplayIntervall.Value", s.RERemoteDisplayIntervall).toInt();
  s.SEAdresse = st.value("SEAdresse.Value", s.SEAdresse).toInt();
  s.ActiveSeries = st.value("ActiveSeries", s.ActiveSeries).toUInt();
  s.clamp();
  const QByteArray geometry = st.value("Geometry").toByteArray();
  st.endGroup();
  if (!geometry.isEmpty())
    restoreGeometry(geometry);

  const int oldAddress = m_core.Settings().SEAdresse;
  m_core.Settings() = s;
  m_core.Settings().SEAdresse = oldAddress;
  SEAnzahlPunkte->setValue(s.SEAnzahlPunkte);
  REDebugIntervall->setValue(s.REDebugIntervall);
  RERemoteDisplayIntervall->setValue(s.RERemoteDisplayIntervall);
  if (s.SEAdresse != oldAddress)
    SEAdresseChange(s.SEAdresse);
}

void TFDebug::writeSettings()
{
  QSettings st;
  st.beginGroup("Debug");
  st.setValue("SEAnzahlPunkte.Value", m_core.Settings().SEAnzahlPunkte);
  st.setValue("REDebugIntervall.Value", m_core.Settings().REDebugIntervall);
  st.setValue("RERemoteDisplayIntervall.Value", m_core.Settings().RERemoteDisplayIntervall);
  st.setValue("SEAdresse.Value", m_core.Settings().SEAdresse);
  st.setValue("ActiveSeries", m_core.Settings().ActiveSeries);
  st.setValue("Geometry", saveGeometry());
  st.endGroup();
}

void TFDebug::ChannelPaint()
{
  for (int i = 0; i < DebugMonitor::kChannels; ++i) {
    ScopeSeries* s = Series[i];
    const QColor colour = kPalette[i % 16];
    s->setColor(colour);
    s->setName(m_core.SeriesTitle(i));
    s->setVisible(m_core.Settings().ActiveSeries & (1u << i));
    QPalette vp = ValueLabels[i]->palette();
    vp.setColor(QPalette::WindowText, ValueColour(i, colour));
    ValueLabels[i]->setPalette(vp);
    m_valuePanel->valueStyleChanged(i);
    SetNameLabel(NameLabels[i], m_core.SeriesTitle(i));
  }
  Scope->ReReadSeries();
  // The terminal's connection opens the port, unless it already is.
  if (!m_link.port().isOpen() && !m_link.writeDisabled() && !m_link.port().portName().isEmpty())
    m_link.port().open();
  m_core.ChannelPaintDone();
}

void TFDebug::FormPaint()
{
  if (!m_core.ChartReady())
    ChannelPaint();
  for (int i = 0; i < Series.size(); ++i) {
    const QColor c = ValueColour(i, Series[i]->color());
    if (c != Series[i]->color() && (i == 15 || Series[i]->color().rgb() == kNavy.rgb()))
      Series[i]->setColor(c);
  }
  LVersion->setCaption(MainCaption());
  setWindowTitle(MainCaption());
}

void TFDebug::showEvent(QShowEvent* e)
{
  QDialog::showEvent(e);
  m_closedPortOnExit = false;
  if (!m_settingsRead) {
    m_settingsRead = true;
    readSettings();
  }
  // A width stored under another style or scale may be narrower than the
  // bottom panel now needs.
  if (const QWidget* bottom = findChild<QWidget*>("BottomPanel");
      bottom && width() < bottom->minimumSizeHint().width())
    resize(bottom->minimumSizeHint().width(), height());
  FormShow();
  // The first tick runs as soon as the window is up rather than one period
  // later: the board is asked at once, and the ticks after it keep their
  // 50 ms steps. Queued, because a tick sends, and a send lets events run,
  // which has no place inside a show event.
  QTimer::singleShot(0, this, [this] {
    if (Timer1->isActive() && isVisible())
      PollTick();
  });
}

void TFDebug::changeEvent(QEvent* e)
{
  QDialog::changeEvent(e);
  if (e->type() == QEvent::ActivationChange && isActiveWindow() && m_core.ChartReady())
    FormPaint();
}

void TFDebug::FormShow()
{
  FormPaint();
  m_core.FormShow();
}

void TFDebug::SEAdresseChange(int address)
{
  m_core.SEAdresseChange(address);
}

void TFDebug::FormCloseQuery()
{
  quint32 mask = 0;
  for (int i = 0; i < Series.size(); ++i)
    if (Series[i]->isVisible())
      mask |= 1u << i;
  if (m_core.FormCloseQuery())
    m_core.Settings().ActiveSeries = mask;
}

void TFDebug::FormClose()
{
  m_core.FormCloseSend();
  wait(100);
  m_core.SetVersionKnown(false);
  writeSettings();
  if (m_peers.closeComportOnExit && m_peers.closeComportOnExit() && m_link.port().isOpen()) {
    m_closedPortOnExit = true;
    m_link.port().close();
  }
  if (!m_core.ReturnToMain() && m_peers.mainWindow) {
    // Closed after this dialog has gone, so its own loop ends first.
    QWidget* main = m_peers.mainWindow;
    QTimer::singleShot(0, main, [main] { main->close(); });
  }
}

void TFDebug::closeEvent(QCloseEvent* e)
{
  if (m_closing) {
    e->ignore();
    return;
  }
  m_closing = true;
  FormCloseQuery();
  FormClose();
  QDialog::closeEvent(e);
  m_closing = false;
}

void TFDebug::keyPressEvent(QKeyEvent* e)
{
  // Closing this window ends the program: a stray Escape must not do that.
  if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

void TFDebug::reject()
{
  // Closes like the close box, through the closing steps.
  if (m_closing)
    QDialog::reject();
  else
    close();
}

void TFDebug::BUpgradeClick()
{
  m_core.SetReturnToMain(true);
  if (m_peers.view3D.shown())
    m_peers.view3D.existing()->close();
  close();
}

void TFDebug::BKonecClick()
{
  close();
}

void TFDebug::BResetClick()
{
  if (m_peers.resetBoards)
    m_peers.resetBoards();
}

void TFDebug::wait(int ms)
{
  m_link.waiter().Delay(ms);
}

// ---- switching and controls -----------------------------------------------

void TFDebug::SendLinkSwitch()
{
  // Raw bytes, not a frame: they bypass the frame sender and RxOnly. With the
  // port closed there is nobody to switch, so nothing is written.
  SwitchLink(m_link, LinkSwitch::DebugWindow(std::nullopt));
}

void TFDebug::switchTarget(PassThrough target)
{
  SwitchLink(m_link, LinkSwitch::DebugWindow(target));
}

void TFDebug::BSwitchToRoutraClick()
{
  SendLinkSwitch();
  FormShow();
  m_core.SetVersionKnown(false);
  m_core.SetLabelsPending(true);
}

void TFDebug::BSwitchToPTClick()
{
  switchTarget(PassThrough::FlightController);
  FormShow();
  m_core.SetVersionKnown(false);
  m_core.SetLabelsPending(true);
}

void TFDebug::BSwitchToPolaroClick()
{
  switchTarget(PassThrough::Compass);
  m_core.SetLabelsPending(true);
  FormShow();
  m_core.SetVersionKnown(false);
}

void TFDebug::BSwitchToGPSClick()
{
  switchTarget(PassThrough::GpsReceiver);
  FormShow();
  m_core.SetVersionKnown(false);
  m_link.writeRaw(GpsSetupMessage(), ComLink::RxOnlyRule::Ignore);
  if (QDialog* gps = m_peers.gpsWindow.open()) {
    ownWindow(gps);
    gps->exec();
  }
}

void TFDebug::VL_WriteParamMouseUp(bool altHeld)
{
  if (m_peers.setMixerTabVisible)
    m_peers.setMixerTabVisible(altHeld);
  Timer1->stop();
  wait(50);
  if (QDialog* params = m_peers.paramWindow.open()) {
    ownWindow(params);
    params->exec();
  }
  // The parameter window starts the timer when it shows; should it have been
  // closed before doing so, the poll must not stay off.
  if (!Timer1->isActive() && isVisible())
    Timer1->start();
}

void TFDebug::ownWindow(QWidget* w)
{
  // The other windows belong to the main window, which this window blocks
  // while it is open. Made transient for this window they stack above it and
  // take input; the window system lifts the block at once.
  w->winId();
  if (QWindow* own = w->windowHandle(); own && windowHandle())
    own->setTransientParent(windowHandle());
}

void TFDebug::B_OpenGLClick()
{
  if (QWidget* view = m_peers.view3D.open()) {
    view->show();
    ownWindow(view);
    view->raise();
    view->activateWindow();
  }
}

void TFDebug::GroupBox3DblClick()
{
  B_OpenGLClick();
}

void TFDebug::BOSDClick()
{
  if (QDialog* nav = m_peers.navWindow.open()) {
    nav->show();
    ownWindow(nav);
    nav->raise();
    nav->activateWindow();
  }
}

void TFDebug::RxDClick()
{
  if (QDialog* nav = m_peers.navWindow.open()) {
    ownWindow(nav);
    nav->exec();
  }
}

void TFDebug::GroupBox3Click()
{
  m_core.ToggleUpperBlock();
}

void TFDebug::Slider_ALLEChange(int position)
{
  m_core.SetSliderPosition(uint8_t(position));
  LMotAlle->setText(QString::number(position));
}

void TFDebug::BTaste1MouseDown(int tag)
{
  m_core.KeyPress(tag);
}

void TFDebug::BTaste1MouseUp(int tag)
{
  m_core.KeyRelease(tag);
}

bool TFDebug::eventFilter(QObject* watched, QEvent* event)
{
  // The keys held when the click ends, by mouse or by Space.
  if (watched == VL_WriteParam &&
      (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::KeyRelease))
    m_writeParamModifiers = static_cast<QInputEvent*>(event)->modifiers();
  auto* label = qobject_cast<QLabel*>(watched);
  const bool analog = watched == GroupBox3 || watched->objectName() == "AnalogPanel" ||
                      (label && (ValueLabels.contains(label) || NameLabels.contains(label)));
  if (analog && event->type() == QEvent::MouseButtonPress) {
    GroupBox3Click();
    return true;
  }
  if (watched == GroupBox3 && event->type() == QEvent::KeyPress) {
    const auto* k = static_cast<QKeyEvent*>(event);
    if ((k->key() == Qt::Key_Space || k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) &&
        !(k->modifiers() & ~Qt::KeypadModifier)) {
      if (!k->isAutoRepeat())
        GroupBox3Click();
      return true;
    }
  }
  if (watched == GroupBox3 && event->type() == QEvent::MouseButtonDblClick) {
    GroupBox3DblClick();
    return true;
  }
  if (watched == RxD && event->type() == QEvent::MouseButtonRelease) {
    RxDClick();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}
