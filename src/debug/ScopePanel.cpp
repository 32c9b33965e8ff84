/*
 * Records live samples into m_store, shows them in the chart, and loads, exports and compares
 * recordings. For a live sample AddSample appends an empty row and moves the axis, then ChartPoint
 * fills that row channel by channel. m_sampleIndex runs one ahead of the number of samples; the
 * axis, the scroll bar and the messages are derived from it, so it is reset together with the
 * store. Pausing keeps the samples for the next START, while stopping or loading a file sets
 * m_clearOnStart so that START begins empty. Loading stops the recording first, then replaces
 * samples, titles and visibility, and tells the comparison window last.
 */
#include "debug/ScopePanel.h"

#include "core/Dialogs.h"
#include "core/Waiter.h"
#include "debug/CsvFile.h"
#include "debug/DebugMonitor.h"
#include "debug/Recording.h"
#include "debug/ScopeCompare.h"
#include "widgets/FocusRing.h"

#include <QApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QVBoxLayout>
#include <chrono>
#include <exception>

namespace {
const QColor kSilver(192, 192, 192);
const char* const kCsvFilter = "*.csv (*.csv);;*.* (*)";
// Lines read between two looks at the window while a file loads.
constexpr int kImportSlice = 20000;
} // namespace

// The series are made first because the chart takes the list and buildChart connects each entry.
// The export, load and compare buttons, the group box and the channel list get no parent here; the
// window places them through placed().
ScopePanel::ScopePanel(DebugMonitor& core, Dialogs& dialogs, Waiter& waiter, QWidget* parent)
    : QWidget(parent), m_core(core), m_dialogs(dialogs), m_waiter(waiter)
{
  for (int i = 0; i < SampleStore::kChannels; ++i) {
    auto* s = new ScopeSeries(this);
    s->setName(core.SeriesTitle(i));
    Series << s;
  }
  m_store.Clear(2);
  buildChart();
  buildOsciloskop();
  buildChannelList();
  BExportCSV = new QPushButton("Exportovat (.csv)");
  BLoadCSV = new QPushButton("Načíst (.csv)");
  const std::pair<QObject*, const char*> named[] = {{Chart1, "Chart1"},
                                                    {ChartScrollBar1, "ChartScrollBar1"},
                                                    {BFullScreen, "BFullScreen"},
                                                    {GroupOsciloskop, "GroupOsciloskop"},
                                                    {BStart, "BStart"},
                                                    {BStop, "BStop"},
                                                    {SEAnzahlPunkte, "SEAnzahlPunkte"},
                                                    {ChartListBox1, "ChartListBox1"},
                                                    {BExportCSV, "BExportCSV"},
                                                    {BLoadCSV, "BLoadCSV"}};
  for (const auto& [object, name] : named)
    object->setObjectName(name);
  connect(BExportCSV, &QPushButton::clicked, this, &ScopePanel::BExportCSVClick);
  connect(BLoadCSV, &QPushButton::clicked, this, &ScopePanel::BLoadCSVClick);
  BCompare = new QPushButton("Porovnat...");
  BCompare->setObjectName("BCompare");
  BCompare->setToolTip("Compare recordings: lay a second one over the chart, cursors, spectrum");
  connect(BCompare, &QPushButton::clicked, this, &ScopePanel::BCompareClick);
}

// Gets the panel ready for the file's samples. Runs after the file was opened and found to hold
// data, since it drops the present recording.
void ScopePanel::prepareImport(const CsvImport& in)
{
  // Ends a running recording and makes the next START clear the file's samples. It also enables
  // the scroll bar, so the bar is disabled after it.
  BStopClick();
  // Titles now come from the file; BStartClick sees this flag and asks for the device's names
  // again.
  m_core.SetLabelsFromDevice(false);
  ChartScrollBar1->setEnabled(false);
  m_sampleIndex = 1;
  // File samples start at position 1, live ones at 2.
  m_store.Clear(1);
  const int channels = in.Channels();
  const QStringList titles = in.Titles();
  for (int i = 0; i < Series.size(); ++i) {
    // Channels that the file does not have leave both the legend and the chart.
    const bool used = i < channels;
    Series[i]->setInLegend(used);
    Series[i]->setVisible(used);
    if (used)
      m_core.SetSeriesTitle(i, titles.value(i));
  }
}

