// The chart's sample store, its reduction per pixel column and the CSV files,
#include "common/Files.h"
// without a window.
#include "debug/ColumnReducer.h"
#include "debug/CsvFile.h"
#include "debug/SampleStore.h"
#include "debug/ScopePlot.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Appends n samples, asking value and then valid for channel 0 to 31 of one sample before the
// next; callers with a running generator or walk rely on that order. value is asked for gaps too,
// so a gap does not shift the random numbers after it. Without valid, all 32 mask bits are set.
void fillStore(SampleStore& s, qint64 n, const std::function<int(qint64, int)>& value,
               const std::function<bool(qint64, int)>& valid = {})
{
  int16_t v[32];
  for (qint64 j = 0; j < n; ++j) {
    quint32 mask = 0;
    for (int c = 0; c < 32; ++c) {
      v[c] = int16_t(value(j, c));
      if (!valid || valid(j, c))
        mask |= 1u << c;
    }
    s.Append(v, mask);
  }
}

// ---- the store ---------------------------------------------------------------

TEST(SampleStore, MinMaxAndFirstLastAgreeWithAScanOverEverySample)
{
  SampleStore s;
  s.Clear(2);
  QRandomGenerator rng(7);
  const qint64 n = 3 * SampleStore::kChunk + 77; // over chunk and block edges
  // In stretches of 300, channel 5 has values in 0..299 and 900..1199 and none in 300..899, so of
  // the ranges below {300, 600} and {301, 599} find nothing and {900, 1200} is full.
  fillStore(
      s, n, [&](qint64, int) { return int(rng.bounded(65536)) - 32768; },
      [](qint64 j, int c) { return c != 5 || (j / 300) % 3 == 0; }); // channel 5 has long gaps
  EXPECT_EQ(s.Count(), n);
  // Clear(2) puts the first sample at position 2, so sample n - 1 sits at 2 + n - 1 = n + 1.
  EXPECT_EQ(s.FirstX(), 2);
  EXPECT_EQ(s.LastX(), n + 1);
  // Ranges are half open. {n - 3, n + 10} and {-5, 3} reach past the ends and must count just the
  // samples that exist.
  const QList<QPair<qint64, qint64>> ranges = {{0, n},          {0, 1},     {63, 65},   {64, 128},
                                               {1, 16384 + 5},  {300, 600}, {301, 599}, {900, 1200},
                                               {n - 3, n + 10}, {-5, 3}};
  for (int c : {0, 5, 31}) {
    for (auto [a, b] : ranges) {
      // The start values lie outside 16 bits, so the first valid sample replaces both. first and
      // last stay -1 when the range has no value, which is also what FirstValid and LastValid must
      // return then.
      int lo = 99999, hi = -99999;
      qint64 first = -1, last = -1;
      for (qint64 j = std::max<qint64>(a, 0); j < std::min(b, n); ++j) {
        if (!s.Valid(j, c))
          continue;
        lo = std::min<int>(lo, s.Value(j, c));
        hi = std::max<int>(hi, s.Value(j, c));
        if (first < 0)
          first = j;
        last = j;
      }
      int glo = 0, ghi = 0;
      const bool any = s.MinMax(c, a, b, glo, ghi);
      ASSERT_EQ(any, first >= 0) << c << " " << a << ".." << b;
      if (any) {
        EXPECT_EQ(glo, lo) << c << " " << a << ".." << b;
        EXPECT_EQ(ghi, hi) << c << " " << a << ".." << b;
      }
      EXPECT_EQ(s.FirstValid(c, a, b), first) << c << " " << a << ".." << b;
      int16_t alo[32], ahi[32];
      const quint32 full = s.MinMaxAll(a, b, alo, ahi);
      // MinMaxAll sets a channel's bit only if the channel has a value at every sample of the
      // range, unlike MinMax, which passes over gaps.
      bool everySample = std::max<qint64>(a, 0) < std::min(b, n);
      for (qint64 j = std::max<qint64>(a, 0); j < std::min(b, n); ++j)
        everySample = everySample && s.Valid(j, c);
      EXPECT_EQ(bool(full & (1u << c)), everySample) << c << " " << a << ".." << b;
      if (full & (1u << c)) {
        EXPECT_EQ(alo[c], lo);
        EXPECT_EQ(ahi[c], hi);
      }
      EXPECT_EQ(s.LastValid(c, a, b), last) << c << " " << a << ".." << b;
    }
  }
}

