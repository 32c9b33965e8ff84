#include "debug/ColumnReducer.h"

#include <algorithm>
#include <cmath>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

double PlotMapping::ColumnStart(int c) const
{
  const double span = xMax - xMin;
  if (plot.width() <= 1)
    return xMin;
  return xMin + (c - plot.left() - 0.5) * span / (plot.width() - 1);
}

void PlotMapping::Rows(const int16_t* values, int n, int* rows) const
{
  refresh();
  int k = 0;
#if defined(__SSE2__)
  // Two at a time in the same double arithmetic as Row, so each row is the
  // very one Row gives: (yTop - value) * scale, held to a million pixels,
  // plus a half, cut to a whole number and one less where that rounded up.
  const __m128d top = _mm_set1_pd(yTop), scale = _mm_set1_pd(m_rowScale);
  const __m128d far = _mm_set1_pd(1.0e6), near = _mm_set1_pd(-1.0e6), half = _mm_set1_pd(0.5);
  const __m128d one = _mm_set1_pd(1.0);
  const __m128i first = _mm_set1_epi32(m_rowTop);
  for (; k + 4 <= n; k += 4) {
    // Four values widened to 32 bits with their sign.
    const __m128i v16 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(values + k));
    const __m128i v32 = _mm_srai_epi32(_mm_unpacklo_epi16(v16, v16), 16);
    __m128d t[2] = {_mm_cvtepi32_pd(v32), _mm_cvtepi32_pd(_mm_shuffle_epi32(v32, _MM_SHUFFLE(1, 0, 3, 2)))};
    __m128i r[2];
    for (int h = 0; h < 2; ++h) {
      __m128d x = _mm_mul_pd(_mm_sub_pd(top, t[h]), scale);
      x = _mm_add_pd(_mm_max_pd(_mm_min_pd(x, far), near), half);
      const __m128d cut = _mm_cvtepi32_pd(_mm_cvttpd_epi32(x));
      r[h] = _mm_cvttpd_epi32(_mm_sub_pd(cut, _mm_and_pd(_mm_cmplt_pd(x, cut), one)));
    }
    const __m128i both = _mm_unpacklo_epi64(r[0], r[1]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows + k), _mm_add_epi32(both, first));
  }
#endif
  for (; k < n; ++k)
    rows[k] = m_rowTop + toPixel((yTop - values[k]) * m_rowScale);
}

namespace {

// The first sample index j >= from whose column is at least c.
qint64 firstAtColumn(const SampleStore& store, const PlotMapping& map, int c, qint64 from)
{
  const qint64 n = store.Count();
  qint64 j = qint64(std::ceil(map.ColumnStart(c))) - store.FirstX();
  j = std::clamp<qint64>(j, from, n);
  // The estimate is off by at most one through rounding: step to the exact one.
  while (j < n && map.Column(double(store.FirstX() + j)) < c)
    ++j;
  while (j > from && map.Column(double(store.FirstX() + j - 1)) >= c)
    --j;
  return j;
}

// The line's neighbours outside the visible range [first, last] are the
// nearest samples that have a value, however far away.
void widenToValid(const SampleStore& store, int channel, qint64& first, qint64& last)
{
  if (!store.Valid(first, channel)) {
    const qint64 j = store.LastValid(channel, 0, first);
    if (j >= 0)
      first = j;
  }
  if (!store.Valid(last, channel)) {
    const qint64 j = store.FirstValid(channel, last + 1, store.Count());
    if (j >= 0)
      last = j;
  }
}

// One channel's line as it grows: a point is left out when it is the line's
// last one already.
struct LinePoints
{
  QList<QPoint>& line;

