/*
 * Edits one parameter set of the board, and the motor mixer table when its tab is shown, in a
 * tabbed dialog. Replies come in through the handlers registered in Subscribe: a set lands in
 * m_record, is spread over the widgets by RecordToForm and is collected again by FormToRecord
 * before it is saved or sent. A write is a fixed chain: read the board's set, show the
 * differences, save a backup, send, wait for the confirmation, then do the mixer. The sending
 * methods and the reply handlers meet in member flags, so a flag must be set before its request
 * goes out. While m_captureBank is set, incoming sets and mixer tables are kept away from the
 * pages.
 */
#include "params/TFVL_Config.h"

#include "core/Dialogs.h"
#include "core/Waiter.h"
#include "link/ComLink.h"
#include "link/ReceiveDispatcher.h"
#include "params/ParamDiffDialog.h"
#include "params/ParameterFile.h"
#include "params/RxChannelBars.h"
#include "widgets/ComLed.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QStackedLayout>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

namespace {

// The channel and configuration names are shared with the diff.
const auto& kChannelNames = kParamChannelNames;
const auto& kChannelFields = kParamChannelFields;
const auto& kConfigItems = kGlobalConfigItems;
const char* const kMixerColumns[4] = {"Gas ", "Nick", "Roll", "Yaw "};

constexpr const char* kParamFilter = "Parameterdatei (*.vlp)";

// How long a write waits for the board's 'S' or 'M'. The flight controller
// answers within a few frame times; a board that has not answered by then
// is said to have not confirmed, never waited for further.
constexpr int kConfirmMs = 2000;
constexpr const char* kMixerFilter = "Motorsetup (*.vlm)";

// A chosen file name without an extension gets the dialog's default one.
QString withExtension(const QString& path, const QString& ext)
{
  // An empty path stays empty, so the callers can still tell a cancelled dialog by isEmpty().
  // "quad" with "vlp" becomes "quad.vlp", while "quad.bak" has a suffix already and is left alone.
  if (path.isEmpty() || !QFileInfo(path).suffix().isEmpty())
    return path;
  return path + "." + ext;
}

int field(const char* name)
{
  return ParamFieldIndex(name);
}

} // namespace

TFVL_Config::TFVL_Config(ComLink& link, Dialogs& dialogs, QWidget* parent)
    : QDialog(parent), m_link(link), m_dialogs(dialogs)
{
  setObjectName("FVL_Config");
  setWindowTitle("Parametersatz");
  // The widgets must exist before the two state setters below, which write straight into them. The
  // setters give the pages placeholder contents until a set arrives.
  buildWindow();
  SetFormState(ParamFormState::Initial());
  SetMixerState(MixerGrid{});
  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setSingleShot(true);
  Timer1->setInterval(1000);
  connect(Timer1, &QTimer::timeout, this, &TFVL_Config::Timer1Timer);
  // The reason is kept because the port is already closed when a waiting write notices the loss;
  // LineGoneText quotes it then. Opening the port clears it, so an old reason is not blamed for a
  // later close.
  connect(&m_link.port(), &ComPort::portLost, this, [this](const QString& why) { m_lostReason = why; });
  connect(&m_link.port(), &ComPort::opened, this, [this] { m_lostReason.clear(); });
  // The window keeps the pages' size while they wait hidden for a set.
  // Wide enough for every tab, the mixer's too, so none hides behind the scroll arrows.
  const int mixerTab = PageControl1->indexOf(TabMotorMixer);
  // A hidden tab does not count in the tab bar's size hint, so the mixer tab is shown just for the
  // measurement and hidden again before the window appears.
  PageControl1->setTabVisible(mixerTab, true);
  const int tabsWidth = PageControl1->tabBar()->sizeHint().width() + 40;
  PageControl1->setTabVisible(mixerTab, false);
  PageControl1->parentWidget()->setMinimumSize(
      PageControl1->minimumSizeHint().expandedTo(QSize(tabsWidth, 420)));
  resize(sizeHint());
  PageControl1->hide();
  UpdateButtons();
}

// ---------------------------------------------------------------------------
// Building the window

void TFVL_Config::buildWindow()
{
  auto* col = new QVBoxLayout(this);
  buildFinder(col);

  auto* stack = new QWidget(this);
  auto* layers = new QStackedLayout(stack);
  // StackAll keeps both layers visible at once, with the pages on top as the current layer. Hiding
  // PageControl1 is therefore enough to uncover the "no data" label, and no code has to switch
  // layers.
  layers->setStackingMode(QStackedLayout::StackAll);
  PageControl1 = new QTabWidget(stack);
  PageControl1->setObjectName("PageControl1");
  LNoData = new QLabel("Keine Daten von Pilotra empfangen\nNo data received from Pilotra", stack);
  LNoData->setObjectName("LNoData");
  LNoData->setAlignment(Qt::AlignCenter);
  layers->addWidget(PageControl1);
  layers->addWidget(LNoData);
  col->addWidget(stack, 1);

  // The value fields first, so that every tab can place its own.
  buildValueFields();
  buildPages();
  col->addLayout(buildButtonRow());
}

// Creates one editor for each value of the set, so that index i in Fields is also value i in
// ParamFields() and in ParamFormState::values. The editors belong to the window at first;
// buildValueTab later moves them to the tab of their topic.
void TFVL_Config::buildValueFields()
{
  const auto& fields = ParamFields();
  for (int i = 0; i < ParameterSet::kValueCount; ++i) {
    const ParamField& f = fields[size_t(i)];
    QLineEdit* edit = nullptr;
    if (f.poti) {
      auto* box = new QComboBox(this);
      box->setEditable(true);
      // NoInsert keeps the list at its four entries when a number is typed and Enter is pressed.
      // The index of a chosen entry is stored as the poti number 0 to 3, so an added entry would
      // bring in an index that stands for no poti.
      box->setInsertPolicy(QComboBox::NoInsert);
      box->addItems({"Poti 1", "Poti 2", "Poti 3", "Poti 4"});
      box->setMinimumContentsLength(6);
      edit = box->lineEdit();
      Fields[size_t(i)] = box;
      // The filter sits on the box as well as on its line edit further down, because focus and key
      // events of an editable combo box can be delivered to either one. eventFilter accepts both
      // for the same field.
      box->installEventFilter(this);
    } else {
      edit = new QLineEdit(this);
      Fields[size_t(i)] = edit;
    }
    Fields[size_t(i)]->setObjectName(f.name);
    edit->installEventFilter(this);
    Fields[size_t(i)]->setMaximumWidth(110);
  }
}

void TFVL_Config::buildPages()
{
  TabConfig = buildConfigTab();
  TabConfig->setObjectName("TabConfig");
  // The order of the addTab calls is the order of the tabs on screen. Code elsewhere finds its
  // tabs by widget pointer and not by number, so a tab can be inserted without changing other
  // lines.
  PageControl1->addTab(TabConfig, "Konfigurace");
  PageControl1->addTab(buildValueTab("Stick"), "Stick");
  PageControl1->addTab(buildValueTab("H\u00f6he"), "H\u00f6he");
  PageControl1->addTab(buildValueTab("Gyro"), "Gyro");
  PageControl1->addTab(buildValueTab("Sonstiges"), "Sonstiges");
  PageControl1->addTab(buildValueTab("User"), "User");

  // Created before the tab because buildValueTab takes it as its extra row and reparents it there.
  ChkServoNickInvert = new QCheckBox("Kompensation umkehren / reverse", this);
  ChkServoNickInvert->setObjectName("ChkServoNickInvert");
  PageControl1->addTab(buildValueTab("Kamera", ChkServoNickInvert), "Kamera");
  PageControl1->addTab(buildLoopTab(), "Looping");
  PageControl1->addTab(buildValueTab("Kopplung"), "Kopplung");
  PageControl1->addTab(buildOutputTab(), "Ausg\u00e4nge");
  PageControl1->addTab(buildValueTab("Navigation"), "Navigation");
  TabAusrichtung = buildValueTab("Ausrichtung");
  TabAusrichtung->setObjectName("TabAusrichtung");
  // addTab returns the index of the new tab, which is hidden in the same statement. The fields on
  // it still exist and still take part in FormState and SetFormState.
  PageControl1->setTabVisible(PageControl1->addTab(TabAusrichtung, "Ausrichtung"), false);
  TabMotorMixer = buildMixerTab();
  TabMotorMixer->setObjectName("TabMotorMixer");
  PageControl1->setTabVisible(PageControl1->addTab(TabMotorMixer, "# Mixer-Setup  #"), false);
  // Connected after the tabs are in place: adding the first tab already emits currentChanged, and
  // CheckBitMaskGroups needs the LED rows that buildOutputTab creates later.
  connect(PageControl1, &QTabWidget::currentChanged, this, [this] { CheckBitMaskGroups(); });
}