// Ranges that take the blocks of 512, 4096, 32768 and 262144 samples, with
// their edges on, beside and between block edges of every size, agree with
// a scan over every sample; channel 3 has a value only in a few samples far
// apart, channel 7 none at all, channel 9 loses one in every 1000.
TEST(SampleStore, RangesOverBlocksOfEverySizeAgreeWithAScan)
{
  SampleStore s;
  s.Clear(1);
  // Two whole blocks of the largest size, 524288 samples, and 40000 more, so a range can cover
  // full blocks and still end in a partly filled one.
  const qint64 n = 2 * 262144 + 40000;
  QRandomGenerator rng(21);
  // Samples 262143 and 262144 lie on the two sides of an edge between the largest blocks, and n -
  // 1 is the newest sample.
  const QList<qint64> lonely = {5, 70000, 262143, 262144, 300001, n - 1};
  fillStore(
      s, n, [&](qint64, int) { return int(rng.bounded(65536)) - 32768; },
      [&](qint64 j, int c) {
        if (c == 3)
          return lonely.contains(j);
        if (c == 9)
          return j % 1000 != 17;
        return c != 7;
      });
  // For channel 3, {6, 70000} and {300002, n - 1} stop just short of a lonely sample at both ends
  // and so hold no value, while {70000, 70001} holds exactly one.
  QList<QPair<qint64, qint64>> ranges = {{0, n},
                                         {1, n - 1},
                                         {262144, 2 * 262144},
                                         {262143, 2 * 262144 + 1},
                                         {4096, 32768 * 3},
                                         {511, 513},
                                         {70000, 70001},
                                         {70001, n},
                                         {6, 70000},
                                         {300002, n - 1}};
  for (int k = 0; k < 20; ++k) {
    // b runs from a to n inclusive, so an empty range can come up, for which no bit of MinMaxAll
    // may be set. The seed is fixed, so the ranges are the same on each run.
    const qint64 a = rng.bounded(quint32(n)), b = a + rng.bounded(quint32(n - a + 1));
    ranges.append({a, b});
  }
  for (int c : {0, 3, 7, 9}) {
    for (auto [a, b] : ranges) {
      int lo = 99999, hi = -99999;
      qint64 first = -1, last = -1;
      bool every = a < b;
      for (qint64 j = a; j < b; ++j) {
        if (!s.Valid(j, c)) {
          every = false;
          continue;
        }
        lo = std::min<int>(lo, s.Value(j, c));
        hi = std::max<int>(hi, s.Value(j, c));
        if (first < 0)
          first = j;
        last = j;
      }
      int glo = 0, ghi = 0;
      ASSERT_EQ(s.MinMax(c, a, b, glo, ghi), first >= 0) << c << " " << a << ".." << b;
      if (first >= 0) {
        EXPECT_EQ(glo, lo) << c << " " << a << ".." << b;
        EXPECT_EQ(ghi, hi) << c << " " << a << ".." << b;
      }
      EXPECT_EQ(s.FirstValid(c, a, b), first) << c << " " << a << ".." << b;
      EXPECT_EQ(s.LastValid(c, a, b), last) << c << " " << a << ".." << b;
      int16_t alo[32], ahi[32];
      const quint32 full = s.MinMaxAll(a, b, alo, ahi);
      EXPECT_EQ(bool(full & (1u << c)), every) << c << " " << a << ".." << b;
      if (every) {
        EXPECT_EQ(alo[c], lo) << c << " " << a << ".." << b;
        EXPECT_EQ(ahi[c], hi) << c << " " << a << ".." << b;
      }
    }
  }
}

// A sample filled channel by channel, as the 'D' replies fill it, counts in
// every block above it at once: the newest blocks are never behind.
TEST(SampleStore, TheNewestSampleCountsInEveryBlockAtOnce)
{
  SampleStore s;
  s.Clear(1);
  // With 262149 samples the newest one is just past the edge of the largest block, so the
  // additions below go into blocks that have barely begun.
  fillStore(s, 262144 + 5, [](qint64, int) { return 0; });
  s.AppendEmpty();
  int lo = 0, hi = 0;
  ASSERT_TRUE(s.MinMax(0, 0, s.Count(), lo, hi));
  EXPECT_EQ(hi, 0);
  int16_t alo[32], ahi[32];
  EXPECT_EQ(s.MinMaxAll(0, s.Count(), alo, ahi), 0u) << "the empty sample has no channel";
  // SetLast writes into the sample that AppendEmpty made. The queries still span the whole store,
  // so they come out right only if what is kept for the blocks above that sample follows each
  // call.
  s.SetLast(0, 1234);
  s.SetLast(1, -4321);
  ASSERT_TRUE(s.MinMax(0, 0, s.Count(), lo, hi));
  EXPECT_EQ(hi, 1234);
  ASSERT_TRUE(s.MinMax(1, 0, s.Count(), lo, hi));
  EXPECT_EQ(lo, -4321);
  // 3 is the bits of channels 0 and 1. The other 30 lack a value in the last sample alone, which
  // is enough to leave them out.
  EXPECT_EQ(s.MinMaxAll(0, s.Count(), alo, ahi), 3u);
  EXPECT_EQ(ahi[0], 1234);
  EXPECT_EQ(alo[1], -4321);
  EXPECT_EQ(s.LastValid(0, 0, s.Count()), s.Count() - 1);
  EXPECT_EQ(s.LastValid(2, 0, s.Count()), s.Count() - 2);
}

// The rows of many values at once are the very rows of each alone, for
// every value, on ranges where values lie far outside the plot, on a plot of
// one row and with the halves that round either way.
TEST(PlotMapping, RowsOfManyValuesAreTheRowsOfEach)
{
  struct Range
  {
    int top, height;
    double bottom, yTop;
  };
  // Between 100.5 and 101.5 the only whole value is 101, so on those 300 rows the other values map
  // above or below the plot.
  const Range ranges[] = {{4, 1000, -32768, 32767}, {0, 977, -1200, 4300},
                          {10, 300, 100.5, 101.5},  {3, 1, -5, 5},
                          {7, 200, -10, 10},        {0, 1001, -500, 500}};
  std::vector<int16_t> values(65536);
  for (int v = 0; v < 65536; ++v)
    values[size_t(v)] = int16_t(v - 32768);
  std::vector<int> rows(values.size());
  for (const Range& r : ranges) {
    PlotMapping map;
    map.plot = QRect(0, r.top, 500, r.height);
    map.yBottom = r.bottom;
    map.yTop = r.yTop;
    // An odd count leaves some for the tail of the loop.
    map.Rows(values.data(), int(values.size()) - 3, rows.data());
    // Rows was given 65533 values, so the last three entries of rows were not filled and the
    // comparison ends before them.
    int differ = 0;
    for (size_t k = 0; k + 3 < values.size(); ++k)
      differ += rows[k] != map.Row(values[k]);
    EXPECT_EQ(differ, 0) << r.bottom << ".." << r.yTop << " on " << r.height << " rows";
  }
}