  void add(int col, int row)
  {
    const QPoint p(col, row);
    if (line.isEmpty() || line.last() != p)
      line.append(p);
  }
};

// Every sample of [first, last] that has a value, unreduced.
void addEverySample(const SampleStore& store, int channel, const PlotMapping& map, qint64 first, qint64 last,
                    LinePoints& out)
{
  const qint64 x0 = store.FirstX();
  for (qint64 j = first; j <= last; ++j)
    if (store.Valid(j, channel))
      out.add(map.Column(double(x0 + j)), map.Row(store.Value(j, channel)));
}

// The samples [j, end) of column col: up to four as they are, more as the
// first, the minimum, the maximum and the last of those with a value.
void addColumn(const SampleStore& store, int channel, const PlotMapping& map, int col, qint64 j, qint64 end,
               LinePoints& out)
{
  if (end - j <= 4) {
    for (qint64 k = j; k < end; ++k)
      if (store.Valid(k, channel))
        out.add(col, map.Row(store.Value(k, channel)));
    return;
  }
  const qint64 f = store.FirstValid(channel, j, end);
  if (f < 0)
    return;
  const qint64 l = store.LastValid(channel, f, end);
  int lo = 0, hi = 0;
  store.MinMax(channel, f, l + 1, lo, hi);
  out.add(col, map.Row(store.Value(f, channel)));
  out.add(col, map.Row(lo));
  out.add(col, map.Row(hi));
  out.add(col, map.Row(store.Value(l, channel)));
}

// The lines of the channels in shared, drawn in one sweep. Each is written
// through a pointer into room for four points per column, and cut to what it
// got at the end.
class SharedLines
{
public:
  SharedLines(QList<QPoint>* lines, quint32 shared, qsizetype room) : m_lines(lines), m_shared(shared)
  {
    for (int i = 0; i < SampleStore::kChannels; ++i)
      if (shared & (1u << i)) {
        lines[i].resize(room);
        m_begin[i] = m_out[i] = lines[i].data();
      }
  }
  // A point is left out when it is the line's last one already.
  void add(int i, int col, int row)
  {
    const QPoint p(col, row);
    if (m_out[i] == m_begin[i] || m_out[i][-1] != p)
      *m_out[i]++ = p;
  }
  void finish()
  {
    for (int i = 0; i < SampleStore::kChannels; ++i)
      if (m_shared & (1u << i))
        m_lines[i].resize(m_out[i] - m_begin[i]);
  }

private:
  QList<QPoint>* m_lines;
  quint32 m_shared;
  QPoint* m_out[SampleStore::kChannels] = {};
  QPoint* m_begin[SampleStore::kChannels] = {};
};

// The row of every value the samples [first, last] hold, worked out once: a
// table as long as the values' span, however many samples there are. The
// pointer is indexed by the value itself.
const int* rowTable(const SampleStore& store, const PlotMapping& map, qint64 first, qint64 last)
{
  int16_t lo[SampleStore::kChannels], hi[SampleStore::kChannels];
  store.MinMaxAll(first, last + 1, lo, hi);
  const int lowest = *std::min_element(lo, lo + SampleStore::kChannels);
  const int highest = std::max(lowest, int(*std::max_element(hi, hi + SampleStore::kChannels)));
  thread_local std::vector<int> table;
  table.resize(size_t(highest - lowest + 1));
  int16_t values[256];
  for (int v = lowest; v <= highest; v += 256) {
    const int n = std::min(256, highest - v + 1);
    for (int k = 0; k < n; ++k)
      values[k] = int16_t(v + k);
    map.Rows(values, n, table.data() + (v - lowest));
  }
  return table.data() - lowest;
}

// A column of at most four samples [j, end): every value as it is.
inline void addSamples(const SampleStore& store, quint32 shared, int col, qint64 j, qint64 end,
                       const int* rowOf, SharedLines& out)
{
  for (qint64 k = j; k < end; ++k) {
    const quint32 valid = store.ValidMask(k) & shared;
    const int16_t* v = store.Row(k);
    for (int i = 0; i < SampleStore::kChannels; ++i)
      if (valid & (1u << i))
        out.add(i, col, rowOf[v[i]]);
  }
}

// Channel i has a gap inside the column [j, end): its first, minimum,
// maximum and last of the samples that have a value, the slow way.
void addAroundGap(const SampleStore& store, const PlotMapping& map, int i, int col, qint64 j, qint64 end,
                  SharedLines& out)
{
  const qint64 f = store.FirstValid(i, j, end);
  if (f < 0)
    return;
  const qint64 l = store.LastValid(i, f, end);
  int mn = 0, mx = 0;
  store.MinMax(i, f, l + 1, mn, mx);
  out.add(i, col, map.Row(store.Value(f, i)));
  out.add(i, col, map.Row(mn));
  out.add(i, col, map.Row(mx));
  out.add(i, col, map.Row(store.Value(l, i)));
}

// A column of more than four samples [j, end): each channel's first,
// minimum, maximum and last value.
inline void addReduced(const SampleStore& store, const PlotMapping& map, quint32 shared, int col, qint64 j,
                       qint64 end, const int* rowOf, SharedLines& out)
{
  int16_t lo[SampleStore::kChannels], hi[SampleStore::kChannels];
  const quint32 full = store.MinMaxAll(j, end, lo, hi) & shared;
  const int16_t* vFirst = store.Row(j);
  const int16_t* vLast = store.Row(end - 1);
  for (int i = 0; i < SampleStore::kChannels; ++i) {
    const quint32 bit = 1u << i;
    if (!(shared & bit))
      continue;
    if (!(full & bit)) {
      addAroundGap(store, map, i, col, j, end, out);
      continue;
    }
    out.add(i, col, rowOf[vFirst[i]]);
    out.add(i, col, rowOf[lo[i]]);
    out.add(i, col, rowOf[hi[i]]);
    out.add(i, col, rowOf[vLast[i]]);
  }
}

} // namespace