QHBoxLayout* TFVL_Config::buildButtonRow()
{
  // The bank and the buttons stay usable while the pages are hidden.
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel("Parametersatz:", this));
  SE_ParamSet = new QSpinBox(this);
  SE_ParamSet->setObjectName("SE_ParamSet");
  SE_ParamSet->setRange(1, 5);
  SE_ParamSet->setValue(1);
  row->addWidget(SE_ParamSet);
  // A bank picked, by the user or a restored backup, is where a write goes.
  connect(SE_ParamSet, &QSpinBox::valueChanged, this, [this] { m_unshownSet.reset(); });
  VL_ReadParam = new QPushButton("\u010c\u00edst / Read", this);
  VL_WriteParam = new QPushButton("Zapsat / Write", this);
  BParamLoad = new QPushButton("Nahr\u00e1t...", this);
  BParamSave = new QPushButton("Ulo\u017eit...", this);
  BRestoreBackup = new QPushButton("Restore backup...", this);
  BRestoreBackup->setToolTip("Load one of the sets that were on the board before a write");
  BitBtn1 = new QPushButton("OK", this);
  const std::pair<QObject*, const char*> named[] = {
      {VL_ReadParam, "VL_ReadParam"}, {VL_WriteParam, "VL_WriteParam"},   {BParamLoad, "BParamLoad"},
      {BParamSave, "BParamSave"},     {BRestoreBackup, "BRestoreBackup"}, {BitBtn1, "BitBtn1"}};
  for (const auto& [object, name] : named)
    object->setObjectName(name);
  for (QPushButton* b : {VL_ReadParam, VL_WriteParam, BParamLoad, BParamSave, BRestoreBackup})
    row->addWidget(b);
  row->addStretch(1);
  row->addWidget(BitBtn1);
  connect(VL_ReadParam, &QPushButton::clicked, this, &TFVL_Config::VL_ReadParamClick);
  connect(VL_WriteParam, &QPushButton::clicked, this, &TFVL_Config::VL_WriteParamClick);
  connect(BParamLoad, &QPushButton::clicked, this, &TFVL_Config::BParamLoadClick);
  connect(BParamSave, &QPushButton::clicked, this, &TFVL_Config::BParamSaveClick);
  connect(BRestoreBackup, &QPushButton::clicked, this, &TFVL_Config::BRestoreBackupClick);
  // OK closes the window and sends nothing; values reach the board through the write button alone.
  // Closing runs hideEvent, which also withdraws the mixer tab.
  connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
  // Enter in a field finishes the field; it neither closes the window nor
  // sends anything.
  for (QPushButton* b : {VL_ReadParam, VL_WriteParam, BParamLoad, BParamSave, BRestoreBackup, BitBtn1})
    b->setAutoDefault(false);
  return row;
}

QWidget* TFVL_Config::buildConfigTab()
{
  auto* tab = new QWidget;
  auto* grid = new QGridLayout(tab);

  auto* nameRow = new QHBoxLayout;
  nameRow->addWidget(new QLabel("Name:", tab));
  EName = new QLineEdit(tab);
  EName->setObjectName("EName");
  EName->setMaxLength(ParameterSet::kNameLength);
  EName->setMaximumWidth(160);
  nameRow->addWidget(EName);
  nameRow->addStretch(1);
  grid->addLayout(nameRow, 0, 0, 1, 3);

  auto* channels = new QGroupBox("Kan\u00e1ly / Channels", tab);
  auto* form = new QFormLayout(channels);
  for (int i = 0; i < 8; ++i) {
    SE_Channels[size_t(i)] = new QSpinBox(channels);
    SE_Channels[size_t(i)]->setObjectName(kChannelFields[i]);
    // QSpinBox clamps what it is given, so a state with channel 0 would show 1 and FormState would
    // then read back 1.
    SE_Channels[size_t(i)]->setRange(1, 8);
    form->addRow(kChannelNames[i], SE_Channels[size_t(i)]);
  }
  grid->addWidget(channels, 1, 0);

  CBGlobalConfig = new QGroupBox("Konfiguration", tab);
  CBGlobalConfig->setObjectName("CBGlobalConfig");
  auto* items = new QVBoxLayout(CBGlobalConfig);
  for (int i = 0; i < 8; ++i) {
    // Box i stands for bit i of the configuration byte; FormState, SetFormState and
    // CheckDependencies rely on this order. Ticking boxes 0 and 3 gives 1 + 8 = 9.
    GlobalConfigItems[size_t(i)] = new QCheckBox(QString::fromUtf8(kConfigItems[i]), CBGlobalConfig);
    GlobalConfigItems[size_t(i)]->setObjectName(QString("GlobalConfig_%1").arg(i));
    items->addWidget(GlobalConfigItems[size_t(i)]);
  }
  items->addStretch(1);
  grid->addWidget(CBGlobalConfig, 1, 1);

  auto* rx = new QGroupBox("Empf\u00e4nger / Receiver", tab);
  auto* rxCol = new QVBoxLayout(rx);
  RxChannels = new RxChannelBars(rx);
  RxChannels->setObjectName("RxChannels");
  rxCol->addWidget(RxChannels);
  grid->addWidget(rx, 1, 2);
  grid->setColumnStretch(2, 1);
  grid->setRowStretch(2, 1);
  return tab;
}

// Gathers the editors whose topic equals the given text, in the order of the field table, and
// moves them from the window to the new tab. The comparison is exact, so the text must be spelled
// as in the table. The outer layout has the form at position 0 and a stretch at 1; buildLoopTab
// and buildOutputTab insert their group box at 1 and depend on that.
QWidget* TFVL_Config::buildValueTab(const char* topic, QWidget* extra)
{
  auto* tab = new QWidget;
  auto* outer = new QHBoxLayout(tab);
  auto* form = new QFormLayout;
  const auto& fields = ParamFields();
  for (int i = 0; i < ParameterSet::kValueCount; ++i) {
    if (QString::fromUtf8(fields[size_t(i)].topic) != QString::fromUtf8(topic))
      continue;
    Fields[size_t(i)]->setParent(tab);
    form->addRow(QString::fromUtf8(fields[size_t(i)].label) + ":", Fields[size_t(i)]);
  }
  if (extra) {
    extra->setParent(tab);
    form->addRow(QString(), extra);
  }
  outer->addLayout(form);
  outer->addStretch(1);
  return tab;
}

QWidget* TFVL_Config::buildLoopTab()
{
  QWidget* tab = buildValueTab("Looping");
  auto* arrows = new QGroupBox("Looping", tab);
  auto* g = new QGridLayout(arrows);
  QFont big = font();
  big.setPointSize(big.pointSize() + 6);
  // The button is passed as a reference to the member pointer, so the lambda both creates the
  // button and stores it where FormState looks for it.
  auto arrow = [&](QToolButton*& b, const char* name, const QString& glyph, int r, int c) {
    b = new QToolButton(arrows);
    b->setObjectName(name);
    b->setText(glyph);
    b->setFont(big);
    b->setCheckable(true);
    b->setMinimumSize(44, 44);
    b->setToolTip(QString("%1: pressed = flip in this direction allowed").arg(name));
    g->addWidget(b, r, c);
  };
  arrow(LoopUp, "LoopUp", QString::fromUtf8("\u25b2"), 0, 1);
  arrow(LoopLeft, "LoopLeft", QString::fromUtf8("\u25c0"), 1, 0);
  arrow(LoopRight, "LoopRight", QString::fromUtf8("\u25b6"), 1, 2);
  arrow(LoopDown, "LoopDown", QString::fromUtf8("\u25bc"), 2, 1);
  Chk3fachSchalter = new QCheckBox("3fach-Schalter", arrows);
  Chk3fachSchalter->setObjectName("Chk3fachSchalter");
  // The box is hidden but still carries its flag: SetFormState sets it from the record and
  // FormState reads it back, so the setting survives a read and a write without being shown.
  Chk3fachSchalter->hide();
  // The cast holds as long as buildValueTab gives its tab a QHBoxLayout; another layout type there
  // would make this undefined behaviour.
  static_cast<QHBoxLayout*>(tab->layout())->insertWidget(1, arrows, 0, Qt::AlignTop);
  return tab;
}