TEST(ColumnReducer, AllChannelsAtOnceDrawWhatEachAloneDraws)
{
  SampleStore s;
  s.Clear(2);
  QRandomGenerator rng(9);
  fillStore(
      s, 2 * SampleStore::kChunk + 500,
      [&](qint64, int c) { return int(rng.bounded(2000)) - 1000 + c * 100; },
      [](qint64 j, int c) {
        // Channel 5 has long gaps, channel 9 lacks every seventh sample and channel 12 begins
        // after sample 20000, so the channels differ in what they hold in one and the same column.
        return (c != 5 || (j / 300) % 3 == 0) && (c != 9 || j % 7 != 0) && (c != 12 || j > 20000);
      });
  // The axes show the whole recording, a part of it, 100 positions over 700 columns with ends
  // between samples, and a range that starts one position before the first sample at 2.
  for (auto [x0, x1] :
       {std::pair{2.0, double(s.LastX())}, {100.0, 900.0}, {5000.5, 5100.5}, {1.0, 30000.0}}) {
    PlotMapping map;
    map.plot = QRect(3, 4, 700, 200);
    map.xMin = x0;
    map.xMax = x1;
    // Values run from -1000 on channel 0 to 999 + 31 * 100 = 4099 on channel 31, so this range
    // shows them all.
    map.yBottom = -1200;
    map.yTop = 4300;
    QList<QPoint> all[32];
    ColumnReducer::Polylines(s, 0xFFFFFFFFu, map, all);
    for (int c = 0; c < 32; ++c)
      EXPECT_EQ(all[c], ColumnReducer::Polyline(s, c, map)) << c << " " << x0 << ".." << x1;
  }
}

TEST(SampleStore, SamplesFilledChannelByChannelAndAClearStartsAgain)
{
  SampleStore s;
  s.Clear(2);
  s.AppendEmpty();
  // Both ends of the 16-bit range must be kept as real values and not be taken for a mark of no
  // value. The mask 0x80000001 is bit 31 and bit 0, the two channels set here.
  s.SetLast(0, -32768);
  s.SetLast(31, 32767);
  EXPECT_EQ(s.ValidMask(0), 0x80000001u);
  EXPECT_EQ(s.Value(0, 0), -32768);
  EXPECT_EQ(s.Value(0, 31), 32767);
  int lo, hi;
  EXPECT_FALSE(s.MinMax(1, 0, 1, lo, hi)) << "a channel the reply did not carry has no value";
  s.Clear(1);
  EXPECT_EQ(s.Count(), 0);
  EXPECT_EQ(s.FirstX(), 1);
  s.SetLast(0, 1); // nothing to fill: ignored
  EXPECT_EQ(s.Count(), 0);
}

// ---- the reduced picture -------------------------------------------------------

// Every valid sample of the store through the same mapping: the picture the
// reduction must reproduce.
QList<QPoint> fullLine(const SampleStore& s, int c, const PlotMapping& map)
{
  // A gap adds no point, so the line runs straight from the last value before it to the first one
  // after it. Sample j stands at position FirstX() + j.
  QList<QPoint> line;
  for (qint64 j = 0; j < s.Count(); ++j)
    if (s.Valid(j, c))
      line.append(QPoint(map.Column(double(s.FirstX() + j)), map.Row(s.Value(j, c))));
  return line;
}

// The chart's own drawing of a line.
QImage draw(const QList<QPoint>& line, const PlotMapping& map, QSize size)
{
  QImage img(size, QImage::Format_RGB32);
  img.fill(Qt::black);
  QPainter p(&img);
  ScopePlot::DrawLine(p, line, map, Qt::white);
  return img;
}

// Every step from one sample to the next as a line of its own, and the last
// point: the plain picture of every point.
QImage drawPlain(const QList<QPoint>& line, const PlotMapping& map, QSize size)
{
  QImage img(size, QImage::Format_RGB32);
  img.fill(Qt::black);
  QPainter p(&img);
  p.setClipRect(map.plot);
  p.setPen(QPen(Qt::white, 0));
  QList<QLine> steps;
  // Steps of no length are left out. A recording of one sample, or one whose points all coincide,
  // has no steps and shows only through the last point drawn below.
  for (qsizetype i = 1; i < line.size(); ++i)
    if (line[i] != line[i - 1])
      steps.append(QLine(line[i - 1], line[i]));
  if (!steps.isEmpty())
    p.drawLines(steps);
  if (!line.isEmpty())
    p.drawPoint(line.last());
  return img;
}

struct Signal
{
  const char* name;
  qint64 samples;
  std::function<int(qint64)> value;
  double xMin = 0, xMax = 0; // 0, 0: the whole recording
  std::function<bool(qint64)> valid = {};
};

