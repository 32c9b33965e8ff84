// The scope chart at recording lengths up to a million samples of 32
// channels. Each benchmark runs once and reports ratios measured in that one
// run, never bare times: the machines are shared and noisy.
//
//   Ratios taken in paired rounds are the median of five, with their
//   spread as _lowest and _highest.
//
//   redraw          render time of the chart at 1920 x 1080 with 1,000,000
//                   samples recorded / with 1,000 (goal <= 2.0), for the
//                   recording view (the last 1000 positions) and for the
//                   whole recording on screen (also 1,000,000 / 100,000: once
//                   there are more samples than pixel columns the cost stays
//                   put); and Qt Charts fed the same
//                   reduced points / our own painter
//   memory          resident memory growth per recorded sample / 64 bytes
//                   (goal <= 1.3), for the store and for QLineSeries
//   ten_million     the whole recording, a zoom and a scroll at 10,000,000
//                   samples, each / one display frame at 60 Hz (goal <= 1),
//                   and resident bytes per sample (goal about 74: 70 and
//                   the receive time)
//   csv_export      CSV export throughput / fwrite of the same bytes, at
//                   1,000,000 samples (goal >= 0.33)
//   reply           main-thread time per 'D' reply while recording with
//                   1,000,000 samples recorded / with one minute at 10 ms
//                   (6,000), the median of three neighbouring pairs taken
//                   in both orders (goal <= 1.2)
#include "app/CommandLine.h"
#include "app/Program.h"
#include "app/TFMain.h"
#include "core/Dialogs.h"
#include "core/Waiter.h"
#include "debug/ColumnReducer.h"
#include "debug/CsvFile.h"
#include "debug/SampleStore.h"
#include "debug/ScopePanel.h"
#include "debug/ScopePlot.h"
#include "debug/TFDebug.h"
#include "link/ComLink.h"
#include "link/FrameCodec.h"
#include "link/ReceiveDispatcher.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLineSeries>
#include <QPainter>
#include <QRandomGenerator>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QValueAxis>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kW = 1920, kH = 1080;

double residentBytes()
{
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
      resident = 0;
    std::fclose(f);
  }
  return double(resident) * double(sysconf(_SC_PAGESIZE));
}

// A random walk per channel, as flight data looks.
void record(SampleStore& s, qint64 n, quint32 seed = 1)
{
  QRandomGenerator rng(seed);
  int16_t v[32] = {};
  int w[32] = {};
  for (qint64 j = 0; j < n; ++j) {
    for (int c = 0; c < 32; ++c) {
      w[c] = std::clamp(w[c] + int(rng.bounded(41)) - 20, -30000, 30000);
      v[c] = int16_t(w[c]);
    }
    s.Append(v);
  }
}

QList<ScopeSeries*> makeSeries(QObject* owner)
{
  QList<ScopeSeries*> series;
  for (int i = 0; i < 32; ++i) {
    auto* s = new ScopeSeries(owner);
    s->setName(QString("Channel %1").arg(i));
    s->setColor(QColor::fromHsv((i * 37) % 360, 255, 255));
    series << s;
  }
  return series;
}

// Milliseconds per render of the plot, over reps renders.
double renderMs(ScopePlot& plot, int reps)
{
  QImage img(kW, kH, QImage::Format_RGB32);
  plot.render(&img); // warm up
  QElapsedTimer t;
  t.start();
  for (int i = 0; i < reps; ++i)
    plot.render(&img);
  return double(t.nsecsElapsed()) / 1e6 / reps;
}

// The median of a round's figures and their spread, as counters name,
// name_lowest and name_highest.
void spread(benchmark::State& state, const std::string& name, std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  state.counters[name] = v[v.size() / 2];
  state.counters[name + "_lowest"] = v.front();
  state.counters[name + "_highest"] = v.back();
}

constexpr int kRounds = 5; // paired rounds of each ratio