QWidget* TFVL_Config::buildOutputTab()
{
  QWidget* tab = buildValueTab("Ausg\u00e4nge");
  auto* leds = new QGroupBox("Bitmuster / bit pattern", tab);
  auto* g = new QGridLayout(leds);
  // Builds one row of eight LEDs coupled to a number field in both directions: a click changes the
  // text, and a changed text relights the row. The connections keep a reference to the array after
  // this method has returned. That works because the callers pass the members J16 and J17; a local
  // array would leave the reference dangling.
  auto row = [&](std::array<ComLed*, 8>& set, const char* prefix, int fieldIndex, int r) {
    g->addWidget(new QLabel(prefix, leds), r, 0);
    for (int bit = 0; bit < 8; ++bit) {
      set[size_t(bit)] = new ComLed(leds, QColor(255, 60, 40));
      set[size_t(bit)]->setObjectName(QString("%1_%2").arg(prefix).arg(bit));
      // The tooltip is the weight of the bit in the number field: 1 for bit 0, 8 for bit 3, 128
      // for bit 7.
      set[size_t(bit)]->setToolTip(QString::number(1 << bit));
      g->addWidget(set[size_t(bit)], r, 1 + bit);
      connect(set[size_t(bit)], &ComLed::clicked, this,
              [this, &set, fieldIndex, bit] { LedClicked(fieldIndex, set, bit); });
    }
    connect(FieldEdit(fieldIndex), &QLineEdit::textChanged, this,
            [this, &set, fieldIndex] { RefreshLeds(fieldIndex, set); });
  };
  for (int bit = 0; bit < 8; ++bit)
    g->addWidget(new QLabel(QString("Bit %1").arg(bit), leds), 0, 1 + bit, Qt::AlignCenter);
  row(J16, "J16", field("CB_J16_Bitmask"), 1);
  row(J17, "J17", field("CB_J17_Bitmask"), 2);
  static_cast<QHBoxLayout*>(tab->layout())->insertWidget(1, leds, 0, Qt::AlignTop);
  return tab;
}

QWidget* TFVL_Config::buildMixerTab()
{
  auto* tab = new QWidget;
  auto* outer = new QHBoxLayout(tab);
  auto* left = new QVBoxLayout;
  auto* note = new QLabel("Setup of motor mixer (this setup is GLOBAL for all settings)\r\n(100% = 64)", tab);
  left->addWidget(note);
  auto* g = new QGridLayout;
  QFont bold = font();
  bold.setBold(true);
  for (int c = 0; c < 4; ++c) {
    auto* h = new QLabel(kMixerColumns[c], tab);
    h->setFont(bold);
    h->setAlignment(Qt::AlignCenter);
    g->addWidget(h, 0, 1 + c);
  }
  buildMixerGrid(g, tab);
  left->addLayout(g);
  left->addLayout(buildMixerNameRow(tab));
  left->addStretch(1);
  outer->addLayout(left);
  ImageMixer = new QLabel(tab);
  ImageMixer->setObjectName("ImageMixer");
  ImageMixer->setMinimumSize(200, 200);
  ImageMixer->setAlignment(Qt::AlignCenter);
  outer->addWidget(ImageMixer, 1);
  return tab;
}

void TFVL_Config::buildMixerGrid(QGridLayout* g, QWidget* tab)
{
  QFont bold = font();
  bold.setBold(true);
  // An empty field and a lone "-" are accepted on purpose of editing, and they matter on leaving
  // too: QLineEdit emits editingFinished for acceptable text, so MixerFieldLeft still runs and
  // turns them into 0. Three digits allow up to 999; ClampMixerFactor brings the number into range
  // afterwards.
  static const QRegularExpression number("-?[0-9]{0,3}");
  for (int m = 0; m < MixerTable::kShownMotors; ++m) {
    auto* l = new QLabel(QString("Motor %1:").arg(m + 1), tab);
    l->setFont(bold);
    g->addWidget(l, 1 + m, 0);
    for (int c = 0; c < 4; ++c) {
      auto* e = new QLineEdit("0", tab);
      e->setObjectName(QString("Mixer_%1_%2").arg(m + 1).arg(c));
      e->setMaxLength(4);
      e->setValidator(new QRegularExpressionValidator(number, e));
      e->setAlignment(Qt::AlignRight);
      e->setMaximumWidth(56);
      // The filter gives Escape its meaning in the grid, which is to take back the last value;
      // without it the key would reach the dialog and close it.
      e->installEventFilter(this);
      connect(e, &QLineEdit::editingFinished, this, [this, m, c] { MixerFieldLeft(m, c); });
      MixerFields[size_t(m)][size_t(c)] = e;
      g->addWidget(e, 1 + m, 1 + c);
    }
  }
  // The row below the last motor holds one status label per column. CheckMixer fills the labels 1
  // to 3; label 0, under the first column, stays empty.
  for (int c = 0; c < 4; ++c) {
    MixerStatus[size_t(c)] = new QLabel(tab);
    MixerStatus[size_t(c)]->setObjectName(QString("MixerStatus_%1").arg(c));
    MixerStatus[size_t(c)]->setFixedSize(18, 18);
    g->addWidget(MixerStatus[size_t(c)], 1 + MixerTable::kShownMotors, 1 + c, Qt::AlignCenter);
  }
}

QHBoxLayout* TFVL_Config::buildMixerNameRow(QWidget* tab)
{
  auto* nameRow = new QHBoxLayout;
  nameRow->addWidget(new QLabel("Name:", tab));
  EMixerName = new QLineEdit(tab);
  EMixerName->setObjectName("EMixerName");
  // Typing stops at the record's 11 characters, while a longer name from a
  // file is shown whole (the record takes its first 11) and may be shortened:
  // the limit follows the text down to 11.
  EMixerName->setMaxLength(MixerTable::kNameLength);
  // With a limit of 11, a 15-character name from a file raises the limit to 15. Deleting down to
  // 12 lowers it to 12, so the deleted characters cannot be typed again, and from 11 downwards it
  // stays at 11. The new limit is never below the text's length, so this call cuts nothing off.
  connect(EMixerName, &QLineEdit::textChanged, this, [this](const QString& t) {
    EMixerName->setMaxLength(std::max(MixerTable::kNameLength, int(t.size())));
  });
  nameRow->addWidget(EMixerName);
  BloadMixer = new QPushButton("Load...", tab);
  BsaveMixer = new QPushButton("Save...", tab);
  BloadMixer->setObjectName("BloadMixer");
  BsaveMixer->setObjectName("BsaveMixer");
  BloadMixer->setAutoDefault(false);
  BsaveMixer->setAutoDefault(false);
  nameRow->addWidget(BloadMixer);
  nameRow->addWidget(BsaveMixer);
  connect(BloadMixer, &QPushButton::clicked, this, &TFVL_Config::BloadMixerClick);
  connect(BsaveMixer, &QPushButton::clicked, this, &TFVL_Config::BsaveMixerClick);
  return nameRow;
}

// ---------------------------------------------------------------------------
// Form state

QLineEdit* TFVL_Config::FieldEdit(int i) const
{
  // buildValueFields stores either a combo box or a plain line edit, which is why the cast below
  // needs no check of its own. Callers can read and set text through the result without knowing
  // which kind of field it is.
  if (auto* box = qobject_cast<QComboBox*>(Fields[size_t(i)]))
    return box->lineEdit();
  return static_cast<QLineEdit*>(Fields[size_t(i)]);
}

// Example: after "Poti 2" is picked and 120 is typed over it, currentIndex() is still 1 but the
// text no longer equals entry 1, so the field counts as a number.
bool TFVL_Config::PotiSelected(int i) const
{
  auto* box = qobject_cast<QComboBox*>(Fields[size_t(i)]);
  // A typed text leaves the old index behind: only a shown entry counts.
  return box && box->currentIndex() >= 0 && box->currentText() == box->itemText(box->currentIndex());
}

// Takes a snapshot of the widgets without checking them; the free FormToRecord function later
// reports the values it cannot use. The bits and the loop order up, down, left, right have to
// mirror SetFormState, or a read followed by a write would swap settings.
ParamFormState TFVL_Config::FormState() const
{
  ParamFormState f;
  f.name = EName->text();
  for (int i = 0; i < 8; ++i)
    f.channels[size_t(i)] = SE_Channels[size_t(i)]->value();
  for (int i = 0; i < 8; ++i)
    if (GlobalConfigItems[size_t(i)]->isChecked())
      f.globalConfig |= uint8_t(1 << i);
  f.loops = {LoopUp->isChecked(), LoopDown->isChecked(), LoopLeft->isChecked(), LoopRight->isChecked()};
  f.tripleSwitch = Chk3fachSchalter->isChecked();
  f.servoNickInvert = ChkServoNickInvert->isChecked();
  for (int i = 0; i < ParameterSet::kValueCount; ++i) {
    auto& v = f.values[size_t(i)];
    // An index of 0 to 3 means a chosen poti entry and -1 means that the text is the value. The
    // text is stored in both cases.
    v.poti = PotiSelected(i) ? static_cast<QComboBox*>(Fields[size_t(i)])->currentIndex() : -1;
    v.text = FieldEdit(i)->text();
  }
  return f;
}