void ScopePanel::readImport(CsvImport& in, const QString& path)
{
  // A large file loads a slice at a time with the window answering; Cancel
  // keeps what was read.
  QProgressDialog progress(QString("Loading %1...").arg(QFileInfo(path).fileName()), "Cancel", 0, 1000, this);
  progress.setWindowTitle("Load CSV...");
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(300);
  // Without these two the dialog would close and reset itself on reaching 1000, possibly before
  // Step has reported the end.
  progress.setAutoClose(false);
  progress.setAutoReset(false);
  bool more = true;
  while (more && !progress.wasCanceled()) {
    more = in.Step(m_store, kImportSlice);
    progress.setValue(int(in.Progress() * 1000));
    // Lets the window repaint and the Cancel button work between slices. Other clicks get through
    // as well, which is why m_importing is set around this call.
    m_waiter.ProcessMessages();
  }
  progress.close();
  // One more than the number of records, as after a live recording: 500 records give 501. The
  // limit is applied before the addition so that the sum still fits 32 bits.
  m_sampleIndex = qint32(std::min<qint64>(in.Records, std::numeric_limits<qint32>::max() - 1) + 1);
  // The records read before the error stay in the chart.
  if (!in.Error().isEmpty())
    showError("Error", in.Error());
}

// Gives the window the controls it lays out outside the panel.
ScopePanel::Placed ScopePanel::placed() const
{
  return {Chart1,        GroupOsciloskop, BStart,   BStop,   SEAnzahlPunkte,
          ChartListBox1, BExportCSV,      BLoadCSV, BCompare};
}

void ScopePanel::buildChart()
{
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  Chart1 = new ScopePlot(m_store, Series, this);
  grid->addWidget(Chart1, 0, 0);
  BFullScreen = new QPushButton("BACK", this);
  BFullScreen->setToolTip("Back from the full-window chart");
  QFont bold = BFullScreen->font();
  bold.setBold(true);
  BFullScreen->setFont(bold);
  BFullScreen->setVisible(false);
  // Shares the chart's cell, so it lies over the chart's lower right corner.
  grid->addWidget(BFullScreen, 0, 0, Qt::AlignRight | Qt::AlignBottom);
  ChartScrollBar1 = new QScrollBar(Qt::Horizontal, this);
  ChartScrollBar1->setPageStep(20);
  ChartScrollBar1->setSingleStep(1);
  ChartScrollBar1->setObjectName("ChartScrollBar1");
  ChartScrollBar1->setRange(1, 1);
  // Arrows, Page Up/Down, Home and End move it once Tab has reached it;
  // Left goes back in time and Right forward (a scroll bar's own keys are
  // the other way round).
  ChartScrollBar1->setFocusPolicy(Qt::StrongFocus);
  ChartScrollBar1->setInvertedControls(false);
  AddFocusRing(ChartScrollBar1, ChartScrollBar1);
  grid->addWidget(ChartScrollBar1, 1, 0);
  for (ScopeSeries* s : Series)
    connect(s, &ScopeSeries::changed, Chart1, qOverload<>(&QWidget::update));

  connect(Chart1, &ScopePlot::doubleClicked, this, &ScopePanel::Chart1DblClick);
  connect(BFullScreen, &QPushButton::clicked, this, &ScopePanel::BFullScreenClick);
  // setScrollBar raises m_settingScroll while it changes the bar, so that just the user's moves
  // shift the axis.
  connect(ChartScrollBar1, &QScrollBar::valueChanged, this, [this](int v) {
    if (!m_settingScroll)
      scrollTo(v);
  });
}

void ScopePanel::buildOsciloskop()
{
  GroupOsciloskop = new QGroupBox("Osciloskop");
  auto* og = new QVBoxLayout(GroupOsciloskop);
  BStart = new QPushButton("START", GroupOsciloskop);
  BStop = new QPushButton("STOP", GroupOsciloskop);
  SEAnzahlPunkte = new QSpinBox(GroupOsciloskop);
  SEAnzahlPunkte->setRange(10, 1000);
  // Set before the signal is connected, so SEAnzahlPunkteChange does not run while the panel is
  // being built.
  SEAnzahlPunkte->setValue(200);
  og->addWidget(BStart);
  og->addWidget(BStop);
  og->addWidget(new QLabel("Osa-X:", GroupOsciloskop));
  og->addWidget(SEAnzahlPunkte);
  og->addStretch(1);
  connect(BStart, &QPushButton::clicked, this, &ScopePanel::BStartClick);
  connect(BStop, &QPushButton::clicked, this, &ScopePanel::BStopClick);
  connect(SEAnzahlPunkte, &QSpinBox::valueChanged, this, &ScopePanel::SEAnzahlPunkteChange);
}

