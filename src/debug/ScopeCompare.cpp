/*
 * Lays a second recording over the chart and measures both recordings between two cursors. Loading
 * a file, the offset box, the cursors and the series' signals lead to Refresh, which rebuilds the
 * value table at once and starts a timer whose timeout has RefreshSpectrum compute the spectra and
 * their peaks. Both read the cursors and the overlay offset back from the chart, which holds that
 * state. Chart positions become sample indexes by taking off the offset and the store's FirstX();
 * for recording 1 the offset is 0. The chart is given a pointer to recording 2's store, so the
 * overlay is taken off before that store is freed.
 */
#include "debug/ScopeCompare.h"

#include "core/Dialogs.h"
#include "debug/SignalAnalysis.h"
#include "debug/SpectrumPlot.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>

namespace {
const char* const kRecordingFilter =
    "Recordings (*.csv *.vlsession);;CSV files (*.csv);;Session recordings (*.vlsession);;All files (*)";

// Sample index of store at chart position x when its first sample lies at
// FirstX() + offset; -1 outside it.
qint64 indexAt(const SampleStore& s, double x, double offset)
{
  // Sample j lies at FirstX() + offset + j, solved here for j. With FirstX() 1 and offset 1, a
  // cursor at 5.3 rounds to 4 after the offset and gives index 3, whose position is 5.
  const qint64 j = qint64(std::llround(x - offset)) - s.FirstX();
  return j >= 0 && j < s.Count() ? j : -1;
}

// The test for -1 from indexAt comes first, because Valid would look up a chunk for it. A position
// outside the recording and a gap in the channel both show as "-".
QString valueAt(const SampleStore& s, int channel, qint64 j)
{
  return j >= 0 && s.Valid(j, channel) ? QString::number(s.Value(j, channel)) : QString("-");
}

// Value at b minus value at a, with a plus sign when it rose. The 16-bit values are subtracted as
// int, so even -32768 to 32767 gives +65535 without wrapping.
QString delta(const SampleStore& s, int channel, qint64 a, qint64 b)
{
  if (a < 0 || b < 0 || !s.Valid(a, channel) || !s.Valid(b, channel))
    return "-";
  const int d = s.Value(b, channel) - s.Value(a, channel);
  return (d > 0 ? "+" : "") + QString::number(d);
}

// The sample range [first, end) of store between chart positions a and b.
std::pair<qint64, qint64> spanOf(const SampleStore& s, double a, double b, double offset)
{
  // The cursors may have been dragged past each other, so they are put in order first.
  const double lo = std::min(a, b) - offset, hi = std::max(a, b) - offset;
  // Takes the whole positions between the cursors, both ends included. With FirstX() 1, offset 0
  // and cursors at 10 and 4, first is 3 and end is 10: the seven samples at positions 4 to 10.
  // Clamping both to 0..Count() turns a span beside the recording into an empty range.
  const qint64 first = std::clamp<qint64>(qint64(std::ceil(lo)) - s.FirstX(), 0, s.Count());
  const qint64 end = std::clamp<qint64>(qint64(std::floor(hi)) - s.FirstX() + 1, 0, s.Count());
  return {first, std::max(first, end)};
}
} // namespace

// The chart, the series list, the first store and the dialogs are kept as references, so they have
// to outlive this dialog; the destructor still calls the chart. The widgets are built before
// connectControls, showParameters and Refresh, which use them without a null check.
ScopeCompare::ScopeCompare(ScopePlot& chart, const QList<ScopeSeries*>& series, const SampleStore& first,
                           Dialogs& dialogs, QWidget* parent)
    : QDialog(parent), m_chart(chart), m_series(series), m_first(first), m_dialogs(dialogs)
{
  setWindowTitle("Compare recordings");
  setObjectName("ScopeCompare");
  m_spectrumTimer = new QTimer(this);
  // Refresh starts this timer anew at each call, so a run of cursor moves less than 100 ms apart
  // ends in one RefreshSpectrum, 100 ms after the last move.
  m_spectrumTimer->setSingleShot(true);
  m_spectrumTimer->setInterval(100);
  connect(m_spectrumTimer, &QTimer::timeout, this, &ScopeCompare::RefreshSpectrum);
  auto* col = new QVBoxLayout(this);
  col->addWidget(buildRecordings());
  col->addLayout(buildPlacement());
  buildReadout(col);
  buildSpectrum(col);
  col->addWidget(buildParameters());
  connectControls();
  // Aligning needs both a second recording and cursors; LoadSecond and cursorsToggled enable the
  // button when both are there.
  m_bAlign->setEnabled(false);
  showParameters();
  Refresh();
}

