// The debug window's comparison of two recordings, against the simulator
#include "common/Files.h"
// over a real pty: a second recording over the chart, the A/B cursors, the
// spectra and the parameter differences of two sessions.
#include "app/Program.h"
#include "common/Controls.h"
#include "common/LinkFixture.h"
#include "debug/ScopeCompare.h"
#include "debug/ScopePanel.h"
#include "debug/SpectrumPlot.h"
#include "debug/TFDebug.h"
#include "link/FrameCodec.h"
#include "link/SessionFile.h"
#include "params/ParamDiffDialog.h"
#include "sim/SimBoardSet.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <numbers>

namespace {

// Channel 0 a sine of 0.5 Hz and amplitude 400, channel 1 a ramp, sampled
// every 100 ms, in the chart's CSV format with the receive times.
QByteArray sineCsv(int samples)
{
  QByteArray out = "\"Index\";\"Sine\";\"Ramp\";\"Time [ms]\"\r\n";
  for (int j = 0; j < samples; ++j) {
    const int v = int(std::lround(400 * std::sin(2 * std::numbers::pi * 0.5 * j / 10.0)));
    out += QByteArray::number(j) + ";" + QByteArray::number(v) + ";" + QByteArray::number(j) + ";" +
           QByteArray::number(j * 100) + "\r\n";
  }
  return out;
}

// A session in which the flight controller sent parameter set 2 with byte
// 17 (Stick P) as given, and 40 debug values.
void writeSession(const QString& path, uint8_t stickP)
{
  session::Writer w;
  ASSERT_TRUE(w.open(path));
  const qint64 base = session::ClockUs();
  uint8_t set[95] = {};
  set[0] = 2;
  set[1] = 75;
  set[17] = stickP;
  std::memcpy(set + 83, "Tuned", 5);
  QByteArray q = frame::Encode('Q', BoardAddr::Pilotra, set, 95);
  q[1] = 'b';
  ASSERT_TRUE(w.append(session::Kind::Received, q, base + 1000));
  for (int j = 0; j < 40; ++j) {
    uint8_t d[66] = {};
    d[2] = uint8_t(j);
    ASSERT_TRUE(w.append(session::Kind::Received, frame::Encode('D', BoardAddr::Pilotra, d, 66),
                         base + 5000 + qint64(j) * 100000));
  }
  w.close();
}

// Pixels of the chart in exactly this colour.
int pixelsOf(QWidget* w, const QColor& c)
{
  const QImage img = w->grab().toImage();
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      n += img.pixelColor(x, y) == c;
  return n;
}

struct CompareOnSim : LinkFixture
{
  QTemporaryDir dir;
  std::unique_ptr<SimBoardSet> sim;
  std::unique_ptr<Program> program;
  ScopePanel* scope = nullptr;

  void SetUp() override
  {
    LinkFixture::SetUp();
    sim = std::make_unique<SimBoardSet>();
    ASSERT_TRUE(sim->start()) << sim->errorText().toStdString();
    program = std::make_unique<Program>(link, dialogs, CommandLine{});
    scope = &program->FDebug().scope();
    ASSERT_TRUE(openPort(sim->devicePath()));
  }
  void TearDown() override
  {
    if (program)
      program->FDebug().pollTimer()->stop();
    program.reset();
    LinkFixture::TearDown();
  }

  // The debug window records the simulator's values until the chart holds n.
  void recordLive(int n)
  {
    program->FDebug().show();
    QTest::mouseClick(scope->placed().BStart, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return scope->Store().Count() >= n; }, 20000));
    QTest::mouseClick(scope->placed().BStop, Qt::LeftButton);
  }

  // A control of the window by its object name; a missing one fails the test.
  template <class T> static T* control(ScopeCompare* c, const char* name)
  {
    T* found = c->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  ScopeCompare* openCompare()
  {
    QTest::mouseClick(scope->placed().BCompare, Qt::LeftButton);
    EXPECT_NE(scope->Compare(), nullptr);
    EXPECT_TRUE(scope->Compare()->isVisible());
    return scope->Compare();
  }

  QTreeWidgetItem* readoutRow(ScopeCompare* c, const QString& name)
  {
    auto* readout = Control<QTreeWidget>(c, "TReadout");
    for (int i = 0; readout && i < readout->topLevelItemCount(); ++i)
      if (readout->topLevelItem(i)->text(0) == name)
        return readout->topLevelItem(i);
    return nullptr;
  }
};