void ScopePanel::buildChannelList()
{
  ChartListBox1 = new QListWidget;
  ChartListBox1->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Names are edited with the platform's edit key; a double click does not open the editor.
  ChartListBox1->setEditTriggers(QAbstractItemView::EditKeyPressed);
  QPalette lp = ChartListBox1->palette();
  lp.setColor(QPalette::Base, Qt::black);
  lp.setColor(QPalette::Text, kSilver);
  ChartListBox1->setPalette(lp);
  // eventFilter waits for the list to lose the focus.
  ChartListBox1->installEventFilter(this);
  // Comes for a changed check mark and for a changed name alike, so both are carried over. The row
  // number is the channel number.
  connect(ChartListBox1, &QListWidget::itemChanged, this, [this](QListWidgetItem* it) {
    const int i = ChartListBox1->row(it);
    if (i < 0 || i >= Series.size())
      return;
    Series[i]->setVisible(it->checkState() == Qt::Checked);
    // A title renamed in the list is the channel's name from then on.
    if (!it->text().isEmpty() && it->text() != m_core.SeriesTitle(i))
      m_core.SetSeriesTitle(i, it->text());
    Q_EMIT channelListChanged();
  });
}

// As a child of the panel the comparison would otherwise be deleted by the base class, after
// m_store and Series, to which it holds references, are gone.
ScopePanel::~ScopePanel()
{
  // The comparison draws on the chart: it goes first.
  delete m_compare;
  m_compare = nullptr;
  // The controls the window placed elsewhere belong to its layout by then;
  // any that never were placed are ours.
  for (QWidget* w :
       {static_cast<QWidget*>(GroupOsciloskop), static_cast<QWidget*>(ChartListBox1),
        static_cast<QWidget*>(BExportCSV), static_cast<QWidget*>(BLoadCSV), static_cast<QWidget*>(BCompare)})
    if (w && !w->parent())
      delete w;
}

int ScopePanel::pointsN() const
{
  return SEAnzahlPunkte->value();
}

// Bit i stands for channel i, as in the store's valid masks: channels 0 and 2 visible give 5. The
// 32 series fill the 32 bits.
quint32 ScopePanel::VisibleMask() const
{
  quint32 mask = 0;
  for (int i = 0; i < Series.size(); ++i)
    if (Series[i]->isVisible())
      mask |= 1u << i;
  return mask;
}

void ScopePanel::ReReadSeries()
{
  // A new item starts unchecked, so without the blocker itemChanged would hide its series before
  // the check mark is read from it.
  const QSignalBlocker block(ChartListBox1);
  ChartListBox1->clear();
  for (int i = 0; i < Series.size(); ++i) {
    auto* it = new QListWidgetItem(Series[i]->name(), ChartListBox1);
    it->setFlags(it->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsEditable);
    it->setCheckState(Series[i]->isVisible() ? Qt::Checked : Qt::Unchecked);
  }
}

// Carries the core's titles over to the series and the list. The blocker keeps setText from being
// taken for a rename by the user.
void ScopePanel::TitlesChanged()
{
  const QSignalBlocker block(ChartListBox1);
  for (int i = 0; i < Series.size(); ++i) {
    Series[i]->setName(m_core.SeriesTitle(i));
    // The list has no rows until ReReadSeries has filled it.
    if (i < ChartListBox1->count())
      ChartListBox1->item(i)->setText(m_core.SeriesTitle(i));
  }
}

bool ScopePanel::eventFilter(QObject* watched, QEvent* event)
{
  // The names in the window follow an edit once the list loses the focus.
  if (watched == ChartListBox1 && event->type() == QEvent::FocusOut)
    Q_EMIT channelListChanged();
  // The event goes on to the list, which needs it as well.
  return QWidget::eventFilter(watched, event);
}

void ScopePanel::showError(const QString& caption, const QString& text)
{
  m_dialogs.MsgBox(caption, text, MsgIcon::Error);
}

void ScopePanel::setBottomAxis(double min, double max)
{
  Chart1->SetBottomAxis(min, max);
}

void ScopePanel::setScrollBar(int min, int max, int position)
{
  // Raised before setRange, because a new range can already change the bar's value.
  m_settingScroll = true;
  ChartScrollBar1->setRange(min, std::max(min, max));
  ChartScrollBar1->setValue(position);
  m_settingScroll = false;
}