TEST(ColumnReducer, ReducedPictureEqualsTheFullOnePixelForPixel)
{
  QRandomGenerator rng(11);
  std::vector<int> walk(200000);
  int w = 0;
  for (int& v : walk) {
    // Each step adds -1000 to 1000. The clamp keeps the walk within 16 bits, as fillStore narrows
    // each value to int16_t.
    w = std::clamp(w + int(rng.bounded(2001)) - 1000, -32767, 32767);
    v = w;
  }
  const QSize size(420, 300);
  const QRect plot(10, 5, 400, 280);
  // The rows cover lines without height, jumps over the full range at each sample, more and fewer
  // samples than the 400 columns, axis ends between samples, gaps, and an axis longer than the
  // data. The short signal takes every 1000th step of the walk, so its 57 samples read up to
  // walk[56000].
  const QList<Signal> table = {
      {"flat line", 50000, [](qint64) { return 1234; }},
      {"single sample", 1, [](qint64) { return -77; }},
      {"two samples", 2, [](qint64 j) { return j ? 32767 : -32767; }},
      {"plus and minus 32767", 30001, [](qint64 j) { return j % 2 ? 32767 : -32767; }},
      // 40000 samples over 400 columns: 100 per column; the spike sits on
      // the last sample of a column, the dip on the first of the next.
      {"spike at a column edge", 40000,
       [](qint64 j) {
         // One sample among about 100 in its column: the peak shows only if the reduction keeps
         // the extremes of each column.
         if (j == 12049)
           return 30000;
         if (j == 12050)
           return -30000;
         return 10;
       }},
      {"more samples than pixels", 200000, [&](qint64 j) { return walk[size_t(j)]; }},
      {"fewer samples than pixels", 57, [&](qint64 j) { return walk[size_t(j * 1000)]; }},
      {"zoomed into the middle", 200000, [&](qint64 j) { return walk[size_t(j)]; }, 70000.5, 91234.25},
      {"zoomed close, neighbours far outside", 200000, [&](qint64 j) { return walk[size_t(j)]; }, 100000.2,
       100003.9},
      {"gaps", 100000, [&](qint64 j) { return walk[size_t(j)]; }, 0, 0,
       [](qint64 j) { return (j / 700) % 4 != 1 && j % 13 != 0; }},
      {"axis beyond the data", 1000, [&](qint64 j) { return walk[size_t(j)]; }, -500, 5000},
  };
  for (const Signal& sig : table) {
    SampleStore s;
    s.Clear(1);
    // The channel is ignored, so all 32 channels hold the same data; that is why all[0] and
    // all[31] can be compared with one line below.
    fillStore(
        s, sig.samples, [&](qint64 j, int) { return sig.value(j); },
        [&](qint64 j, int) { return !sig.valid || sig.valid(j); });
    PlotMapping map;
    map.plot = plot;
    map.xMin = sig.xMin == sig.xMax ? 1 : sig.xMin;
    // Equal xMin and xMax ask for the whole recording from position 1. A right end of at least 2
    // keeps the axis of the single sample from having no width.
    map.xMax = sig.xMin == sig.xMax ? double(std::max<qint64>(sig.samples, 2)) : sig.xMax;
    map.yBottom = -32768;
    map.yTop = 32767;
    // Also on a range that fits the signal, where one value step is many rows.
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1) {
        int lo = 0, hi = 0;
        ASSERT_TRUE(s.MinMax(0, 0, s.Count(), lo, hi));
        // The margin of 1 on each side keeps a flat signal's range from having no height: 1234
        // gives 1233..1235.
        map.yBottom = lo - 1;
        map.yTop = hi + 1;
      }
      const QList<QPoint> reduced = ColumnReducer::Polyline(s, 0, map);
      QList<QPoint> all[32];
      ColumnReducer::Polylines(s, 0xFFFFFFFFu, map, all);
      EXPECT_EQ(all[0], reduced) << sig.name << ": all channels at once give the same line";
      EXPECT_EQ(all[31], reduced) << sig.name;
      const QList<QPoint> full = fullLine(s, 0, map);
      // Four points per column and 8 over: 4 * 400 + 8 = 1608, however many samples there are.
      EXPECT_LE(reduced.size(), 4 * plot.width() + 8) << sig.name;
      // The reduced line goes through the chart's own drawing, the full one through plain painter
      // lines, so a difference can come from the reduction or from DrawLine.
      const QImage a = draw(reduced, map, size);
      const QImage b = drawPlain(full, map, size);
      int differ = 0;
      for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
          if (a.pixel(x, y) != b.pixel(x, y)) {
            if (differ < 5)
              std::printf("%s: %d,%d reduced %x full %x\n", sig.name, x, y, a.pixel(x, y), b.pixel(x, y));
            ++differ;
          }
      EXPECT_EQ(differ, 0) << sig.name << " pass " << pass << ": " << reduced.size() << " of " << full.size()
                           << " points";
      // Two black pictures would be equal too, so the full one must show something.
      int lit = 0;
      for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
          lit += b.pixel(x, y) != qRgb(0, 0, 0);
      EXPECT_GT(lit, 0) << sig.name << ": something is drawn";
    }
  }
}

// The chart writes the runs of dense lines into the pixels of a 32-bit
// image itself; an image of another format goes through the painter alone.
// Both give the same picture, at any offset into the image and with only a
// part of the chart asked for (the rest of the image stays as it was), in
// the colours of the chart's palette and in colours that are not whole
// 8-bit values inside (a hue).
struct RenderCase
{
  // Also becomes part of the test's name, so it must be unique and hold only letters, digits or
  // underscores.
  const char* name;
  QImage::Format format;
  QPoint offset;
  QRect part; // empty: the whole chart
};

// GoogleTest finds this through argument-dependent lookup and prints the name instead of the raw
// bytes of the struct.
void PrintTo(const RenderCase& c, std::ostream* os)
{
  *os << c.name;
}

class ScopePlotPixels : public ::testing::TestWithParam<RenderCase>
{
};