TEST_F(CompareOnSim, ASecondRecordingLiesOverTheLiveOneWithCursorsAndSpectra)
{
  recordLive(40);
  const SampleStore& live = scope->Store();
  ASSERT_EQ(live.TimedCount(), live.Count()) << "every live sample has its receive time";
  const QString two = dir.filePath("after.csv");
  writeFile(two, sineCsv(200));

  ScopeCompare* c = openCompare();
  dialogs.fileAnswers << two;
  QTest::mouseClick(Control<QPushButton>(c, "BLoadSecond"), Qt::LeftButton);
  ASSERT_NE(c->Second(), nullptr);
  const SampleStore& second = *c->Second()->store;
  EXPECT_EQ(scope->placed().Chart1->Overlay(), &second);
  // Both start together: 2's first sample at the chart's first position.
  EXPECT_EQ(Control<QSpinBox>(c, "SEOffset")->value(), live.FirstX());
  EXPECT_EQ(scope->placed().Chart1->OverlayOffset(), double(live.FirstX() - second.FirstX()));
  EXPECT_TRUE(
      Control<QLabel>(c, "LSecond")->text().contains("2: after.csv (CSV file), 200 samples, 10.00 Hz."))
      << Control<QLabel>(c, "LSecond")->text().toStdString();

  // Drawn in the lighter shade of the channel's colour, under the live lines.
  scope->placed().Chart1->ShowWholeRecording();
  const QColor shade = ScopePlot::OverlayColour(scope->series()[0]->color());
  EXPECT_GT(pixelsOf(scope->placed().Chart1, shade), 20);
  scope->placed().Chart1->SetOverlay(nullptr, 0);
  EXPECT_EQ(pixelsOf(scope->placed().Chart1, shade), 0) << "the shade is the overlay's alone";
  scope->placed().Chart1->SetOverlay(&second,
                                     double(Control<QSpinBox>(c, "SEOffset")->value() - second.FirstX()));

  // Cursors: on, then A dragged to position 10 and B to 30.
  QTest::mouseClick(Control<QCheckBox>(c, "CBCursors"), Qt::LeftButton);
  ASSERT_TRUE(scope->placed().Chart1->CursorsOn());
  scope->placed().Chart1->SetBottomAxis(1, 60);
  const PlotMapping map = scope->placed().Chart1->Mapping();
  const int y = map.plot.center().y();
  for (const auto& [from, to] : {std::pair{scope->placed().Chart1->CursorA(), 10.0},
                                 std::pair{scope->placed().Chart1->CursorB(), 30.0}}) {
    QTest::mousePress(scope->placed().Chart1, Qt::LeftButton, {}, QPoint(map.Column(from), y));
    QTest::mouseMove(scope->placed().Chart1, QPoint(map.Column(to), y));
    QTest::mouseRelease(scope->placed().Chart1, Qt::LeftButton, {}, QPoint(map.Column(to), y));
  }
  EXPECT_EQ(scope->placed().Chart1->CursorA(), 10);
  EXPECT_EQ(scope->placed().Chart1->CursorB(), 30);
  // Δt of recording 2: 20 samples of 100 ms; of 1: its own receive times.
  const qint64 la = 10 - live.FirstX(), lb = 30 - live.FirstX();
  const QString liveDt = QString("%1 s").arg(double(live.TimeMs(lb) - live.TimeMs(la)) / 1000.0, 0, 'f', 3);
  EXPECT_TRUE(Control<QLabel>(c, "LDeltaT")->text().contains("Δ 20 samples; 1: " + liveDt + "; 2: 2.000 s"))
      << Control<QLabel>(c, "LDeltaT")->text().toStdString();
  // The readout: both recordings' values at A and B and their differences.
  QTreeWidgetItem* row = readoutRow(c, scope->series()[1]->name());
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->text(1), QString::number(live.Value(la, 1)));
  EXPECT_EQ(row->text(2), QString::number(live.Value(lb, 1)));
  // Channel 1 of recording 2 is its ramp: the value is the sample's index.
  const qint64 off = qint64(scope->placed().Chart1->OverlayOffset());
  EXPECT_EQ(row->text(4), QString::number(10 - off - second.FirstX()));
  EXPECT_EQ(row->text(6), "+20");

  // The pictures in docs/ (scripts/screenshots.sh): the chart with both
  // recordings and the cursors, and the comparison window.
  if (const QString shots = qEnvironmentVariable("VL_SCREENSHOT_DIR"); !shots.isEmpty()) {
    Control<QComboBox>(c, "CBSpectrumChannel")->setCurrentIndex(1);
    c->resize(c->sizeHint().width() + 120, 720);
    c->RefreshSpectrum();
    QApplication::processEvents();
    program->FDebug().grab().save(shots + "/compare-chart.png");
    c->grab().save(shots + "/compare-window.png");
  }

  // The spectrum of channel 0 over the whole of each: the sine's 0.5 Hz.
  QTest::mouseClick(Control<QCheckBox>(c, "CBCursors"), Qt::LeftButton);
  Control<QComboBox>(c, "CBSpectrumChannel")->setCurrentIndex(0);
  // The spectrum follows a moment after the change.
  EXPECT_TRUE(waitFor([&] { return Control<QLabel>(c, "LPeaks")->text().contains("2: 0.50 Hz"); }, 3000))
      << Control<QLabel>(c, "LPeaks")->text().toStdString();

  // Aligned at a picked point: 2's point under B moves under A.
  QTest::mouseClick(Control<QCheckBox>(c, "CBCursors"), Qt::LeftButton);
  scope->placed().Chart1->SetCursors(true, 12, 32);
  const int before = Control<QSpinBox>(c, "SEOffset")->value();
  QTest::mouseClick(Control<QPushButton>(c, "BAlign"), Qt::LeftButton);
  EXPECT_EQ(Control<QSpinBox>(c, "SEOffset")->value(), before - 20);
  EXPECT_EQ(scope->placed().Chart1->OverlayOffset(), double(before - 20 - second.FirstX()));
  EXPECT_EQ(scope->placed().Chart1->CursorB(), 12);

  // Shift and drag moves recording 2 by whole positions.
  const PlotMapping m2 = scope->placed().Chart1->Mapping();
  const int start = Control<QSpinBox>(c, "SEOffset")->value();
  QTest::mousePress(scope->placed().Chart1, Qt::LeftButton, Qt::ShiftModifier, QPoint(m2.Column(20), y));
  QTest::mouseMove(scope->placed().Chart1, QPoint(m2.Column(25), y));
  QTest::mouseRelease(scope->placed().Chart1, Qt::LeftButton, Qt::ShiftModifier, QPoint(m2.Column(25), y));
  EXPECT_EQ(Control<QSpinBox>(c, "SEOffset")->value(), start + 5);
  EXPECT_EQ(scope->placed().Chart1->BottomMin(), 1) << "the view did not move";
}