// First, while the allocator has nothing freed to hand out again.
void BM_Memory(benchmark::State& state)
{
  double store = 0, qt = 0;
  constexpr qint64 kSamples = 1000000;
  constexpr qint64 kQtSamples = 200000; // 6.4 million points are plenty for the figure
  for (auto _ : state) {
    {
      const double before = residentBytes();
      SampleStore s;
      s.Clear(2);
      record(s, kSamples);
      store = (residentBytes() - before) / (double(kSamples) * 64.0);
    }
    {
      const double before = residentBytes();
      QList<QLineSeries*> lines;
      for (int i = 0; i < 32; ++i)
        lines << new QLineSeries;
      QRandomGenerator rng(1);
      int w = 0;
      for (qint64 j = 0; j < kQtSamples; ++j) {
        for (int i = 0; i < 32; ++i) {
          w = std::clamp(w + int(rng.bounded(41)) - 20, -30000, 30000);
          lines[i]->append(double(j), double(w));
        }
      }
      qt = (residentBytes() - before) / (double(kQtSamples) * 64.0);
      qDeleteAll(lines);
    }
  }
  state.counters["store_per_sample_over_64B"] = store;
  state.counters["qlineseries_per_sample_over_64B"] = qt;
}
BENCHMARK(BM_Memory)->Iterations(1)->Unit(benchmark::kMillisecond);

// The redraw benchmark's figures; the ratios of every round for their spread.
struct RedrawFigures
{
  std::vector<double> recRatio, allRatio, middleRatio, allLargeMs;
  double recLarge = 0; // the last round's
  double reduceMs = 0, points = 0, qtCharts = 0;
};

// Rounds of both lengths side by side: each ratio is taken within its
// round, so a busy moment of the machine weighs on both of its sides.
void redrawRounds(const SampleStore& small, const SampleStore& large, ScopePlot& plotSmall,
                  ScopePlot& plotMiddle, ScopePlot& plotLarge, RedrawFigures& f)
{
  for (int round = 0; round < kRounds; ++round) {
    // While recording: the last 1000 positions.
    plotSmall.SetBottomAxis(small.LastX() - 1000, small.LastX());
    plotLarge.SetBottomAxis(large.LastX() - 1000, large.LastX());
    const double recSmall = renderMs(plotSmall, 20);
    f.recLarge = renderMs(plotLarge, 20);
    // The whole recording on screen.
    plotSmall.SetBottomAxis(small.FirstX(), small.LastX());
    plotLarge.SetBottomAxis(large.FirstX(), large.LastX());
    const double allSmall = renderMs(plotSmall, 20);
    const double allLarge = renderMs(plotLarge, 10);
    const double allMiddle = renderMs(plotMiddle, 10);
    f.recRatio.push_back(f.recLarge / recSmall);
    f.allRatio.push_back(allLarge / allSmall);
    f.middleRatio.push_back(allLarge / allMiddle);
    f.allLargeMs.push_back(allLarge);
  }
}

// The reduction alone for the whole recording: its time and the points it gives.
void reduceWhole(const SampleStore& large, const PlotMapping& m, RedrawFigures& f)
{
  QElapsedTimer t;
  t.start();
  qsizetype pts = 0;
  QList<QPoint> lines[32];
  for (int r = 0; r < 10; ++r) {
    ColumnReducer::Polylines(large, 0xFFFFFFFFu, m, lines);
    for (const auto& l : lines)
      pts += l.size();
  }
  f.reduceMs = double(t.nsecsElapsed()) / 1e6 / 10;
  f.points = double(pts) / 10;
}

// 32 line series on the chart's two axes.
QList<QLineSeries*> chartLines(QChart& chart, QValueAxis* ax, QValueAxis* ay)
{
  chart.addAxis(ax, Qt::AlignBottom);
  chart.addAxis(ay, Qt::AlignRight);
  QList<QLineSeries*> lines;
  for (int i = 0; i < 32; ++i) {
    auto* l = new QLineSeries;
    chart.addSeries(l);
    l->attachAxis(ax);
    l->attachAxis(ay);
    lines << l;
  }
  return lines;
}