QWidget* ScopeCompare::buildRecordings()
{
  auto* files = new QGroupBox("Recordings", this);
  auto* fl = new QGridLayout(files);
  m_bLoadFirst = new QPushButton("Load 1...", files);
  m_bLoadFirst->setObjectName("BLoadFirst");
  m_bLoadFirst->setToolTip("Load a CSV file or a session recording into the chart as recording 1");
  m_bLoadSecond = new QPushButton("Load 2...", files);
  m_bLoadSecond->setObjectName("BLoadSecond");
  m_bLoadSecond->setToolTip("Load a CSV file or a session recording to lay over the chart as recording 2");
  m_lSecond = new QLabel("1: the chart's recording.\n2: none loaded.", files);
  m_lSecond->setObjectName("LSecond");
  // The label will hold a file name, which must show as it is and not be read as markup.
  m_lSecond->setTextFormat(Qt::PlainText);
  fl->addWidget(m_bLoadFirst, 0, 0);
  fl->addWidget(m_bLoadSecond, 1, 0);
  fl->addWidget(m_lSecond, 0, 1, 2, 1);
  fl->setColumnStretch(1, 1);
  return files;
}

QLayout* ScopeCompare::buildPlacement()
{
  auto* place = new QHBoxLayout;
  place->addWidget(new QLabel("2 starts at position:", this));
  // The box holds the chart position of recording 2's first sample, not the overlay offset; the
  // offset is this value minus the store's FirstX().
  m_seOffset = new QSpinBox(this);
  m_seOffset->setObjectName("SEOffset");
  m_seOffset->setRange(-100000000, 100000000);
  m_seOffset->setToolTip(
      "Where recording 2's first sample lies on the chart (Shift and drag on the chart moves it)");
  place->addWidget(m_seOffset);
  m_bAlign = new QPushButton("Align 2 at A", this);
  m_bAlign->setObjectName("BAlign");
  m_bAlign->setToolTip("Move recording 2 so that its point under cursor B lies under cursor A");
  place->addWidget(m_bAlign);
  m_cbCursors = new QCheckBox("Cursors A/B", this);
  m_cbCursors->setObjectName("CBCursors");
  m_cbCursors->setToolTip("Two cursors on the chart: drag them, or press A or B over the chart");
  place->addWidget(m_cbCursors);
  place->addStretch(1);
  return place;
}

// The columns are in the order in which Refresh fills the cells of a row; without a second
// recording the last three stay empty.
void ScopeCompare::buildReadout(QVBoxLayout* col)
{
  m_lDeltaT = new QLabel(this);
  m_lDeltaT->setObjectName("LDeltaT");
  m_lDeltaT->setTextFormat(Qt::PlainText);
  col->addWidget(m_lDeltaT);
  m_tReadout = new QTreeWidget(this);
  m_tReadout->setObjectName("TReadout");
  m_tReadout->setRootIsDecorated(false);
  m_tReadout->setHeaderLabels({"Channel", "1 at A", "1 at B", "1 Δ", "2 at A", "2 at B", "2 Δ"});
  m_tReadout->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  m_tReadout->setMinimumHeight(120);
  col->addWidget(m_tReadout, 1);
}

void ScopeCompare::buildSpectrum(QVBoxLayout* col)
{
  auto* spec = new QHBoxLayout;
  spec->addWidget(new QLabel("Spectrum of:", this));
  m_cbSpectrumChannel = new QComboBox(this);
  m_cbSpectrumChannel->setObjectName("CBSpectrumChannel");
  // Items go in by channel number, since RefreshSpectrum takes the current index as the channel.
  // The box is filled before connectControls, so the first item does not set off a Refresh.
  for (int i = 0; i < m_series.size(); ++i)
    m_cbSpectrumChannel->addItem(QString("%1 %2").arg(i).arg(m_series[i]->name()));
  spec->addWidget(m_cbSpectrumChannel, 1);
  col->addLayout(spec);
  m_spectrum = new SpectrumPlot(this);
  m_spectrum->setObjectName("Spectrum");
  col->addWidget(m_spectrum, 1);
  m_lPeaks = new QLabel(this);
  m_lPeaks->setObjectName("LPeaks");
  m_lPeaks->setTextFormat(Qt::PlainText);
  col->addWidget(m_lPeaks);
}