// The reverse of FormState. Setting a bit mask field also relights its LEDs through textChanged,
// provided the text really differs from before.
void TFVL_Config::SetFormState(const ParamFormState& f)
{
  EName->setText(f.name);
  for (int i = 0; i < 8; ++i)
    SE_Channels[size_t(i)]->setValue(f.channels[size_t(i)]);
  for (int i = 0; i < 8; ++i)
    GlobalConfigItems[size_t(i)]->setChecked((f.globalConfig >> i) & 1);
  LoopUp->setChecked(f.loops[0]);
  LoopDown->setChecked(f.loops[1]);
  LoopLeft->setChecked(f.loops[2]);
  LoopRight->setChecked(f.loops[3]);
  Chk3fachSchalter->setChecked(f.tripleSwitch);
  ChkServoNickInvert->setChecked(f.servoNickInvert);
  for (int i = 0; i < ParameterSet::kValueCount; ++i) {
    const auto& v = f.values[size_t(i)];
    if (auto* box = qobject_cast<QComboBox*>(Fields[size_t(i)])) {
      // The index goes first because setCurrentIndex replaces the text in the edit line, and -1
      // empties it. A number set before this call would be lost.
      box->setCurrentIndex(v.poti);
      if (v.poti < 0)
        box->setEditText(v.text);
    } else {
      FieldEdit(i)->setText(v.text);
    }
  }
}

// Reads the grid as it stands, including a field that is still being edited and has not been
// through MixerFieldLeft. That is why the factor is clamped here as well. An empty field or a lone
// "-" makes toInt() return 0.
MixerGrid TFVL_Config::MixerState() const
{
  MixerGrid g;
  g.name = EMixerName->text();
  for (int m = 0; m < MixerTable::kShownMotors; ++m)
    for (int c = 0; c < 4; ++c)
      g.f[size_t(m)][size_t(c)] = ClampMixerFactor(MixerFields[size_t(m)][size_t(c)]->text().toInt());
  return g;
}

// The length limit is raised before the text is set, since QLineEdit would otherwise cut a longer
// name. The factors are also noted in m_mixerShown for Escape. Setting text from code emits no
// editingFinished, so a caller that wants the status row and picture renewed must call CheckMixer
// and ShowMotorPicture itself.
void TFVL_Config::SetMixerState(const MixerGrid& g)
{
  EMixerName->setMaxLength(std::max(MixerTable::kNameLength, int(g.name.size())));
  EMixerName->setText(g.name);
  for (int m = 0; m < MixerTable::kShownMotors; ++m)
    for (int c = 0; c < 4; ++c) {
      MixerFields[size_t(m)][size_t(c)]->setText(QString::number(g.f[size_t(m)][size_t(c)]));
      m_mixerShown[size_t(m)][size_t(c)] = g.f[size_t(m)][size_t(c)];
    }
}

// Fills the pages from m_record and renews the caption. The bank is taken from m_unshownSet when
// the board sent a set number outside 1 to 5, because the spin box still shows the user's bank
// then. Both must be up to date before this call.
void TFVL_Config::RecordToForm()
{
  SetFormState(::RecordToForm(m_record));
  m_captionBank = m_unshownSet.value_or(SE_ParamSet->value());
  m_captionName = m_record.name();
  ShowCaption();
}

void TFVL_Config::ShowCaption()
{
  // The set the pages were filled from, or last written: neither a name
  // typed but not written nor a bank number chosen since.
  setWindowTitle(QString("Parametersatz %1 : %2").arg(m_captionBank).arg(m_captionName));
}

// Works on a copy, so unlike the member FormToRecord it neither changes m_record nor opens message
// boxes. The load and restore methods use it as the old side of their comparison.
ParameterSet TFVL_Config::ShownSet() const
{
  // Quietly: a field that is not a number keeps its byte, as a write would.
  ParameterSet shown = m_record;
  ::FormToRecord(FormState(), shown);
  return shown;
}

// Moves the pages into m_record. The free function of the same name returns the indexes of values
// it could not take; those bytes of the record remain as they were. After one message for each,
// the field is set back to its byte, so the pages and the record agree again whatever the result
// is.
bool TFVL_Config::FormToRecord()
{
  const QList<int> bad = ::FormToRecord(FormState(), m_record);
  for (int i : bad) {
    m_dialogs.MsgBox(QString::number(i), "Fehler in Wert", MsgIcon::Error);
    // The field shows what will be written: the byte it had.
    FieldEdit(i)->setText(QString::number(m_record[ParameterSet::kValues + i]));
  }
  return bad.isEmpty();
}

// Passes the ticked boxes as a byte through the shared dependency rules, which may ask the user
// questions, and puts the resulting byte back into the boxes. It has to run before FormToRecord,
// which reads those same boxes.
void TFVL_Config::CheckDependencies()
{
  uint8_t bits = 0;
  for (int i = 0; i < 8; ++i)
    if (GlobalConfigItems[size_t(i)]->isChecked())
      bits |= uint8_t(1 << i);
  const uint8_t out = ::CheckDependencies(bits, [this](const QString& text) {
    return m_dialogs.MsgBox("Hinweis", text, MsgIcon::Question, MsgButtons::YesNo) == MsgResult::Yes;
  });
  for (int i = 0; i < 8; ++i)
    GlobalConfigItems[size_t(i)]->setChecked((out >> i) & 1);
}

// ---------------------------------------------------------------------------
// Field rules

bool TFVL_Config::eventFilter(QObject* watched, QEvent* event)
{
  // Key presses and loss of focus are handled here. Leaving early for the rest avoids searching
  // the field arrays on each paint or mouse event.
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::FocusOut)
    return QDialog::eventFilter(watched, event);

  for (int m = 0; m < MixerTable::kShownMotors; ++m)
    for (int c = 0; c < 4; ++c)
      if (watched == MixerFields[size_t(m)][size_t(c)]) {
        auto* key = event->type() == QEvent::KeyPress ? static_cast<QKeyEvent*>(event) : nullptr;
        if (key && key->key() == Qt::Key_Escape) {
          // Escape takes the last value back instead of closing the window.
          MixerFields[size_t(m)][size_t(c)]->setText(QString::number(m_mixerShown[size_t(m)][size_t(c)]));
          return true;
        }
        // Other keys in the grid are left to the validator, and leaving a field is handled by
        // MixerFieldLeft, so the parameter rules below do not apply to mixer fields.
        return QDialog::eventFilter(watched, event);
      }

  for (int i = 0; i < ParameterSet::kValueCount; ++i) {
    if (watched != Fields[size_t(i)] && watched != FieldEdit(i))
      continue;
    if (event->type() == QEvent::KeyPress) {
      const QString t = static_cast<QKeyEvent*>(event)->text();
      // In a digits-only field "7" passes and "a" is swallowed. Keys with no text, such as the
      // arrows, and control characters, such as Backspace, pass too because they are not
      // printable.
      if (ParamFieldDigitsOnly(i) && !t.isEmpty() && t[0].isPrint() && !t[0].isDigit())
        return true;
    } else {
      QLineEdit* e = FieldEdit(i);
      // The rule for leaving a field yields the text it should hold. It is worked out before the
      // index changes below, since clearing the index also empties the edit line.
      const QString after = ParamFieldLeaveText(i, e->text(), PotiSelected(i));
      if (after != e->text()) {
        // A typed number can leave an old poti index behind. It is dropped before the corrected
        // text is set, so that no entry remains selected behind a number.
        if (auto* box = qobject_cast<QComboBox*>(Fields[size_t(i)]); box && !PotiSelected(i))
          box->setCurrentIndex(-1);
        e->setText(after);
      }
    }
    break;
  }
  return QDialog::eventFilter(watched, event);
}

// Lights the row from the number in the field. Text that is no number, including an empty field,
// is treated as pattern 0.
void TFVL_Config::RefreshLeds(int fieldIndex, const std::array<ComLed*, 8>& leds)
{
  const int pattern = FieldEdit(fieldIndex)->text().toInt();
  for (int bit = 0; bit < 8; ++bit)
    leds[size_t(bit)]->setLit(BitLedLit(pattern, bit));
}

void TFVL_Config::LedClicked(int fieldIndex, const std::array<ComLed*, 8>& leds, int bit)
{
  // The state after the click is the opposite of what the LED shows now. The weight is passed on,
  // not the bit number, so bit 3 goes along as 8. The new text then triggers textChanged and
  // RefreshLeds, which makes the number field the final word on what is lit.
  const bool nowLit = !leds[size_t(bit)]->isLit();
  leds[size_t(bit)]->setLit(nowLit);
  const int pattern = FieldEdit(fieldIndex)->text().toInt();
  FieldEdit(fieldIndex)->setText(QString::number(BitLedToggled(pattern, 1 << bit, nowLit)));
}