// Every channel's reduced points, from pixels back to data units.
void feedReduced(const QList<QLineSeries*>& lines, const SampleStore& large, const PlotMapping& map)
{
  for (int i = 0; i < 32; ++i) {
    const QList<QPoint> px = ColumnReducer::Polyline(large, i, map);
    QList<QPointF> pts;
    pts.reserve(px.size());
    const double sx = (map.xMax - map.xMin) / (map.plot.width() - 1);
    const double sy = (map.yTop - map.yBottom) / (map.plot.height() - 1);
    for (const QPoint& p : px)
      pts.append(
          QPointF(map.xMin + (p.x() - map.plot.left()) * sx, map.yTop - (p.y() - map.plot.top()) * sy));
    lines[i]->replace(pts);
  }
}

// Milliseconds per render of Qt Charts given the same reduced points of the
// whole recording, in data units.
double qtChartsMs(const SampleStore& large, const PlotMapping& map)
{
  auto* chartp = new QChart; // the view owns it
  QChart& chart = *chartp;
  chart.legend()->hide();
  auto* ax = new QValueAxis;
  auto* ay = new QValueAxis;
  const QList<QLineSeries*> lines = chartLines(chart, ax, ay);
  QChartView view(chartp);
  view.resize(kW, kH);
  ax->setRange(map.xMin, map.xMax);
  ay->setRange(-30000, 30000);
  QImage img(kW, kH, QImage::Format_RGB32);
  const int reps = 5;
  QElapsedTimer t;
  for (int r = 0; r <= reps; ++r) {
    if (r == 1)
      t.start(); // the first round warms up
    feedReduced(lines, large, map);
    QPainter painter(&img);
    view.render(&painter);
  }
  return double(t.nsecsElapsed()) / 1e6 / reps;
}

void reportRedraw(benchmark::State& state, RedrawFigures& f)
{
  // The recording view draws the last 1000 positions whatever the length:
  // 1 is expected, more would say the store is searched, not indexed.
  spread(state, "recording_view_1M_over_1k", f.recRatio);
  spread(state, "whole_view_1M_over_1k", f.allRatio);
  spread(state, "whole_view_1M_over_100k", f.middleRatio);
  std::sort(f.allLargeMs.begin(), f.allLargeMs.end());
  const double allLarge = f.allLargeMs[f.allLargeMs.size() / 2];
  state.counters["qtcharts_reduced_over_own_1M"] = f.qtCharts / allLarge;
  state.counters["ms_own_whole_1M"] = allLarge;
  state.counters["ms_own_recording_1M"] = f.recLarge;
  state.counters["ms_reduce_whole_1M"] = f.reduceMs;
  state.counters["points_whole_1M"] = f.points;
  state.counters["ms_qtcharts_reduced_whole_1M"] = f.qtCharts;
}

void BM_Redraw(benchmark::State& state)
{
  QObject owner;
  const QList<ScopeSeries*> series = makeSeries(&owner);
  SampleStore small, middle, large;
  small.Clear(2);
  middle.Clear(2);
  large.Clear(2);
  record(small, 1000);
  record(middle, 100000);
  record(large, 1000000);
  ScopePlot plotMiddle(middle, series);
  plotMiddle.resize(kW, kH);
  plotMiddle.SetBottomAxis(middle.FirstX(), middle.LastX());
  ScopePlot plotSmall(small, series), plotLarge(large, series);
  plotSmall.resize(kW, kH);
  plotLarge.resize(kW, kH);
  RedrawFigures f;
  for (auto _ : state) {
    redrawRounds(small, large, plotSmall, plotMiddle, plotLarge, f);
    reduceWhole(large, plotLarge.Mapping(), f);
    f.qtCharts = qtChartsMs(large, plotLarge.Mapping());
  }
  reportRedraw(state, f);
}
BENCHMARK(BM_Redraw)->Iterations(1)->Unit(benchmark::kMillisecond);