QWidget* ScopeCompare::buildParameters()
{
  auto* params = new QGroupBox("Parameter sets", this);
  // Kept as a member so that showParameters can put a new diff view below the label.
  m_paramBox = new QVBoxLayout(params);
  m_lParams = new QLabel(params);
  m_lParams->setObjectName("LParams");
  m_lParams->setTextFormat(Qt::PlainText);
  m_lParams->setWordWrap(true);
  m_paramBox->addWidget(m_lParams);
  return params;
}

void ScopeCompare::connectControls()
{
  connect(m_bLoadSecond, &QPushButton::clicked, this, [this] {
    // An empty path means that the user cancelled, and nothing changes.
    const QString path = m_dialogs.OpenFileName("Load recording 2...", m_lastDir, kRecordingFilter);
    if (!path.isEmpty())
      LoadSecond(path);
  });
  connect(m_bLoadFirst, &QPushButton::clicked, this, [this] {
    const QString path = m_dialogs.OpenFileName("Load recording 1...", m_lastDir, kRecordingFilter);
    if (path.isEmpty() || !m_loadFirst)
      return;
    // Remembered before loading, so the next file dialog opens there even when this file cannot be
    // read.
    m_lastDir = QFileInfo(path).absolutePath();
    m_loadFirst(path);
  });
  connect(m_seOffset, &QSpinBox::valueChanged, this, &ScopeCompare::offsetChanged);
  connect(m_cbCursors, &QCheckBox::toggled, this, &ScopeCompare::cursorsToggled);
  connect(m_bAlign, &QPushButton::clicked, this, &ScopeCompare::align);
  connect(m_cbSpectrumChannel, &QComboBox::currentIndexChanged, this, &ScopeCompare::Refresh);
  connect(&m_chart, &ScopePlot::cursorsMovedByUser, this, &ScopeCompare::Refresh);
  connect(&m_chart, &ScopePlot::overlayMovedByUser, this, [this](double offset) {
    // Without the blocker setValue would reach offsetChanged, which would hand the rounded offset
    // back to the chart in the middle of a drag. An offset of 4.6 with FirstX() 1 shows as 6 in
    // the box.
    const QSignalBlocker block(m_seOffset);
    m_seOffset->setValue(int(std::llround(offset)) + int(m_second ? m_second->store->FirstX() : 0));
    Refresh();
  });
  // A series that changes its look, name or visibility alters the rows of the readout and the
  // spectrum's colour.
  for (ScopeSeries* s : m_series)
    connect(s, &ScopeSeries::changed, this, &ScopeCompare::Refresh);
}

// This body runs before m_second is destroyed, so the chart lets go of the store while it still
// exists.
ScopeCompare::~ScopeCompare()
{
  m_chart.SetOverlay(nullptr, 0);
  m_chart.SetCursors(false, 0, 0);
}

// The factory and the two parameter sets may come in any order; each setter calls showParameters,
// which shows the differences once all three are there.
void ScopeCompare::SetParameterDiffView(DiffViewFactory factory)
{
  m_diffView = std::move(factory);
  showParameters();
}

void ScopeCompare::SetFirstParameterSet(const QByteArray& set)
{
  m_firstSet = set;
  showParameters();
}

// The file is read into a local Recording, so a failed load leaves m_second, the overlay and the
// offset box untouched.
bool ScopeCompare::LoadSecond(const QString& path)
{
  m_lastDir = QFileInfo(path).absolutePath();
  auto rec = std::make_unique<Recording>();
  QString why;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const bool ok = rec->Load(path, &why);
  // Restored before any message box opens, or the box would show the wait cursor.
  QApplication::restoreOverrideCursor();
  if (!ok) {
    m_dialogs.MsgBox("Error", why, MsgIcon::Error);
    return false;
  }
  // The assignment below frees the old recording, whose store the chart may still be drawing.
  m_chart.SetOverlay(nullptr, 0);
  m_second = std::move(rec);
  // Both start together: 2's first sample where 1's first is.
  const int start = int(m_first.Count() > 0 ? m_first.FirstX() : m_second->store->FirstX());
  {
    // Setting the same value again would send no signal, so the overlay is set directly below; the
    // blocker avoids doing it twice when the value does change.
    const QSignalBlocker block(m_seOffset);
    m_seOffset->setValue(start);
  }
  // The offset is the shift from the store's own positions: with start 2 and a store that begins
  // at 1 it is 1.
  m_chart.SetOverlay(m_second->store.get(), double(start - m_second->store->FirstX()));
  m_bAlign->setEnabled(m_cbCursors->isChecked());
  FirstChanged();
  if (!m_second->warning.isEmpty())
    m_dialogs.MsgBox("Warning", m_second->warning, MsgIcon::Warning);
  return true;
}