// Relights both rows explicitly. textChanged is not enough, because QLineEdit does not emit it
// when a field is set to the text it already has.
void TFVL_Config::CheckBitMaskGroups()
{
  RefreshLeds(field("CB_J16_Bitmask"), J16);
  RefreshLeds(field("CB_J17_Bitmask"), J17);
}

// ---------------------------------------------------------------------------
// Showing, reading and writing

void TFVL_Config::pollTimer(bool run)
{
  if (m_pollTimer)
    m_pollTimer(run);
}

void TFVL_Config::sendPaused(char command, const QByteArray& data)
{
  pollTimer(false);
  m_link.waiter().Delay(100);
  m_link.SendFrame(command, BoardAddr::Pilotra, data);
  m_link.waiter().Delay(100);
  pollTimer(true);
}

void TFVL_Config::UpdateButtons()
{
  // Writing needs a set the board has shown to be of this revision (or the
  // user's "/no_vl"): no initial texts go to a board by accident.
  VL_WriteParam->setEnabled(!PageControl1->isHidden() && !m_transferring);
  VL_ReadParam->setEnabled(!m_transferring);
  BParamLoad->setEnabled(!m_transferring);
  BRestoreBackup->setEnabled(!m_transferring);
}

void TFVL_Config::showEvent(QShowEvent* e)
{
  QDialog::showEvent(e);
  // A spontaneous event comes from the window system, for instance when a minimised window is
  // restored. Resetting the pages then would throw away the user's unsaved input.
  if (e->spontaneous())
    return;
  PageControl1->setVisible(NoVl);
  UpdateButtons();
  PageControl1->setCurrentWidget(TabConfig);
  // The request and its wait run once showing is over: a modal window's own
  // event loop must be running before anything may close it again.
  QTimer::singleShot(0, this, [this] {
    // The window may have been closed again before the timer fired; then no request is sent.
    if (isVisible())
      FormShow();
  });
}

void TFVL_Config::FormShow()
{
  // The answer arrives as a 'Q' reply and is handled by ParameterSetAccepted, which also moves the
  // bank field to the set that was sent. Timer1 is not started here, so when the board stays
  // silent no message appears and the "no data" label remains.
  m_link.SendFrame('q', BoardAddr::Pilotra, QByteArray(1, char(255)));
  m_link.waiter().Delay(100);
  pollTimer(true);
}

void TFVL_Config::hideEvent(QHideEvent* e)
{
  QDialog::hideEvent(e);
  if (!e->spontaneous()) {
    PageControl1->hide();
    Timer1->stop();
    // The mixer tab belongs to this one opening (the debug window decides
    // anew each time): closed, no reply may still lead to a mixer transfer.
    SetMixerTabVisible(false);
    UpdateButtons();
  }
}

// Asks for the bank in the spin box and returns without the answer. Disabling the pages doubles as
// the mark for an open request: ParameterSetAccepted and ParameterSetIncompatible enable them
// again, and Timer1Timer looks at that after one second. Polling rests around the request to keep
// the line quiet.
void TFVL_Config::VL_ReadParamClick()
{
  // The pages wait for the answer; Timer1 reports when none comes.
  PageControl1->setEnabled(false);
  pollTimer(false);
  m_link.waiter().Delay(100);
  m_link.SendFrame('q', BoardAddr::Pilotra, QByteArray(1, char(SE_ParamSet->value())));
  Timer1->start();
  m_link.waiter().Delay(100);
  pollTimer(true);
}

// Enabled pages mean that a reply has arrived, so there is nothing to report. Otherwise the user
// gets one message and the pages become usable again with their former contents.
void TFVL_Config::Timer1Timer()
{
  if (PageControl1->isEnabled())
    return;
  m_dialogs.MsgBox("FEHLER", QString::fromUtf8(kNoDataReceived), MsgIcon::Error);
  PageControl1->setEnabled(true);
}

// Runs the whole write in one call, with the waits inside it. The order matters: the dependencies
// may change the boxes that FormToRecord reads, the board must be read before there is anything to
// compare or back up, and the backup comes after the user's consent but before the first byte is
// sent. A failed step ends the chain and restores the caption.
void TFVL_Config::VL_WriteParamClick()
{
  if (m_transferring)
    return;
  CheckDependencies();
  FormToRecord();
  setWindowTitle("Transfering setting...");
  // The bank is fixed once for the whole run. If the user turns the spin box during a wait, the
  // backup, the question and the write still concern the same bank.
  const std::optional<int> bank = WriteBank();
  if (!bank)
    return;
  m_transferring = true;
  UpdateButtons();
  m_lastBackups.clear();
  // Its destructor runs on every return below. Besides enabling the buttons it ends the capture
  // that ReadBoardForBackup starts and leaves on; if that were missed, later sets from the board
  // would never reach the pages.
  struct Done
  {
    TFVL_Config* w;
    ~Done()
    {
      w->m_captureBank.reset();
      w->m_transferring = false;
      w->UpdateButtons();
    }
  } done{this};

  const QString notWritten = QString("Parametersatz %1 was not written.").arg(*bank);
  if (ReportLineGone(notWritten))
    return;
  // What the board has now: the backup, and the old side of what will change.
  QString why;
  if (!ReadBoardForBackup(*bank, &why)) {
    if (ReportLineGone(notWritten))
      return;
    ShowCaption();
    m_dialogs.MsgBox("FEHLER",
                     QString("Parametersatz %1 could not be read from the board, so no backup was "
                             "taken and nothing was written.\n\n%2")
                         .arg(*bank)
                         .arg(why),
                     MsgIcon::Error);
    return;
  }
  if (!AskWrite(*bank)) {
    ShowCaption();
    return;
  }
  // The line may have gone while the question was open.
  if (ReportLineGone(notWritten))
    return;
  if (!TakeBackups(*bank)) {
    ShowCaption();
    return;
  }
  if (!SendSet(*bank))
    return;
  // The mixer follows the board's answer, and only while its tab is shown.
  if (MixerTabVisible())
    WriteMixer();
}

// Gives the bank to write, or nothing after telling the user why. A set number that the spin box
// could not show takes precedence: if the board last sent set 7 while the box shows 3, the result
// is a refusal and not a write to bank 3. Picking a bank clears m_unshownSet and so lifts the
// refusal.
std::optional<int> TFVL_Config::WriteBank()
{
  const int bank = m_unshownSet.value_or(SE_ParamSet->value());
  if (bank <= 0) {
    m_dialogs.MsgBox("FEHLER", QString::fromUtf8(kBankZeroRefused), MsgIcon::Error);
    return std::nullopt;
  }
  if (bank > 5) {
    m_dialogs.MsgBox("FEHLER",
                     QString("Parametersatz %1 is no bank of the board (1 to 5) and cannot be "
                             "written. Choose the bank to write under \"Parametersatz:\".")
                         .arg(bank),
                     MsgIcon::Error);
    return std::nullopt;
  }
  return bank;
}

// Prepares m_record for the given bank and asks the user to confirm the changes.
// ReadBoardForBackup must have succeeded first, because m_boardSet is dereferenced without a
// check. On Yes, m_record holds exactly the bytes that SendSet transmits.
bool TFVL_Config::AskWrite(int bank)
{
  // The board's own bytes go back as the board has them in this bank: the
  // read just made is the last set the board sent.
  m_record = m_record.ForWrite(*m_boardSet, bank);
  DiffQuestion q;
  q.title = QString("Write parameter set %1").arg(bank);
  q.intro = QString("Writing changes these values of parameter set %1 on the board. A backup of the "
                    "board's set is saved before the write.")
                .arg(bank);
  q.oldHeading = "On the board";
  q.newHeading = "New";
  q.goText = "Write";
  q.diff = ParameterDiff::Of(*m_boardSet, m_record);
  if (MixerTabVisible()) {
    // The bytes that will go out against the bytes the board sent: every
    // factor the write changes shows, also those the grid cannot show
    // (beyond -125..125) and motors 13..16, which always go out as -1.
    MixerTable next = m_mixer;
    // The preview is built on a copy of m_mixer. WriteMixer builds the table again from m_mixer
    // when its turn comes.
    q.diff.append(ParameterDiff::Of(m_boardMixer, MixerForWrite(next, MixerState())));
  }
  q.choosable = true;
  ParameterDiff chosen;
  if (!AskDiff(q, &chosen))
    return false;
  // Rows left unticked go out as the board has them; the pages keep them.
  m_record = chosen.applied(*m_boardSet, m_record).ForWrite(*m_boardSet, bank);
  return true;
}