// A day at 10 ms: ten million samples. The whole recording on screen, a zoom
// to its middle half and a scroll by a tenth, each against one display frame
// at 60 Hz (goal <= 1: the view follows the hand within a frame), and the
// resident memory per sample.
void BM_TenMillion(benchmark::State& state)
{
  QObject owner;
  const QList<ScopeSeries*> series = makeSeries(&owner);
  constexpr qint64 kSamples = 10000000;
  constexpr double kFrameMs = 1000.0 / 60.0;
  const double before = residentBytes();
  SampleStore store;
  store.Clear(2);
  record(store, kSamples);
  const double perSample = (residentBytes() - before) / double(kSamples);
  ScopePlot plot(store, series);
  plot.resize(kW, kH);
  double reduce = 0;
  std::vector<double> whole, zoom, scroll;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      const double first = store.FirstX(), last = store.LastX(), span = last - first;
      plot.SetBottomAxis(first, last);
      whole.push_back(renderMs(plot, 5) / kFrameMs);
      {
        const PlotMapping m = plot.Mapping();
        QList<QPoint> lines[32];
        QElapsedTimer t;
        t.start();
        for (int r = 0; r < 5; ++r)
          ColumnReducer::Polylines(store, 0xFFFFFFFFu, m, lines);
        reduce = double(t.nsecsElapsed()) / 1e6 / 5;
      }
      plot.SetBottomAxis(first + span / 4, last - span / 4);
      zoom.push_back(renderMs(plot, 5) / kFrameMs);
      // A scroll draws a new range each time, as a dragged scroll bar does.
      QImage img(kW, kH, QImage::Format_RGB32);
      QElapsedTimer t;
      t.start();
      constexpr int kSteps = 10;
      for (int i = 1; i <= kSteps; ++i) {
        const double from = first + span / 4 + i * span / 40;
        plot.SetBottomAxis(from, from + span / 2);
        plot.render(&img);
      }
      scroll.push_back(double(t.nsecsElapsed()) / 1e6 / kSteps / kFrameMs);
    }
  }
  spread(state, "whole_10M_over_frame", whole);
  spread(state, "zoom_10M_over_frame", zoom);
  spread(state, "scroll_10M_over_frame", scroll);
  state.counters["bytes_per_sample_10M"] = perSample;
  state.counters["ms_whole_10M"] = state.counters["whole_10M_over_frame"] * kFrameMs;
  state.counters["ms_reduce_whole_10M"] = reduce;
}
BENCHMARK(BM_TenMillion)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CsvExport(benchmark::State& state)
{
  QTemporaryDir dir;
  SampleStore s;
  s.Clear(2);
  record(s, 1000000);
  QStringList titles;
  for (int i = 0; i < 32; ++i)
    titles << QString("Channel %1").arg(i);
  double exportMs = 0, fwriteMs = 0, fwriteCachedMs = 0, formatMs = 0, mb = 0;
  for (auto _ : state) {
    const QString path = dir.filePath("export.csv");
    QElapsedTimer t;
    t.start();
    const csv::WriteResult r = csv::Export(path, s, titles, SampleStore::kAllValid);
    exportMs = double(t.nsecsElapsed()) / 1e6;
    if (!r.ok)
      state.SkipWithError(r.error.toStdString().c_str());
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    const QByteArray bytes = f.readAll();
    mb = bytes.size() / 1e6;
    // The same bytes with plain fwrite, to the same folder, through to the
    // disk as the export's commit does.
    const QByteArray other = dir.filePath("fwrite.csv").toLocal8Bit();
    t.start();
    FILE* out = std::fopen(other.constData(), "wb");
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
    std::fflush(out);
    fsync(fileno(out));
    std::fclose(out);
    fwriteMs = double(t.nsecsElapsed()) / 1e6;
    // And without waiting for the disk: the formatting's whole cost shows.
    t.start();
    out = std::fopen(other.constData(), "wb");
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
    std::fclose(out);
    fwriteCachedMs = double(t.nsecsElapsed()) / 1e6;
    // The export's own work: the lines made in memory.
    t.start();
    QByteArray made = csv::HeaderLine(titles, SampleStore::kAllValid);
    made.reserve(bytes.size() + 1024);
    for (qint64 j = 0; j < s.Count(); ++j)
      csv::AppendLine(made, j, s.Row(j), s.ValidMask(j), SampleStore::kAllValid);
    formatMs = double(t.nsecsElapsed()) / 1e6;
    benchmark::DoNotOptimize(made.data());
  }
  state.counters["export_over_fwrite_throughput"] = fwriteMs / exportMs;
  state.counters["export_over_fwrite_unsynced"] = fwriteCachedMs / exportMs;
  state.counters["formatting_over_fwrite_unsynced"] = fwriteCachedMs / formatMs;
  state.counters["MB_written"] = mb;
}
BENCHMARK(BM_CsvExport)->Iterations(1)->Unit(benchmark::kMillisecond);