// The scroll bar moves the horizontal axis over the recording: at its
// minimum the axis starts at position 1, at its maximum it ends there; the
// axis keeps its width.
void ScopePanel::scrollTo(int position)
{
  const double span = Chart1->BottomMax() - Chart1->BottomMin();
  const int lo = ChartScrollBar1->minimum();
  const int hi = ChartScrollBar1->maximum();
  // The right end of the axis when it starts at position 1. With a span of 200 and a bar from 1 to
  // 1001 this is 201; the bar at 501 is halfway, so the axis ends at 201 + 0.5 * 800 = 601 and
  // starts at 401. A recording no longer than the span stays at this first view.
  const double first = 1 + span;
  double max = first;
  if (hi > lo && hi > first)
    max = first + (double(position - lo) / (hi - lo)) * (hi - first);
  setBottomAxis(max - span, max);
}

// ---- recording -------------------------------------------------------------

void ScopePanel::BStartClick()
{
  // One button starts and pauses; m_recording decides which of the two a click means.
  if (m_recording) {
    // PAUSE
    BStart->setText("START");
    // Handles waiting events while m_recording is still true, since ChartPoint drops values once
    // it is false.
    m_waiter.ProcessMessages();
    m_recording = false;
    ChartScrollBar1->setEnabled(true);
    setScrollBar(1, m_sampleIndex + 1, m_sampleIndex + 1);
    // The next START carries on with these samples; BStopClick sets the flag the other way.
    m_clearOnStart = false;
    if (m_compare)
      m_compare->FirstChanged();
    return;
  }
  if (!m_core.LabelsFromDevice()) {
    // A file was loaded: the board's names come back.
    m_core.SetNextLabelIndex(0);
    m_core.SetLabelsPending(true);
    m_core.SetLabelsFromDevice(true);
  }
  // Taken after a stop or a loaded file, but not after a pause.
  if (m_clearOnStart) {
    try {
      m_sampleIndex = 1;
      // The first AddSample raises m_sampleIndex to 2, so during a live recording it equals the
      // position of the newest sample.
      m_store.Clear(2);
      // The set came with a loaded session and does not belong to the new recording.
      m_parameterSet.clear();
      for (ScopeSeries* s : Series)
        s->setInLegend(true);
    } catch (const std::exception&) {
      showError("FEHLER1.1", "FEHLER");
    }
  }
  const int n = pointsN();
  try {
    // Shows the last n positions, or the first n while there are fewer: with n 200, index 500
    // gives 300 to 500 and index 50 gives 1 to 200.
    if (n < m_sampleIndex)
      setBottomAxis(m_sampleIndex - n, m_sampleIndex);
    else
      setBottomAxis(1, n);
  } catch (const std::exception&) {
    showError(n < m_sampleIndex ? "FEHLER1" : "FEHLER2", "FEHLER");
  }
  Chart1->SetRightAxisAutomatic();
  m_recording = true;
  // While recording AddSample moves the axis, so the bar rests at its end.
  ChartScrollBar1->setEnabled(false);
  setScrollBar(1, m_sampleIndex + 1, m_sampleIndex + 1);
  BStart->setText("PAUSE");
  Chart1->update();
}

// Also called before a file is loaded, so it has to work when nothing is being recorded.
void ScopePanel::BStopClick()
{
  m_recording = false;
  ChartScrollBar1->setEnabled(true);
  setScrollBar(1, m_sampleIndex, m_sampleIndex);
  m_clearOnStart = true;
  BStart->setText("START");
  if (m_compare)
    m_compare->FirstChanged();
}

void ScopePanel::AddSample()
{
  if (!m_core.ChartReady())
    return;
  // AppendEmpty needs a clock that does not go back, which steady_clock guarantees; m_receiveClock
  // takes its place when set.
  const qint64 receivedUs = m_receiveClock ? m_receiveClock()
                                           : std::chrono::duration_cast<std::chrono::microseconds>(
                                                 std::chrono::steady_clock::now().time_since_epoch())
                                                 .count();
  try {
    // Appended before m_sampleIndex is raised, so that the two stay in step when memory runs out.
    m_store.AppendEmpty(receivedUs);
  } catch (const std::bad_alloc&) {
    // Out of memory: the recording pauses with what it has, once.
    BStartClick();
    showError("FEHLER1.4", "0");
    return;
  }
  ++m_sampleIndex;
  const double max = Chart1->BottomMax();
  if (m_sampleIndex > max) {
    // The newest sample has no values yet, so the axis ends at the one before it. With n 200 and
    // index 301 it runs from 100 to 300; as long as newMax is not above n, the left end stays.
    const double newMax = m_sampleIndex - 1;
    const int n = pointsN();
    setBottomAxis(n < newMax ? newMax - n : Chart1->BottomMin(), newMax);
  }
  Chart1->update();
}