TEST_P(ScopePlotPixels, RunsWrittenIntoTheImageEqualThePaintersOwn)
{
  const RenderCase& c = GetParam();
  SampleStore s;
  s.Clear(2);
  QRandomGenerator rng(17);
  int w[32] = {};
  // Each channel has its own walk in w, which works because fillStore asks once per channel and
  // sample, in order. Steps are -20 to 20, and 500 per channel spreads the lines out.
  fillStore(s, 150000, [&](qint64, int ch) {
    w[ch] = std::clamp(w[ch] + int(rng.bounded(41)) - 20, -3000, 3000);
    return w[ch] + ch * 500;
  });
  // Parent of the series. Declared before the plot, it is destroyed after it, so the series
  // outlive the plot that was built on them.
  QObject owner;
  QList<ScopeSeries*> series;
  for (int i = 0; i < 32; ++i) {
    auto* se = new ScopeSeries(&owner);
    se->setName(QString("Channel %1").arg(i));
    se->setColor(i % 2 ? QColor::fromHsv((i * 37) % 360, 255, 255) : QColor(255, 0, 128 + i));
    se->setVisible(i != 3);
    series << se;
  }
  ScopePlot plot(s, series);
  plot.resize(700, 400);
  plot.SetBottomAxis(s.FirstX(), s.LastX());
  const QRegion region = c.part.isEmpty() ? QRegion(plot.rect()) : QRegion(c.part);
  // Larger than the 700 x 400 chart, which so fits whole at the largest offset: 37 + 700 = 737 and
  // 21 + 400 = 421.
  const QSize size(760, 440);
  // RGB888 has 24 bits per pixel, so painted is the reference that goes through the painter alone.
  QImage direct(size, c.format), painted(size, QImage::Format_RGB888);
  // Both images start in the same colour, so a pixel outside the asked part that is changed in
  // only one of them counts as a difference.
  direct.fill(QColor(10, 20, 30));
  painted.fill(QColor(10, 20, 30));
  plot.render(&direct, c.offset, region);
  plot.render(&painted, c.offset, region);
  const QImage a = direct.convertToFormat(QImage::Format_RGB32);
  const QImage b = painted.convertToFormat(QImage::Format_RGB32);
  int differ = 0, lit = 0;
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x) {
      differ += a.pixel(x, y) != b.pixel(x, y);
      lit += a.pixel(x, y) != qRgb(10, 20, 30) && a.pixel(x, y) != qRgb(0, 0, 0);
    }
  EXPECT_EQ(differ, 0) << c.name;
  EXPECT_GT(lit, 1000) << c.name << ": the lines are drawn";
}

const RenderCase kRenderCases[] = {
    {"Rgb32", QImage::Format_RGB32, {0, 0}, {}},
    {"Premultiplied", QImage::Format_ARGB32_Premultiplied, {0, 0}, {}},
    {"Argb32", QImage::Format_ARGB32, {0, 0}, {}},
    {"AtAnOffset", QImage::Format_RGB32, {37, 21}, {}},
    {"APartOnly", QImage::Format_RGB32, {5, 9}, {100, 50, 300, 200}},
};

INSTANTIATE_TEST_SUITE_P(Formats, ScopePlotPixels, ::testing::ValuesIn(kRenderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ColumnReducer, OnlyTheVisibleRangeIsRead)
{
  SampleStore s;
  s.Clear(2);
  fillStore(s, 1000000, [](qint64 j, int) { return int(j % 1000); });
  PlotMapping map;
  map.plot = QRect(0, 0, 1900, 1000);
  map.xMin = 999000; // the last N = 1000 positions, as while recording
  map.xMax = 1000001;
  map.yBottom = 0;
  map.yTop = 1000;
  qint64 first = 0, last = 0;
  ASSERT_TRUE(ColumnReducer::VisibleSamples(s, map, first, last));
  EXPECT_EQ(first, 999000 - 2 - 1); // position 999000 is sample 998998; one before it
  EXPECT_EQ(last, s.Count() - 1);
  // Samples 998997 to 999999 are 1003 points, out of a million in the store.
  EXPECT_LE(ColumnReducer::Polyline(s, 0, map).size(), 1004);
  int lo, hi;
  ASSERT_TRUE(ColumnReducer::VisibleMinMax(s, 0, map, lo, hi));
  // 1000 samples in a row go through all of 0..999, so the visible part alone has the full span.
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 999);
}

// ---- CSV files -------------------------------------------------------------------

QStringList titles32()
{
  QStringList t;
  for (int i = 0; i < 32; ++i)
    t << QString("Kanal %1").arg(i);
  return t;
}

struct Imported
{
  bool opened = false;
  CsvImport in;
  SampleStore store;
};

// Imports a whole file and returns the import together with the store it filled, so tests can
// check counters and samples. Step does the work in slices and returns false at the end, hence the
// loop without a body. If Open fails, the store stays empty and in.Error() tells why.
std::unique_ptr<Imported> importFile(const QString& path)
{
  auto r = std::make_unique<Imported>();
  r->store.Clear(1);
  r->opened = r->in.Open(path);
  if (r->opened)
    while (r->in.Step(r->store, 1000)) {
    }
  return r;
}