// 'D' replies of a random walk per channel into the program, as the board
// sends them while the debug window polls.
class ReplyFeed
{
public:
  ReplyFeed(Program& program, ScopePanel& scope) : m_program(program), m_scope(scope) {}

  // Microseconds per reply over n replies: dispatch, values, sample, and
  // with paint a repaint of the chart (in the program a repaint comes at
  // most once per screen frame; here every reply).
  double replies(int n, bool paint)
  {
    QElapsedTimer t;
    qint64 ns = 0;
    for (int i = 0; i < n; ++i) {
      const QByteArray pk = packet();
      t.start();
      m_program.dispatcher().Dispatch(pk);
      if (paint) {
        m_scope.placed().Chart1->repaint();
        QApplication::processEvents();
      }
      ns += t.nsecsElapsed();
    }
    return double(ns) / n / 1000.0;
  }

private:
  QByteArray packet()
  {
    QByteArray p(66, '\0');
    for (int c = 0; c < 32; ++c) {
      m_w[c] = std::clamp(m_w[c] + int(m_rng.bounded(41)) - 20, -30000, 30000);
      p[2 + 2 * c] = char(m_w[c] & 0xFF);
      p[3 + 2 * c] = char((m_w[c] >> 8) & 0xFF);
    }
    const QByteArray f = frame::Encode('D', BoardAddr(1), p);
    return f.mid(1, f.size() - 2);
  }

  Program& m_program;
  ScopePanel& m_scope;
  QRandomGenerator m_rng{3};
  int m_w[32] = {};
};

// The ratio between neighbouring measurements, both orders counted: the
// median of three, with their spread.
void reportReplies(benchmark::State& state, const std::vector<double>& minutes,
                   const std::vector<double>& millions)
{
  std::vector<double> ratios = {millions[0] / minutes[0], millions[0] / minutes[1], millions[1] / minutes[1]};
  std::sort(ratios.begin(), ratios.end());
  state.counters["reply_1M_over_1min"] = ratios[1];
  state.counters["reply_1M_over_1min_lowest"] = ratios.front();
  state.counters["reply_1M_over_1min_highest"] = ratios.back();
  state.counters["us_per_reply_1M"] = (millions[0] + millions[1]) / 2;
  state.counters["us_per_reply_1min"] = (minutes[0] + minutes[1]) / 2;
}

void BM_Reply(benchmark::State& state)
{
  Waiter waiter;
  StderrDialogs dialogs;
  ComLink link(waiter);
  Program program(link, dialogs, CommandLine{});
  TFDebug* debug = &program.FDebug();
  debug->resize(kW, kH);
  debug->show();
  debug->pollTimer()->stop();
  QApplication::processEvents();
  ScopePanel* scope = &debug->scope();
  scope->placed().SEAnzahlPunkte->setValue(1000);
  ReplyFeed feed(program, *scope);
  // Two recordings, each measured at one minute and at a million samples:
  // minute, million, minute, million. Every measurement is warmed by 200
  // painted replies first, and the ratio is taken between neighbours, so
  // both orders count (minute then million, and million then minute) and a
  // cache or a machine warming up cannot favour one side.
  std::vector<double> minutes, millions;
  for (auto _ : state) {
    for (int pass = 0; pass < 2; ++pass) {
      scope->BStartClick();
      feed.replies(6000 - 200, false);
      feed.replies(200, true);
      minutes.push_back(feed.replies(2000, true));
      feed.replies(1000000 - 8200 - 200, false);
      feed.replies(200, true);
      millions.push_back(feed.replies(2000, true));
      scope->BStopClick();
    }
  }
  reportReplies(state, minutes, millions);
}
BENCHMARK(BM_Reply)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