// Puts a value into the sample that AddSample appended last. Values that come before the first
// sample or while paused are dropped, as SetLast needs a sample to write to.
void ScopePanel::ChartPoint(int channel, int16_t value)
{
  if (!m_core.ChartReady() || !m_recording || m_store.Count() == 0)
    return;
  m_store.SetLast(channel, value);
}

void ScopePanel::SEAnzahlPunkteChange()
{
  // During a recording AddSample reads the new number itself the next time it moves the axis.
  if (m_recording)
    return;
  const int n = pointsN();
  const double max = Chart1->BottomMax();
  // The right end stays in place and the left one moves: with the axis ending at 500, n 100 shows
  // 400 to 500. If n is larger than that end, the axis starts at 1 instead.
  if (n > max)
    setBottomAxis(1, n);
  else
    setBottomAxis(max - n, max);
}

// ---- full chart ------------------------------------------------------------

void ScopePanel::Chart1DblClick()
{
  // Without a panel to hide, the chart has no larger view to switch to.
  if (!m_bottomPanel)
    return;
  // The BACK button shows exactly when the panel below is hidden.
  const bool hide = m_bottomPanel->isVisible();
  m_bottomPanel->setVisible(!hide);
  BFullScreen->setVisible(hide);
}

void ScopePanel::BFullScreenClick()
{
  if (m_bottomPanel)
    m_bottomPanel->setVisible(true);
  BFullScreen->setVisible(false);
}

// ---- CSV files -------------------------------------------------------------

void ScopePanel::BExportCSVClick()
{
  // An index below 2 means that no sample was recorded.
  if (m_sampleIndex < 2 || m_store.Count() == 0) {
    showError("FEHLER / ERROR", "Keine Werte zum Exportieren.\n\nNo data.");
    return;
  }
  QString path = m_dialogs.SaveFileName("Save as...", m_lastDir, kCsvFilter);
  // Cancelled.
  if (path.isEmpty())
    return;
  if (QFileInfo(path).suffix().isEmpty())
    path += ".csv";
  m_lastDir = QFileInfo(path).absolutePath();
  const MsgResult only = m_dialogs.MsgBox("Export CSV...",
                                          "Nur aktive/sichtbare Daten speichern ?  (Save only active/visible "
                                          "data ?) \n\nJA (YES) = nur sichtbare  "
                                          "(only visible)\nNEIN (NO) = alle Daten (all data)",
                                          MsgIcon::Question, MsgButtons::YesNo);
  // Bit i selects channel i; "No" writes each of the 32 channels, hidden ones included.
  const quint32 channels = only == MsgResult::Yes ? VisibleMask() : SampleStore::kAllValid;
  QStringList titles;
  // Titles are passed for all 32 channels whatever the selection, so that their index stays the
  // channel number.
  for (int i = 0; i < SampleStore::kChannels; ++i)
    titles << m_core.SeriesTitle(i);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const csv::WriteResult r = csv::Export(path, m_store, titles, channels);
  QApplication::restoreOverrideCursor();
  if (!r.ok)
    showError("Error", r.error);
}