// Sends m_record and returns true once ParameterSetWritten has seen the board's 'S'. False means
// that the state of the board is unknown, not that nothing was written, and the messages say so.
// The caller must not go on to the mixer in that case.
bool TFVL_Config::SendSet(int bank)
{
  setWindowTitle("Transfering setting...");
  pollTimer(false);
  m_link.waiter().Delay(100);
  // Set before the frame goes out: the 'S' may come in before the wait below begins, and
  // ParameterSetWritten drops it as a stray while this flag is false.
  m_awaitingWritten = true;
  m_link.SendFrame('s', BoardAddr::Pilotra, m_record.bytes.data(), ParameterSet::kSize);
  m_link.waiter().Delay(100);
  pollTimer(true);
  m_link.waiter().WaitUntil([&] { return !m_awaitingWritten || LineGone(); }, kConfirmMs);
  if (!m_awaitingWritten)
    return true;
  // Once the wait is given up, a late 'S' must not announce success for a write already reported
  // as unconfirmed.
  m_awaitingWritten = false;
  const QString unknown =
      QString("The board did not confirm parametersatz %1; read it back to see what the board holds.")
          .arg(bank);
  if (ReportLineGone(unknown))
    return false;
  ShowCaption();
  m_dialogs.MsgBox(
      "FEHLER",
      QString("No answer from Pilotra within %1 s ('S').\n\n%2").arg(kConfirmMs / 1000).arg(unknown),
      MsgIcon::Error);
  return false;
}

bool TFVL_Config::LineGone() const
{
  return !m_link.port().isOpen();
}

// An empty reason means that portLost was not reported since the last opening, so the text then
// just says that the port is closed.
QString TFVL_Config::LineGoneText() const
{
  const QString port = m_link.port().portName();
  if (!m_lostReason.isEmpty())
    return QString(
               "Connection lost: %1 was unplugged or closed by the other side, so the port was closed (%2).")
        .arg(port, m_lostReason);
  return QString("Connection lost: %1 is closed.").arg(port);
}

// Check and message in one: with an open port it returns false and shows nothing, otherwise it
// informs the user and returns true so that the caller can stop. The caption is restored because a
// transfer may have left its progress text in the title.
bool TFVL_Config::ReportLineGone(const QString& consequence)
{
  if (!LineGone())
    return false;
  ShowCaption();
  m_dialogs.MsgBox("FEHLER",
                   LineGoneText() + "\n\n" + consequence +
                       "\n\nConnect the board again and open the port (the LED in the main window).",
                   MsgIcon::Error);
  return true;
}

// Requests the set of one bank, and the mixer table if its tab is shown, and waits until the reply
// handlers have stored them in the m_board members. On false, *why holds the reason, so why must
// not be null. With three tries of one second each, a silent board costs about three seconds for
// the set and as many again for the mixer.
bool TFVL_Config::ReadBoardForBackup(int bank, QString* why)
{
  // Left-overs from an earlier read would end the loops at once and pass for the board's present
  // contents, so the results are cleared before the first request.
  m_boardSet.reset();
  m_boardGrid.reset();
  m_boardIncompatible = false;
  m_boardMixerRefused = false;
  // From here on ParameterSetAccepted diverts sets into m_boardSet. This method does not end the
  // diversion; the Done guards in VL_WriteParamClick and BackupAllBanks do.
  m_captureBank = bank;
  pollTimer(false);
  m_link.waiter().Delay(100);
  // A few tries, a second each: the line may drop a frame.
  for (int attempt = 0; attempt < 3 && !m_boardSet && !m_boardIncompatible && !LineGone(); ++attempt) {
    m_link.SendFrame('q', BoardAddr::Pilotra, QByteArray(1, char(bank)));
    m_link.waiter().WaitUntil([&] { return m_boardSet || m_boardIncompatible || LineGone(); }, 1000);
  }
  if (m_boardSet && MixerTabVisible()) {
    // The mixer diversion covers just this request. After it, m_captureBank still keeps late
    // tables away from the grid until the write has finished.
    m_captureMixer = true;
    for (int attempt = 0; attempt < 3 && !m_boardGrid && !m_boardMixerRefused && !LineGone(); ++attempt) {
      m_link.SendFrame('n', BoardAddr::Pilotra);
      m_link.waiter().WaitUntil([&] { return m_boardGrid || m_boardMixerRefused || LineGone(); }, 1000);
    }
    m_captureMixer = false;
  }
  m_link.waiter().Delay(100);
  pollTimer(true);
  // A refused set also leaves m_boardSet empty, so the revision must be tested first or the user
  // would be told that no data came. The mixer is judged last because it is requested only after a
  // good set.
  if (m_boardIncompatible)
    *why = "The board sent a set of another revision.";
  else if (!m_boardSet)
    *why = QString::fromUtf8(kNoDataReceived);
  else if (m_boardMixerRefused)
    *why = "The board's mixer table is of another revision (Read Error - Mixer data incompatible !).";
  else if (MixerTabVisible() && !m_boardGrid)
    *why = "The board did not send its mixer table.";
  else
    return true;
  return false;
}

// Saves the banks 1 to 5 one after the other while the window is closed and idle. It stops at the
// first failure with the reason in *why; files saved until then remain and are listed in
// m_lastBackups.
bool TFVL_Config::BackupAllBanks(QString* why)
{
  if (m_transferring || isVisible()) {
    *why = "The parameter window is busy.";
    return false;
  }
  m_transferring = true;
  m_lastBackups.clear();
  // The poll timer stays as the caller has it (a bootloader run follows).
  auto poll = std::exchange(m_pollTimer, nullptr);
  struct Done
  {
    TFVL_Config* w;
    std::function<void(bool)>& poll;
    ~Done()
    {
      w->m_captureBank.reset();
      w->m_transferring = false;
      w->m_pollTimer = std::move(poll);
    }
  } done{this, poll};
  ParameterBackup backup(backupFolder());
  // One time is used for all five files, so the backups of a run carry the same moment although
  // the reading takes a while.
  const QDateTime now = QDateTime::currentDateTime();
  for (int bank = 1; bank <= 5; ++bank) {
    if (LineGone()) {
      *why = LineGoneText();
      return false;
    }
    QString reason;
    if (!ReadBoardForBackup(bank, &reason)) {
      *why = LineGone() ? LineGoneText() : QString("Parametersatz %1: %2").arg(bank).arg(reason);
      return false;
    }
    const BackupResult r = backup.saveSet(*m_boardSet, bank, now);
    if (!r.ok) {
      *why = r.error;
      return false;
    }
    m_lastBackups << r.path;
  }
  return true;
}

// Saves the set just read and, with the mixer tab shown, the mixer table. The table is attempted
// only if the set was saved, so r holds the first error. True means "go on": either everything was
// saved or the user agreed to write without a backup.
bool TFVL_Config::TakeBackups(int bank)
{
  ParameterBackup backup(backupFolder());
  const QDateTime now = QDateTime::currentDateTime();
  BackupResult r = backup.saveSet(*m_boardSet, bank, now);
  if (r.ok) {
    m_lastBackups << r.path;
    if (MixerTabVisible()) {
      r = backup.saveMixer(m_boardMixer, now); // the bytes as the board sent them
      if (r.ok)
        m_lastBackups << r.path;
    }
  }
  if (r.ok)
    return true;
  // The user may still write, but only when asked plainly; No is the answer
  // that keeps the board as it is.
  return m_dialogs.MsgBox("FEHLER",
                          QString("The backup of the board's set could not be saved:\n%1\n\n"
                                  "Write without a backup?")
                              .arg(r.error),
                          MsgIcon::Warning, MsgButtons::YesNo) == MsgResult::Yes;
}

// Asks through the hook if one is set, otherwise with the dialog. *chosen starts as the full
// difference because the hook can only answer yes or no, which then covers all rows; the dialog
// replaces it with the rows left ticked. Use it only after true was returned.
bool TFVL_Config::AskDiff(const DiffQuestion& q, ParameterDiff* chosen)
{
  if (chosen)
    *chosen = q.diff;
  if (m_askDiff)
    return m_askDiff(q);
  ParamDiffDialog d(q.title, q.intro, q.diff, q.oldHeading, q.newHeading, q.goText, this);
  d.setChoosable(q.choosable);
  if (d.exec() != QDialog::Accepted)
    return false;
  if (chosen)
    *chosen = d.chosen();
  return true;
}

QString TFVL_Config::backupFolder() const
{
  return m_backupFolder.isEmpty() ? ParameterBackup::DefaultFolder() : m_backupFolder;
}