// Writes the lines for both recordings, which is why LoadSecond calls it too. A rate of 0 or less
// counts as unknown: recording 1 then shows none, recording 2 says that it has no receive times.
void ScopeCompare::FirstChanged()
{
  QString text = QString("1: the chart's recording, %1 samples").arg(m_first.Count());
  const double r1 = analysis::EffectiveRate(m_first, 0, m_first.Count());
  if (r1 > 0)
    text += QString(", %1 Hz").arg(r1, 0, 'f', 2);
  text += ".\n";
  if (m_second) {
    const SampleStore& s = *m_second->store;
    text += QString("2: %1 (%2), %3 samples")
                .arg(QFileInfo(m_second->path).fileName(),
                     m_second->kind == Recording::Kind::Session ? "session recording" : "CSV file")
                .arg(s.Count());
    const double r2 = analysis::EffectiveRate(s, 0, s.Count());
    text += r2 > 0 ? QString(", %1 Hz.").arg(r2, 0, 'f', 2) : QString(", no receive times.");
  } else {
    text += "2: none loaded.";
  }
  m_lSecond->setText(text);
  showParameters();
  Refresh();
}

// start is the chart position of recording 2's first sample: 50 with FirstX() 1 gives an offset of
// 49.
void ScopeCompare::offsetChanged(int start)
{
  if (!m_second)
    return;
  m_chart.SetOverlay(m_second->store.get(), double(start - m_second->store->FirstX()));
  Refresh();
}

void ScopeCompare::cursorsToggled(bool on)
{
  if (on) {
    // A third and two thirds into the view.
    const double lo = m_chart.BottomMin(), span = m_chart.BottomMax() - m_chart.BottomMin();
    // Rounded so that each cursor sits on a sample position: a view from 1 to 201 puts them at 68
    // and 134.
    m_chart.SetCursors(true, std::round(lo + span / 3), std::round(lo + span * 2 / 3));
  } else {
    // The positions are passed on unchanged; turning the cursors on again places them anew in the
    // view.
    m_chart.SetCursors(false, m_chart.CursorA(), m_chart.CursorB());
  }
  m_bAlign->setEnabled(on && m_second);
  Refresh();
}

void ScopeCompare::align()
{
  if (!m_second || !m_chart.CursorsOn())
    return;
  // With A at 100 and B at 130 recording 2 moves by -30, so a start of 2 becomes -28 and its point
  // from 130 lies at 100.
  const double moveBy = m_chart.CursorA() - m_chart.CursorB();
  // setValue sends valueChanged, so offsetChanged moves the overlay.
  m_seOffset->setValue(m_seOffset->value() + int(std::llround(moveBy)));
  // B goes to where its point went, so pressing the button again moves nothing. The Refresh inside
  // offsetChanged ran with B at its old place, hence the one below.
  m_chart.SetCursors(true, m_chart.CursorA(), m_chart.CursorA());
  Refresh();
}

// Time from cursor a to cursor b by the recording's own receive times, negative when b lies left
// of a. Samples received at 1200 and 1450 ms give "0.250 s".
QString ScopeCompare::deltaTime(const SampleStore& s, double a, double b, double offset) const
{
  const qint64 ja = indexAt(s, a, offset), jb = indexAt(s, b, offset);
  if (ja < 0 || jb < 0)
    return "outside";
  const qint64 ta = s.TimeMs(ja), tb = s.TimeMs(jb);
  // kNoTime is -1 and would pass for a time in the subtraction.
  if (ta == SampleStore::kNoTime || tb == SampleStore::kNoTime)
    return "no times";
  return QString("%1 s").arg(double(tb - ta) / 1000.0, 0, 'f', 3);
}