void ScopePanel::BLoadCSVClick()
{
  // readImport handles events while it loads, so the button can be clicked again before the first
  // import is done.
  if (m_importing)
    return;
  // The sample count restarts only once a file is chosen and can be read.
  const QString path = m_dialogs.OpenFileName("Load CSV...", m_lastDir, kCsvFilter);
  if (path.isEmpty())
    return;
  m_lastDir = QFileInfo(path).absolutePath();
  CsvImport in;
  // Checked before prepareImport, so a file that cannot be opened leaves the recording running and
  // the chart unchanged.
  if (!in.Open(path)) {
    showError("Error", in.Error());
    return;
  }
  if (!in.HasData()) {
    // Nothing but a header (or nothing at all): the chart stays as it is.
    m_dialogs.MsgBox("Info", QString("%1 records loaded.\n%2 values skipped.").arg(0).arg(0),
                     MsgIcon::Information);
    return;
  }

  m_importing = true;
  prepareImport(in);
  readImport(in, path);

  setBottomAxis(1, pointsN());
  Chart1->SetRightAxisAutomatic();
  // The bar's lowest position matches the axis set above, which starts at the file's first sample.
  setScrollBar(1, m_sampleIndex, 1);
  ChartScrollBar1->setEnabled(true);
  // The index is one ahead, so this is the number of records; after a cancel, those read until
  // then.
  QString text = QString("%1 records loaded.\n%2 values skipped.").arg(m_sampleIndex - 1).arg(in.Skipped);
  if (in.Rounded)
    text += QString("\n%1 values rounded to whole numbers.").arg(in.Rounded);
  m_importing = false;
  // A CSV file brings no parameter set, so one from an earlier session must not stay for the
  // comparison.
  m_parameterSet.clear();
  m_dialogs.MsgBox("Info", text, MsgIcon::Information);
  ReReadSeries();
  Q_EMIT channelListChanged();
  if (m_compare) {
    m_compare->SetFirstParameterSet({});
    m_compare->FirstChanged();
  }
}

// ---- comparing two recordings ----------------------------------------------

void ScopePanel::BCompareClick()
{
  // Made at the first click and used again afterwards, so recording 2 and the settings are still
  // there when it is reopened.
  if (!m_compare) {
    m_compare = new ScopeCompare(*Chart1, Series, m_store, m_dialogs, this);
    m_compare->setWindowFlag(Qt::Tool);
    m_compare->SetParameterDiffView(m_diffView);
    // A session may have been loaded before this window existed; m_parameterSet kept its set until
    // now.
    m_compare->SetFirstParameterSet(m_parameterSet);
    m_compare->SetFirstLoader([this](const QString& path) { return LoadRecording(path); });
  }
  // AddSample does not tell the window about new samples, so the count and rate are brought up to
  // date on opening.
  m_compare->FirstChanged();
  m_compare->show();
  m_compare->raise();
  m_compare->activateWindow();
}

bool ScopePanel::LoadRecording(const QString& path)
{
  // Refused while a CSV import is filling the same store.
  if (m_importing)
    return false;
  ::Recording rec;
  QString why;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Read into a separate Recording, so a failure leaves the chart and its samples as they were.
  const bool ok = rec.Load(path, &why);
  QApplication::restoreOverrideCursor();
  if (!ok) {
    showError("Error", why);
    return false;
  }
  BStopClick();
  m_core.SetLabelsFromDevice(false);
  m_sampleIndex = 1;
  m_store.Clear(1);
  const SampleStore& in = *rec.store;
  for (qint64 j = 0; j < in.Count(); ++j) {
    const qint64 t = in.TimeMs(j);
    // The store takes microseconds and TimeMs gives milliseconds, so 250 becomes 250000. kNoTime
    // is passed on as it is, because multiplied it would no longer mark an unknown time.
    m_store.Append(in.Row(j), in.ValidMask(j), t == SampleStore::kNoTime ? SampleStore::kNoTime : t * 1000);
  }
  for (int i = 0; i < Series.size(); ++i) {
    const bool used = i < rec.channels;
    Series[i]->setInLegend(used);
    // A CSV file shows each of its channels; a session keeps hidden the ones that the user had
    // hidden.
    Series[i]->setVisible(used && (rec.kind == ::Recording::Kind::Csv || Series[i]->isVisible()));
    if (used)
      m_core.SetSeriesTitle(i, rec.titles.value(i));
  }
  m_sampleIndex = qint32(std::min<qint64>(in.Count(), std::numeric_limits<qint32>::max() - 1) + 1);
  // Kept in the panel as well, for a comparison window that is opened later.
  m_parameterSet = rec.parameterSet;
  setBottomAxis(1, pointsN());
  Chart1->SetRightAxisAutomatic();
  setScrollBar(1, m_sampleIndex, 1);
  ChartScrollBar1->setEnabled(true);
  ReReadSeries();
  Q_EMIT channelListChanged();
  if (m_compare) {
    // Set before FirstChanged, so that its readouts already go with the new set.
    m_compare->SetFirstParameterSet(m_parameterSet);
    m_compare->FirstChanged();
  }
  // Comes last, when the recording is already in the chart; a warning does not make the load fail.
  if (!rec.warning.isEmpty())
    m_dialogs.MsgBox("Warning", rec.warning, MsgIcon::Warning);
  return true;
}