bool ColumnReducer::VisibleSamples(const SampleStore& store, const PlotMapping& map, qint64& first,
                                   qint64& last)
{
  const qint64 n = store.Count();
  if (n == 0 || map.plot.width() <= 0)
    return false;
  const qint64 a = firstAtColumn(store, map, map.plot.left(), 0);
  const qint64 b = firstAtColumn(store, map, map.plot.right() + 1, a); // one past the last visible
  first = std::max<qint64>(a - 1, 0);
  last = std::min<qint64>(b, n - 1);
  return first <= last;
}

bool ColumnReducer::VisibleMinMax(const SampleStore& store, int channel, const PlotMapping& map, int& lo,
                                  int& hi)
{
  const qint64 n = store.Count();
  if (n == 0)
    return false;
  const qint64 a = firstAtColumn(store, map, map.plot.left(), 0);
  const qint64 b = firstAtColumn(store, map, map.plot.right() + 1, a);
  return store.MinMax(channel, a, b, lo, hi);
}

bool ColumnReducer::VisibleMinMax(const SampleStore& store, quint32 channels, const PlotMapping& map, int& lo,
                                  int& hi)
{
  const qint64 n = store.Count();
  if (n == 0 || !channels)
    return false;
  const qint64 a = firstAtColumn(store, map, map.plot.left(), 0);
  const qint64 b = firstAtColumn(store, map, map.plot.right() + 1, a);
  int16_t l[SampleStore::kChannels], h[SampleStore::kChannels];
  const quint32 full = store.MinMaxAll(a, b, l, h);
  bool any = false;
  for (int i = 0; i < SampleStore::kChannels; ++i) {
    const quint32 bit = 1u << i;
    if (!(channels & bit))
      continue;
    int cl = l[i], ch = h[i];
    if (!(full & bit) && !store.MinMax(i, a, b, cl, ch))
      continue;
    lo = any ? std::min(lo, cl) : cl;
    hi = any ? std::max(hi, ch) : ch;
    any = true;
  }
  return any;
}

QList<QPoint> ColumnReducer::Polyline(const SampleStore& store, int channel, const PlotMapping& map,
                                      bool reduce)
{
  QList<QPoint> line;
  qint64 first = 0, last = -1;
  if (!VisibleSamples(store, map, first, last))
    return line;
  widenToValid(store, channel, first, last);
  LinePoints out{line};
  if (!reduce) {
    addEverySample(store, channel, map, first, last, out);
    return line;
  }
  const qint64 x0 = store.FirstX();
  for (qint64 j = first; j <= last;) {
    const int col = map.Column(double(x0 + j));
    // The samples of this column: [j, end).
    const qint64 end = std::min(firstAtColumn(store, map, col + 1, j + 1), last + 1);
    addColumn(store, channel, map, col, j, end, out);
    j = end;
  }
  return line;
}

void ColumnReducer::Polylines(const SampleStore& store, quint32 channels, const PlotMapping& map,
                              QList<QPoint>* lines)
{
  for (int i = 0; i < SampleStore::kChannels; ++i)
    lines[i].clear();
  qint64 first = 0, last = -1;
  if (!VisibleSamples(store, map, first, last))
    return;
  // Channels without a value at either end of the range look further for
  // their neighbours: they take the way one channel at a time.
  const quint32 shared = channels & store.ValidMask(first) & store.ValidMask(last);
  for (int i = 0; i < SampleStore::kChannels; ++i)
    if ((channels & ~shared) & (1u << i))
      lines[i] = Polyline(store, i, map);
  if (!shared)
    return;
  SharedLines out(lines, shared, 4 * (qsizetype(map.plot.width()) + 3));
  const int* rowOf = rowTable(store, map, first, last);
  const qint64 x0 = store.FirstX();
  qint64 j = first;
  // The end of each column is found one column ahead, and the samples there
  // fetched while this column is worked out: the ends of the columns lie far
  // apart in a long recording.
  int col = map.Column(double(x0 + j));
  qint64 end = std::min(firstAtColumn(store, map, col + 1, j + 1), last + 1);
  store.Prefetch(end);
  while (j <= last) {
    const int nextCol = end <= last ? map.Column(double(x0 + end)) : col + 1;
    const qint64 nextEnd =
        end <= last ? std::min(firstAtColumn(store, map, nextCol + 1, end + 1), last + 1) : end;
    if (nextEnd - end > 4)
      store.Prefetch(nextEnd);
    if (end - j <= 4)
      addSamples(store, shared, col, j, end, rowOf, out);
    else
      addReduced(store, map, shared, col, j, end, rowOf, out);
    j = end;
    col = nextCol;
    end = nextEnd;
  }
  out.finish();
}