void ScopeCompare::Refresh()
{
  const bool on = m_chart.CursorsOn();
  const double a = m_chart.CursorA(), b = m_chart.CursorB();
  const double offset = m_chart.OverlayOffset();
  const SampleStore* second = m_second ? m_second->store.get() : nullptr;
  m_tReadout->clear();
  if (on) {
    QString t = QString("A %1, B %2: Δ %3 samples; 1: %4")
                    .arg(qint64(a))
                    .arg(qint64(b))
                    .arg(qint64(b - a))
                    .arg(deltaTime(m_first, a, b, 0));
    if (second)
      t += "; 2: " + deltaTime(*second, a, b, offset);
    m_lDeltaT->setText("Δt " + t);
    // The indexes hold for each channel, so they are worked out once; -1 marks a cursor outside
    // the recording or a missing recording 2.
    const qint64 a1 = indexAt(m_first, a, 0), b1 = indexAt(m_first, b, 0);
    const qint64 a2 = second ? indexAt(*second, a, offset) : -1,
                 b2 = second ? indexAt(*second, b, offset) : -1;
    // i is both the place in the series list and the channel number in the stores.
    for (int i = 0; i < m_series.size(); ++i) {
      if (!m_series[i]->isVisible())
        continue;
      QStringList cells{m_series[i]->name(), valueAt(m_first, i, a1), valueAt(m_first, i, b1),
                        delta(m_first, i, a1, b1)};
      if (second)
        cells << valueAt(*second, i, a2) << valueAt(*second, i, b2) << delta(*second, i, a2, b2);
      auto* item = new QTreeWidgetItem(m_tReadout, cells);
      // The series' colour as a swatch: as text colour white or yellow
      // would vanish on a light list.
      QPixmap swatch(12, 12);
      swatch.fill(m_series[i]->color());
      QPainter frame(&swatch);
      frame.setPen(Qt::gray);
      // A one-pixel outline reaches one pixel beyond the given width and height, so 11 frames the
      // whole 12-pixel swatch.
      frame.drawRect(0, 0, 11, 11);
      item->setIcon(0, QIcon(swatch));
    }
  } else {
    m_lDeltaT->setText("Cursors off: tick \"Cursors A/B\" to measure between two points.");
  }
  // Starts the wait over if it is already running.
  m_spectrumTimer->start();
}

// Reads the cursors, offset and channel when the timer fires, not when Refresh was called, so it
// works with the latest state.
void ScopeCompare::RefreshSpectrum()
{
  const bool on = m_chart.CursorsOn();
  const double a = m_chart.CursorA(), b = m_chart.CursorB();
  const double offset = m_chart.OverlayOffset();
  const SampleStore* second = m_second ? m_second->store.get() : nullptr;

  // The spectrum: over the cursors' span when they are on, else each whole.
  const int ch = std::max(0, m_cbSpectrumChannel->currentIndex());
  // The rate is taken over the same samples as the spectrum, since it can differ from that of the
  // whole recording.
  const auto spectrumOf = [&](const SampleStore& s, double off) {
    auto [first, end] = on ? spanOf(s, a, b, off) : std::pair<qint64, qint64>{0, s.Count()};
    return analysis::ChannelSpectrum(s, ch, first, end, analysis::EffectiveRate(s, first, end));
  };
  const analysis::Spectrum s1 = spectrumOf(m_first, 0);
  const analysis::Spectrum s2 = second ? spectrumOf(*second, offset) : analysis::Spectrum{};
  const QColor colour = ch < m_series.size() ? m_series[ch]->color() : QColor(Qt::white);
  m_spectrum->SetSpectra(s1, s2, colour, ScopePlot::OverlayColour(colour));
  // Frequencies are in Hz when the sample rate is known, else per sample, with more decimals
  // because those numbers are small.
  const auto peaks = [](const analysis::Spectrum& s) {
    QStringList parts;
    for (const analysis::Peak& p : analysis::DominantFrequencies(s))
      parts << (s.rateHz > 0 ? QString("%1 Hz").arg(p.frequency, 0, 'f', 2)
                             : QString("%1/sample").arg(p.frequency, 0, 'f', 4));
    return parts.isEmpty() ? QString("-") : parts.join(", ");
  };
  QString text = "Dominant: 1: " + peaks(s1);
  if (second)
    text += "   2: " + peaks(s2);
  m_lPeaks->setText(text);
}

void ScopeCompare::showParameters()
{
  // Deleting the widget also takes it out of the layout. The pointer is cleared at once because
  // the early return below would otherwise leave it for the next call to delete again.
  delete m_paramDiff;
  m_paramDiff = nullptr;
  const QByteArray second = m_second ? m_second->parameterSet : QByteArray();
  if (m_firstSet.isEmpty() || second.isEmpty()) {
    m_lParams->setText(
        "The parameter differences show when both recordings are session recordings in which a "
        "parameter set was read.");
    m_lParams->show();
    return;
  }
  m_lParams->hide();
  if (m_diffView) {
    // The factory has to return a widget, as the result is used unchecked. Adding it to the layout
    // moves it from this dialog into the group box.
    m_paramDiff = m_diffView(m_firstSet, second, this);
    m_paramDiff->setObjectName("ParamDiff");
    m_paramBox->addWidget(m_paramDiff);
  }
}