TEST(CsvFile, ExportWritesHeaderAndSamplesFromZeroAndImportGivesBackEverySample)
{
  QTemporaryDir dir;
  SampleStore s;
  s.Clear(2);
  QRandomGenerator rng(3);
  fillStore(
      s, 5000,
      [&](qint64 j, int c) {
        if (j == 0)
          return c % 2 ? 32767 : -32768;
        return int(rng.bounded(65536)) - 32768;
      },
      [](qint64 j, int c) { return !(j == 7 && c == 3); }); // one gap
  const QString path = dir.filePath("rec.csv");
  const csv::WriteResult w = csv::Export(path, s, titles32(), SampleStore::kAllValid);
  ASSERT_TRUE(w.ok) << w.error.toStdString();
  const QByteArray bytes = readAll(path);
  const QList<QByteArray> lines = bytes.split('\n');
  EXPECT_TRUE(lines[0].startsWith("\"Index\";\"Kanal 0\";\"Kanal 1\";"));
  EXPECT_TRUE(lines[0].endsWith("\"Kanal 31\"\r"));
  EXPECT_EQ(lines[0].count(';') + 1, 33);
  EXPECT_TRUE(lines[1].startsWith("0;-32768;32767;-32768;")) << lines[1].toStdString();
  EXPECT_TRUE(lines[2].startsWith("1;"));
  EXPECT_EQ(lines[1].count(';') + 1, 33);
  // 5000 samples and the header. The same count of plain LF shows that no line ends without its
  // CR.
  EXPECT_EQ(bytes.count("\r\n"), 5001);
  EXPECT_EQ(bytes.count('\n'), 5001) << "every line ends in CR LF";

  auto r = importFile(path);
  ASSERT_TRUE(r->opened) << r->in.Error().toStdString();
  EXPECT_EQ(r->in.Fields(), 33);
  EXPECT_EQ(r->in.Titles(), titles32());
  EXPECT_EQ(r->in.Records, 5000) << "the first sample, on the line right after the header, is read";
  EXPECT_EQ(r->in.Skipped, 1) << "the one gap";
  EXPECT_EQ(r->in.Rounded, 0);
  ASSERT_EQ(r->store.Count(), s.Count());
  // Compared by sample number, not by position: the recording began at 2, the import's store
  // begins at 1, and the file counts from 0.
  for (qint64 j = 0; j < s.Count(); ++j) {
    ASSERT_EQ(r->store.ValidMask(j), s.ValidMask(j)) << j;
    for (int c = 0; c < 32; ++c) {
      if (s.Valid(j, c)) {
        ASSERT_EQ(r->store.Value(j, c), s.Value(j, c)) << j << " " << c;
      }
    }
  }
}

// Names typed by the user (F2 in the channel list) in any language survive
// an export and an import; files of older programs, in Windows-1252 or
// Latin-1, still read with their letters.
struct TitleCase
{
  const char* what;
  QByteArray header; // as the file holds it
  QString title;     // as the window shows it
};

void PrintTo(const TitleCase& c, std::ostream* os)
{
  *os << c.what;
}

class CsvTitles : public ::testing::TestWithParam<TitleCase>
{
};

TEST_P(CsvTitles, HeaderBytesAndTheTitleReadBack)
{
  QTemporaryDir dir;
  const QString path = dir.filePath("t.csv");
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\"Index\";\"" + GetParam().header + "\"\r\n0;1\r\n");
  }
  auto r = importFile(path);
  ASSERT_TRUE(r->opened);
  EXPECT_EQ(r->in.Titles().value(0), GetParam().title);
}

// The header bytes of the case play no part here: the export writes UTF-8, whatever encoding a
// title may have been read from.
TEST_P(CsvTitles, ExportWritesUtf8ThatReadsBackTheSame)
{
  QTemporaryDir dir;
  SampleStore s;
  s.Clear(2);
  fillStore(
      s, 2, [](qint64 j, int) { return int(j); }, [](qint64, int) { return true; });
  QStringList titles = titles32();
  titles[0] = GetParam().title;
  const QString path = dir.filePath("u.csv");
  // The mask 1 exports channel 0 alone, so the header is just the index and this one title.
  ASSERT_TRUE(csv::Export(path, s, titles, 1u).ok);
  EXPECT_EQ(readAll(path).split('\r').value(0), "\"Index\";\"" + GetParam().title.toUtf8() + "\"");
  auto r = importFile(path);
  ASSERT_TRUE(r->opened);
  EXPECT_EQ(r->in.Titles().value(0), GetParam().title);
}

// The last letter of the German word is written \x65 because a plain e after \x9f or \xdf would be
// read as one more hex digit. \x8a, \x80 and \x84 are control codes in Latin-1, so that row reads
// right only as Windows-1252.
const TitleCase kTitles[] = {
    {"Czech", "V\xc3\xbd\xc5\xa1ka \xc5\x99\xc3\xadzen\xc3\xad", QString::fromUtf8("Výška řízení")},
    {"GermanUtf8", "Gr\xc3\xbc\xc3\x9f\x65", QString::fromUtf8("Grüße")},
    {"GermanLatin1", "Gr\xfc\xdf\x65", QString::fromUtf8("Grüße")},
    {"Windows1252", "\x8a\x9a\x80 \x84x\x93", QString::fromUtf8("Šš€ „x“")},
    {"Plain", "Kanal 7", QString("Kanal 7")},
};