// Handles a received set in one of two ways: as the board's copy during a write or backup, or as
// new contents for the pages. The second way also enables the pages, which Timer1Timer takes as
// the sign of an answer.
void TFVL_Config::ParameterSetAccepted(uint8_t setNumber, const uint8_t* payload, int length)
{
  if (m_captureBank) {
    // The board's set before a write: neither the pages nor the record change.
    if (setNumber == *m_captureBank && !m_boardSet) {
      ParameterSet s;
      s.assign(payload, ParameterSet::kSize); // as ReceiveParameterSet takes it
      m_boardSet = s;
    }
    return;
  }
  // A set number the bank field cannot show would be clamped to bank 1 or 5
  // and a later write would go there: the field keeps the user's bank, the
  // caption names the set, and a write waits for a bank to be picked.
  if (setNumber >= 1 && setNumber <= 5) {
    // The bank field must be right before ReceiveParameterSet runs, because RecordToForm takes the
    // caption's bank from it. The reset is still needed, as setValue emits nothing when the field
    // already shows this number.
    SE_ParamSet->setValue(setNumber);
    m_unshownSet.reset();
  } else {
    m_unshownSet = setNumber;
  }
  ReceiveParameterSet(payload, length);
  PageControl1->setVisible(true);
  PageControl1->setEnabled(true);
  UpdateButtons();
  CheckBitMaskGroups();
}

// Connects the reply letters to their handlers. The handlers capture this window, so the
// dispatcher must not call them after the window has been destroyed.
void TFVL_Config::Subscribe(ReceiveDispatcher& d)
{
  using Reply = ReceiveDispatcher::Reply;
  d.subscribe('N', [this](const Reply& r) { MixerTableRead(r.payload, r.length); });
  d.subscribe('M', [this](const Reply& r) { MixerTableWritten(r.payload, r.length); });
  d.subscribe('P', [this](const Reply& r) { ShowReceiverChannels(r.payload, r.length); });
  d.subscribe('S', [this](const Reply& r) { ParameterSetWritten(r.payload, r.length); });
  d.subscribe('Q', [this](const Reply& r) { ParameterSetAccepted(r.payload[0], r.payload, r.length); });
  d.subscribeIncompatibleParameterSet([this](uint8_t, const QString&) { ParameterSetIncompatible(); });
}

// Also reached during the read before a write, where the flag ends the tries in ReadBoardForBackup
// early: asking again would not change the revision.
void TFVL_Config::ParameterSetIncompatible()
{
  if (m_captureBank)
    m_boardIncompatible = true;
  // An answer came, so no "no data" box; the pages go away.
  Timer1->stop();
  PageControl1->setVisible(false);
  // The pages are hidden but enabled again, so the next set does not appear greyed out and
  // Timer1Timer sees no open request.
  PageControl1->setEnabled(true);
  UpdateButtons();
}

void TFVL_Config::ReceiveParameterSet(const uint8_t* payload, int length)
{
  Q_UNUSED(length);
  // The set is the first 95 bytes of the payload buffer, whatever the frame carried.
  m_record.assign(payload, ParameterSet::kSize);
  ++m_setsReceived;
  // From now on the record is more than placeholders, and BParamSaveClick saves it without asking.
  m_recordKnown = true;
  RecordToForm();
  // The table is requested after the set has been shown, and its reply goes to MixerTableRead.
  // With the tab hidden, the mixer is never asked for here.
  if (MixerTabVisible())
    m_link.SendFrame('n', BoardAddr::Pilotra);
}

void TFVL_Config::ParameterSetWritten(const uint8_t*, int)
{
  // Only the answer to this window's own write: a stray 'S' (another
  // board's, a late one, one while the window is closed) changes nothing and
  // sends nothing. The write itself goes on with the mixer once it is out of
  // this handler.
  if (!m_awaitingWritten)
    return;
  m_awaitingWritten = false;
  // The caption's bank comes from the record that was sent, since the spin box may have been
  // changed while the answer was awaited. The values are stored for the next ShowCaption; the
  // title itself shows the success message.
  m_captionBank = m_record[ParameterSet::kBank];
  m_captionName = m_record.name();
  setWindowTitle("Setting successful written.");
}

void TFVL_Config::ShowReceiverChannels(const uint8_t* payload, int length)
{
  if (!isVisible())
    return;
  // A reply with fewer channels changes only the bars it carries.
  std::array<int, 8> ch{};
  const int carried = ReceiverChannels(payload, length, ch);
  for (int i = 0; i < carried; ++i)
    RxChannels->setValue(i, ch[size_t(i)]);
}

// ---------------------------------------------------------------------------
// Files

void TFVL_Config::BParamSaveClick()
{
  CheckDependencies();
  FormToRecord();
  // Without a set from the board or a file the pages hold the window's
  // placeholders ("leer"); a file of them must not pass for the board's.
  if (!m_recordKnown && m_dialogs.MsgBox("WARNUNG", QString::fromUtf8(kNothingReadSave), MsgIcon::Warning,
                                         MsgButtons::YesNoDefaultNo) != MsgResult::Yes)
    return;
  // A cancelled dialog gives an empty path, which withExtension passes on unchanged for the test
  // below.
  const QString path = withExtension(
      m_dialogs.SaveFileName("Parameter sichern", QString(), QString::fromLatin1(kParamFilter)), "vlp");
  if (path.isEmpty())
    return;
  const ParameterFileResult r = SaveParameterFile(path, m_record);
  if (!r.ok())
    m_dialogs.MsgBox("Error", r.error, MsgIcon::Error);
}

void TFVL_Config::BParamLoadClick()
{
  const QString path =
      m_dialogs.OpenFileName("Parameter laden", QString(), QString::fromLatin1(kParamFilter));
  if (!path.isEmpty()) {
    // Loading goes into a copy, so a failed or declined load leaves the record as it was.
    ParameterSet loaded = m_record;
    const ParameterFileResult r = LoadParameterFileAsShown(path, loaded);
    if (!r.ok()) {
      // Neither the record nor the pages change.
      m_dialogs.MsgBox("Error", r.error, MsgIcon::Error);
      return;
    }
    DiffQuestion q;
    q.title = "Parameter laden";
    q.intro = QString("Loading %1 changes these values in the window (nothing is written to the board):")
                  .arg(QFileInfo(path).fileName());
    q.oldHeading = "Shown";
    q.newHeading = QFileInfo(path).fileName();
    q.goText = "Load";
    // The comparison is made with the values in the fields, including those typed but not yet
    // taken into the record, so the user sees what the load would really replace.
    const ParameterSet shown = ShownSet();
    q.diff = ParameterDiff::Of(shown, loaded);
    q.choosable = true;
    ParameterDiff chosen;
    if (!AskDiff(q, &chosen))
      return; // the pages keep what they show
    // Rows left unticked keep the value shown on the page, not the older one in m_record.
    m_record = chosen.applied(shown, loaded);
    m_recordKnown = true;
  }
  // Also after a cancelled dialog: the pages show the record again.
  RecordToForm();
  CheckBitMaskGroups();
}

// Puts a saved set or mixer table into the window; the board changes only when it is written
// afterwards. Mixer backups are offered only while the mixer tab is shown. The entries and the
// comparison function go to the hook or the dialog, which can thus preview an entry before it is
// chosen.
void TFVL_Config::BRestoreBackupClick()
{
  const ParameterBackup backup(backupFolder());
  const QList<BackupEntry> entries = backup.list(MixerTabVisible());
  ParameterSet shown = ShownSet();
  // The bank byte is set to the bank in the spin box, so the preview compares the backup's bank
  // with the one the user sees.
  shown[ParameterSet::kBank] = uint8_t(SE_ParamSet->value());
  const MixerGrid shownMixer = MixerState();
  // What choosing an entry changes in the window; the bank is the backup's.
  const auto diffOf = [&](const BackupEntry& e) { return RestoreDiff(e, shown, m_mixer, shownMixer); };
  std::optional<BackupEntry> chosen;
  if (m_askRestore) {
    chosen = m_askRestore(entries, diffOf);
  } else {
    ParamRestoreDialog d(entries, backup.folder(), diffOf, this);
    if (d.exec() == QDialog::Accepted && d.chosen())
      chosen = *d.chosen();
  }
  if (!chosen)
    return;
  if (chosen->mixer()) {
    MixerGrid g = MixerState();
    const MixerFileResult r = LoadMixerFile(chosen->path, m_mixer, g);
    if (!r.ok()) {
      m_dialogs.MsgBox("ERROR", r.error, MsgIcon::Error);
      return;
    }
    SetMixerState(g);
    ShowMotorPicture();
    CheckMixer();
    return;
  }
  ParameterSet loaded = m_record;
  const ParameterFileResult r = LoadParameterFileAsShown(chosen->path, loaded);
  if (!r.ok()) {
    m_dialogs.MsgBox("Error", r.error.isEmpty() ? QString::fromLatin1(kParameterFileIncompatible) : r.error,
                     MsgIcon::Error);
    return;
  }
  // As a file load: into the pages, nothing to the board. The bank is the
  // one the backup came from, so that Write puts it back there.
  m_record = loaded;
  m_recordKnown = true;
  SE_ParamSet->setValue(chosen->bank);
  // setValue emits no signal for an unchanged number, so an old set number outside 1 to 5 would
  // otherwise keep blocking the write.
  m_unshownSet.reset(); // also when the field showed that bank already
  RecordToForm();
  CheckBitMaskGroups();
}