TEST_F(CompareOnSim, AFileThatIsNoRecordingIsRefusedAndTheOverlayStays)
{
  recordLive(3);
  ScopeCompare* c = openCompare();
  const QString two = dir.filePath("two.csv");
  writeFile(two, sineCsv(50));
  dialogs.fileAnswers << two;
  QTest::mouseClick(Control<QPushButton>(c, "BLoadSecond"), Qt::LeftButton);
  const SampleStore* overlay = scope->placed().Chart1->Overlay();
  ASSERT_NE(overlay, nullptr);
  writeFile(dir.filePath("notes.txt"), "no recording\r\n");
  dialogs.shown.clear();
  dialogs.fileAnswers << dir.filePath("notes.txt");
  QTest::mouseClick(Control<QPushButton>(c, "BLoadSecond"), Qt::LeftButton);
  ASSERT_EQ(dialogs.shown.size(), 1);
  EXPECT_EQ(dialogs.shown[0].caption, "Error");
  EXPECT_TRUE(dialogs.shown[0].text.contains("notes.txt")) << dialogs.shown[0].text.toStdString();
  EXPECT_EQ(scope->placed().Chart1->Overlay(), overlay);
  EXPECT_TRUE(Control<QLabel>(c, "LSecond")->text().contains("two.csv"))
      << Control<QLabel>(c, "LSecond")->text().toStdString();
}

TEST_F(CompareOnSim, TwoSessionsThatReadAParameterSetShowTheirDifferences)
{
  program->FDebug().show();
  ScopeCompare* c = openCompare();
  const QString one = dir.filePath("before.vlsession"), two = dir.filePath("after.vlsession");
  writeSession(one, 5);
  writeSession(two, 7);
  EXPECT_EQ(c->findChild<QWidget*>("ParamDiff"), nullptr);
  EXPECT_TRUE(Control<QLabel>(c, "LParams")->isVisibleTo(c));
  dialogs.fileAnswers << one << two;
  QTest::mouseClick(Control<QPushButton>(c, "BLoadFirst"), Qt::LeftButton);
  ASSERT_EQ(scope->Store().Count(), 40) << "the session's values are the chart's recording 1";
  EXPECT_EQ(c->findChild<QWidget*>("ParamDiff"), nullptr) << "only one set so far";
  QTest::mouseClick(Control<QPushButton>(c, "BLoadSecond"), Qt::LeftButton);
  ASSERT_NE(c->findChild<QWidget*>("ParamDiff"), nullptr);
  auto* view = qobject_cast<ParamDiffView*>(c->findChild<QWidget*>("ParamDiff"));
  ASSERT_NE(view, nullptr);
  const auto* table = view->findChild<QTreeWidget*>("DiffTable");
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->topLevelItemCount(), 1);
  const QTreeWidgetItem* item = table->topLevelItem(0);
  QStringList cells;
  for (int i = 0; i < item->columnCount(); ++i)
    cells << item->text(i);
  EXPECT_TRUE(cells.contains("CBStick_P")) << cells.join('|').toStdString();
  EXPECT_TRUE(cells.contains("5") && cells.contains("7")) << cells.join('|').toStdString();
  EXPECT_FALSE(Control<QLabel>(c, "LParams")->isVisibleTo(c));
}

} // namespace