INSTANTIATE_TEST_SUITE_P(Encodings, CsvTitles, ::testing::ValuesIn(kTitles),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(CsvFile, OnlyTheChosenChannelsAreExported)
{
  QTemporaryDir dir;
  SampleStore s;
  s.Clear(2);
  fillStore(s, 3, [](qint64 j, int c) { return int(j * 100 + c); });
  const QString path = dir.filePath("visible.csv");
  // 0xFFFF selects channels 0 to 15, which with the index makes 17 fields.
  ASSERT_TRUE(csv::Export(path, s, titles32(), 0xFFFF).ok);
  const QList<QByteArray> lines = readAll(path).split('\n');
  EXPECT_EQ(lines[0].count(';') + 1, 17);
  EXPECT_EQ(lines[2], QByteArray("1;100;101;102;103;104;105;106;107;108;109;110;111;112;113;114;115\r"));
  EXPECT_EQ(lines[3].left(2), QByteArray("2;"));
  EXPECT_EQ(lines.size(), 5); // three samples, the header and the empty rest after the last line end
}

TEST(CsvFile, ImportOfOddFiles)
{
  QTemporaryDir dir;
  struct Case
  {
    const char* name;
    QByteArray bytes;
    // Counts the index column, which titles leaves out: three fields go with two titles. An empty
    // file has neither.
    int fields;
    QStringList titles;
    qint64 records, skipped, rounded;
    // first sample, channel 0 and 1 (INT_MIN: no value)
    int v0, v1;
  };
  // Lies outside 16 bits, so it cannot be mistaken for a sample's value.
  const int none = INT_MIN;
  // A run of separators counts once in the header, but in a data line each empty field is a gap,
  // or later values would slip into the wrong channel. In the row with fractions, 2.5 becomes 2
  // and -1.4 is rounded too, so two are rounded; 40000 and 1e300 do not fit 16 bits, so two are
  // skipped. The short line lacks B and C, which also makes two skipped.
  const QList<Case> cases = {
      {"three header fields",
       "\"Index\";\"Nick\";\"Roll\"\r\n0;5;-6\r\n1;7;8\r\n",
       3,
       {"Nick", "Roll"},
       2,
       0,
       0,
       5,
       -6},
      {"a field that is no number", "Index;A;B\r\n0;x1;2\r\n", 3, {"A", "B"}, 1, 1, 0, none, 2},
      {"commas, LF only, spaces", "Index,A,B\n0, 3 ,+4\n", 3, {"A", "B"}, 1, 0, 0, 3, 4},
      {"a run of separators in the header counts once",
       "Index;;A;;;B\r\n0;1;2\r\n",
       3,
       {"A", "B"},
       1,
       0,
       0,
       1,
       2},
      {"an empty data field is a gap in its own channel",
       "Index;A;B\r\n0;;2\r\n",
       3,
       {"A", "B"},
       1,
       1,
       0,
       none,
       2},
      {"short line", "Index;A;B;C\r\n0;1\r\n", 4, {"A", "B", "C"}, 1, 2, 0, 1, none},
      {"fractions rounded, too large skipped",
       "Index;A;B\r\n0;2.5e0;40000\r\n1;-1.4;1e300\r\n",
       3,
       {"A", "B"},
       2,
       2,
       2,
       2,
       none},
      {"CR only", "Index;A\r0;1\r1;2\r", 2, {"A"}, 2, 0, 0, 1, none},
      {"no line end at the end", "Index;A\r\n0;9", 2, {"A"}, 1, 0, 0, 9, none},
      {"nan and inf are no numbers", "Index;A;B\r\n0;nan;inf\r\n", 3, {"A", "B"}, 1, 2, 0, none, none},
      {"header only", "\"Index\";\"A\"\r\n", 2, {"A"}, 0, 0, 0, none, none},
      {"empty file", "", 0, {}, 0, 0, 0, none, none},
  };
  for (const Case& c : cases) {
    const QString path = dir.filePath("case.csv");
    writeFile(path, c.bytes);
    auto r = importFile(path);
    ASSERT_TRUE(r->opened) << c.name;
    EXPECT_EQ(r->in.Fields(), c.fields) << c.name;
    EXPECT_EQ(r->in.Titles(), c.titles) << c.name;
    EXPECT_EQ(r->in.HasData(), c.records > 0) << c.name;
    EXPECT_EQ(r->in.Records, c.records) << c.name;
    EXPECT_EQ(r->in.Skipped, c.skipped) << c.name;
    EXPECT_EQ(r->in.Rounded, c.rounded) << c.name;
    // A file with no data line leaves the store empty, so there is no sample 0 to ask for.
    if (r->store.Count() > 0) {
      EXPECT_EQ(r->store.Valid(0, 0) ? r->store.Value(0, 0) : none, c.v0) << c.name;
      EXPECT_EQ(r->store.Valid(0, 1) ? r->store.Value(0, 1) : none, c.v1) << c.name;
    }
  }
  auto missing = importFile(dir.filePath("nowhere.csv"));
  EXPECT_FALSE(missing->opened);
  EXPECT_TRUE(missing->in.Error().contains("nowhere.csv")) << missing->in.Error().toStdString();
}

// A FIFO blocked the import at its open for ever; /dev/zero never ended.
TEST(CsvFile, FifosAndDevicesAreRefusedAtOnceNamingThem)
{
  QTemporaryDir dir;
  const QString fifo = dir.filePath("pipe.csv");
  // Nothing writes to this FIFO, so a plain blocking open for reading would wait without end.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  for (const QString& path : {fifo, QString("/dev/zero")}) {
    CsvImport in;
    EXPECT_FALSE(in.Open(path));
    EXPECT_TRUE(in.Error().contains(path) && in.Error().contains("not a regular file"))
        << in.Error().toStdString();
  }
}