// ---------------------------------------------------------------------------
// Mixer

void TFVL_Config::SetMixerTabVisible(bool visible)
{
  // This flag decides more than what is visible: it controls whether the mixer is read, compared,
  // backed up and written along with the set.
  m_mixerTabVisible = visible;
  PageControl1->setTabVisible(PageControl1->indexOf(TabMotorMixer), visible);
}

bool TFVL_Config::MixerTabVisible() const
{
  return m_mixerTabVisible;
}

// Handles a mixer table in one of three ways. During ReadBoardForBackup it becomes the board's
// copy or a refusal, during the rest of a write it is dropped, and otherwise it replaces the grid.
void TFVL_Config::MixerTableRead(const uint8_t* payload, int length)
{
  Q_UNUSED(length);
  if (m_captureMixer) {
    MixerTable t;
    MixerGrid g;
    // The local table and grid receive the reply, so the user's entries, which are about to be
    // written, remain untouched.
    if (MixerFromReply(payload, MixerTable::kSize, t, g)) {
      m_boardMixer = t;
      m_boardGrid = g;
    } else {
      m_boardMixerRefused = true;
    }
    return;
  }
  if (m_captureBank)
    return; // a late answer while a write runs: the grid keeps what the user set
  // The current grid is the starting point, and it goes back to the widgets only if the reply is
  // accepted. A refused table leaves the fields as they are.
  MixerGrid g = MixerState();
  if (!MixerFromReply(payload, MixerTable::kSize, m_mixer, g)) {
    m_dialogs.MsgBox("ERROR", "Read Error - Mixer data incompatible !", MsgIcon::Error);
    return;
  }
  SetMixerState(g);
  ShowMotorPicture();
  CheckMixer();
}

void TFVL_Config::WriteMixer()
{
  setWindowTitle("Transfering mixer data...");
  // 250 ms after the board's 'S', with the poll at rest from the start of the
  // wait, so the table follows the set on a quiet line.
  pollTimer(false);
  m_link.waiter().Delay(250);
  // Built from the grid at this moment, after the set has been confirmed, on top of the table kept
  // in m_mixer.
  const MixerTable out = MixerForWrite(m_mixer, MixerState());
  // As with the set, the flag precedes the frame so that a quick 'M' is recognised by
  // MixerTableWritten. It is cleared after a timeout to ignore a late one.
  m_awaitingMixerWritten = true;
  m_link.SendFrame('m', BoardAddr::Pilotra, out.bytes.data(), MixerTable::kSize);
  m_link.waiter().Delay(100);
  pollTimer(true);
  m_link.waiter().WaitUntil([&] { return !m_awaitingMixerWritten || LineGone(); }, kConfirmMs);
  if (!m_awaitingMixerWritten)
    return;
  m_awaitingMixerWritten = false;
  const QString unknown =
      "The board did not confirm the mixer table; read it back to see what the board holds.";
  if (ReportLineGone(unknown))
    return;
  m_dialogs.MsgBox(
      "ERROR", QString("No answer from Pilotra within %1 s ('M').\n\n%2").arg(kConfirmMs / 1000).arg(unknown),
      MsgIcon::Error);
}

void TFVL_Config::MixerTableWritten(const uint8_t* payload, int length)
{
  if (!m_awaitingMixerWritten)
    return; // not the answer to this window's write
  m_awaitingMixerWritten = false;
  // The length is tested before the payload is touched. A first byte of 1 means success; another
  // value or an empty reply counts as a failed write, but it still ends the wait.
  if (length >= 1 && payload[0] == 1)
    setWindowTitle("Mixer data successful written.");
  else
    m_dialogs.MsgBox("ERROR", "Write Error ! (Incompatible?)", MsgIcon::Error);
}

// Brings a field into its final form when it is left: "007" becomes "7" and an empty field becomes
// "0". A beep signals that the factor was limited. The value is noted as the one Escape returns
// to, so Escape undoes the current edit and not earlier ones.
void TFVL_Config::MixerFieldLeft(int m, int c)
{
  QLineEdit* e = MixerFields[size_t(m)][size_t(c)];
  bool clamped = false;
  const int v = ClampMixerFactor(e->text().toInt(), &clamped);
  if (clamped)
    QApplication::beep();
  e->setText(QString::number(v));
  m_mixerShown[size_t(m)][size_t(c)] = v;
  CheckMixer();
}

void TFVL_Config::CheckMixer()
{
  const auto ok = ::CheckMixer(MixerState());
  // The result has no entry for the first column, hence the shift by one: column 1 uses ok[0] and
  // column 3 uses ok[2].
  for (int c = 1; c < 4; ++c) {
    const bool good = ok[size_t(c - 1)];
    const QIcon icon =
        style()->standardIcon(good ? QStyle::SP_DialogApplyButton : QStyle::SP_MessageBoxWarning);
    MixerStatus[size_t(c)]->setPixmap(icon.pixmap(18, 18));
    MixerStatus[size_t(c)]->setToolTip(good ? kMixerOkay : kMixerCheck);
    MixerStatus[size_t(c)]->setProperty("balanced", good);
  }
}

// Looks in the current folder for a bitmap named after the mixer table. "sets/Quadro.vlm" is cut
// to "Quadro.vlm" and gives "Quadro.bmp". An empty name, a missing file or an unreadable picture
// clears the label.
void TFVL_Config::ShowMotorPicture()
{
  // Only a file name: a table name never reaches outside the current folder.
  const QString name = QFileInfo(EMixerName->text()).fileName();
  const QString file = name.isEmpty() ? QString() : QFileInfo(name).completeBaseName() + ".bmp";
  QPixmap picture;
  if (!file.isEmpty() && QFileInfo::exists(file))
    picture.load(file);
  m_mixerPicture = picture.isNull() ? QString() : file;
  if (picture.isNull())
    ImageMixer->clear();
  else
    ImageMixer->setPixmap(picture.scaled(ImageMixer->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  ImageMixer->setProperty("picture", m_mixerPicture);
}

void TFVL_Config::BloadMixerClick()
{
  const QString path = m_dialogs.OpenFileName("Load Motorsetup...", QCoreApplication::applicationDirPath(),
                                              QString::fromLatin1(kMixerFilter));
  if (path.isEmpty())
    return;
  const MixerGrid shown = MixerState();
  // The file is read into copies of the grid and the table. Both replace the originals together
  // after the user agrees, so the table and the fields cannot drift apart through a failed or
  // declined load.
  MixerGrid g = shown;
  MixerTable table = m_mixer;
  bool clamped = false;
  const MixerFileResult r = LoadMixerFile(path, table, g, &clamped);
  if (!r.ok()) {
    m_dialogs.MsgBox("ERROR", r.error, MsgIcon::Error);
    return;
  }
  if (clamped)
    QApplication::beep();
  DiffQuestion q;
  q.title = "Load Motorsetup...";
  q.intro = QString("Loading %1 changes these values in the mixer tab (nothing is written to the board):")
                .arg(QFileInfo(path).fileName());
  q.oldHeading = "Shown";
  q.newHeading = QFileInfo(path).fileName();
  q.goText = "Load";
  q.diff = ParameterDiff::Of(shown, g);
  // No selection is passed, so this load is taken as a whole or not at all.
  if (!AskDiff(q))
    return;
  m_mixer = table;
  SetMixerState(g);
  ShowMotorPicture();
  CheckMixer();
}

void TFVL_Config::BsaveMixerClick()
{
  const QString path =
      withExtension(m_dialogs.SaveFileName("Save Motorsetup...", QCoreApplication::applicationDirPath(),
                                           QString::fromLatin1(kMixerFilter)),
                    "vlm");
  if (path.isEmpty())
    return;
  // The grid's current factors and name are saved on top of the table in m_mixer. Nothing is sent
  // to the board.
  const MixerFileResult r = SaveMixerFile(path, m_mixer, MixerState());
  if (!r.ok())
    m_dialogs.MsgBox("ERROR", r.error, MsgIcon::Error);
  ShowMotorPicture();
}