TEST(CsvFile, HostileFilesLoadWhatTheyCanWithoutCrashOrHang)
{
  QTemporaryDir dir;
  // 40 columns: 32 channels, the rest counted.
  {
    QByteArray b = "Index";
    for (int i = 0; i < 40; ++i)
      b += ";T" + QByteArray::number(i);
    b += "\r\n";
    for (int j = 0; j < 10; ++j) {
      b += QByteArray::number(j);
      for (int i = 0; i < 40; ++i)
        b += ";" + QByteArray::number(i);
      b += "\r\n";
    }
    writeFile(dir.filePath("wide.csv"), b);
    auto r = importFile(dir.filePath("wide.csv"));
    EXPECT_EQ(r->in.Fields(), 41);
    EXPECT_EQ(r->in.Channels(), 32);
    EXPECT_EQ(r->in.Titles().size(), 32);
    EXPECT_EQ(r->in.Records, 10);
    // The 8 columns beyond the 32 channels count as skipped in each of the 10 lines.
    EXPECT_EQ(r->in.Skipped, 10 * 8);
    EXPECT_EQ(r->store.Value(9, 31), 31);
  }
  // A line of 20 MB: read up to its limit, the rest passed over.
  {
    QByteArray b = "Index;A;B\r\n0;1";
    b += QByteArray(20 << 20, '7');
    b += ";2\r\n1;3;4\r\n";
    writeFile(dir.filePath("long.csv"), b);
    auto r = importFile(dir.filePath("long.csv"));
    // The cut line still counts as a record, and reading must go on at the true start of the next
    // line: sample 1 is 3 and 4.
    EXPECT_EQ(r->in.Records, 2);
    EXPECT_EQ(r->in.Skipped, 2) << "the over-long number and the field cut off";
    EXPECT_EQ(r->store.Value(1, 0), 3);
    EXPECT_EQ(r->store.Value(1, 1), 4);
  }
  // A header of any length.
  {
    QByteArray b = "Index;" + QByteArray(5 << 20, 'T') + "\r\n0;1\r\n";
    writeFile(dir.filePath("longheader.csv"), b);
    auto r = importFile(dir.filePath("longheader.csv"));
    EXPECT_EQ(r->in.Records, 1);
    // The 6 bytes of "Index;" count towards the line limit, and the title gets what is left.
    EXPECT_EQ(r->in.Titles().value(0).size(), CsvImport::kMaxLine - 6);
  }
  // Binary bytes.
  {
    QRandomGenerator rng(5);
    QByteArray b(4 << 20, '\0');
    for (char& ch : b)
      ch = char(rng.bounded(256));
    writeFile(dir.filePath("binary.csv"), b);
    auto r = importFile(dir.filePath("binary.csv"));
    // How many lines random bytes make is not fixed by the test, so it checks only what must hold
    // for any content.
    EXPECT_TRUE(r->opened);
    EXPECT_EQ(r->store.Count(), r->in.Records);
    EXPECT_LE(r->in.Titles().size(), 32);
  }
  // A million lines, a slice at a time, with progress to the end.
  {
    QByteArray b = "Index;A;B\r\n";
    b.reserve(16 << 20);
    for (int j = 0; j < 1000000; ++j) {
      b += QByteArray::number(j);
      b += ";1;-1\r\n";
    }
    writeFile(dir.filePath("million.csv"), b);
    CsvImport in;
    SampleStore s;
    s.Clear(1);
    ASSERT_TRUE(in.Open(dir.filePath("million.csv")));
    double progress = 0;
    int slices = 0;
    // 20000 records a slice make 50 slices. The call that reaches the end may return false and go
    // uncounted, hence at least 49 below.
    while (in.Step(s, 20000)) {
      EXPECT_GE(in.Progress(), progress);
      progress = in.Progress();
      ++slices;
    }
    EXPECT_EQ(in.Records, 1000000);
    EXPECT_EQ(in.Skipped, 0);
    EXPECT_DOUBLE_EQ(in.Progress(), 1.0);
    EXPECT_GE(slices, 49);
  }
}

TEST(CsvFile, AFailedWriteIsReportedAndLeavesNoHalfFile)
{
  QTemporaryDir dir;
  SampleStore s;
  s.Clear(2);
  // A line has at least 67 bytes: 33 fields of one digit, 32 separators and the line end. The
  // whole export is therefore above 6 MB, far past the 256 KB allowed below.
  fillStore(s, 100000, [](qint64 j, int c) { return int((j * 31 + c) % 60000) - 30000; });

  // A folder that does not exist.
  const QString nowhere = dir.filePath("no/such/folder/rec.csv");
  csv::WriteResult r = csv::Export(nowhere, s, titles32(), SampleStore::kAllValid);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.error.contains(nowhere)) << r.error.toStdString();

  // A full disk, as the file size limit makes it: the write fails part way.
  const QString path = dir.filePath("full.csv");
  writeFile(path, "old contents\r\n");
  // Going over the file size limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored, the write fails with an error instead.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // Only the soft limit goes down. The hard limit stays, so the process may raise the soft one
  // again without privileges.
  small.rlim_cur = 256 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  r = csv::Export(path, s, titles32(), SampleStore::kAllValid);
  // Put back before the checks, because the limit holds for every file this process writes.
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.error.contains("full.csv")) << r.error.toStdString();
  EXPECT_EQ(readAll(path), QByteArray("old contents\r\n")) << "the file under the name stays as it was";
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"full.csv"}) << "no temporary file left";
}

} // namespace

// The longest line the import reads: a header of exactly that many bytes is
// taken whole, one byte more is cut there; either way the data line after it
// is read.
TEST(CsvFileLimits, HeaderAtTheLineBoundIsWholeOneMoreIsCut)
{
  QTemporaryDir dir;
  // Z marks the last byte. 6 + (kMaxLine - 7) + 1 is exactly kMaxLine; the header after it is one
  // byte longer, and there the Z is what gets cut off.
  const QByteArray at = "Index;" + QByteArray(CsvImport::kMaxLine - 7, 'T') + "Z";
  const QByteArray past = "Index;" + QByteArray(CsvImport::kMaxLine - 6, 'T') + "Z";
  ASSERT_EQ(at.size(), CsvImport::kMaxLine);
  writeFile(dir.filePath("at.csv"), at + "\r\n0;7\r\n");
  writeFile(dir.filePath("past.csv"), past + "\r\n0;7\r\n");
  auto a = importFile(dir.filePath("at.csv"));
  auto p = importFile(dir.filePath("past.csv"));
  ASSERT_TRUE(a->opened && p->opened);
  EXPECT_EQ(a->in.Titles().value(0), QString(QByteArray(CsvImport::kMaxLine - 7, 'T') + "Z"));
  EXPECT_EQ(p->in.Titles().value(0), QString(QByteArray(CsvImport::kMaxLine - 6, 'T')));
  // The cut byte and the line end behind it must be passed over as well; read as a line of their
  // own they would make a second record.
  for (const auto* r : {a.get(), p.get()}) {
    EXPECT_EQ(r->in.Records, 1);
    EXPECT_EQ(r->store.Value(0, 0), 7);
  }
}
