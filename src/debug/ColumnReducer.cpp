#include "debug/ColumnReducer.h"

#include <algorithm>
#include <cmath>

double PlotMapping::ColumnStart(int c) const
{
  const double span = xMax - xMin;
  if (plot.width() <= 1)
    return xMin;
  return xMin + (c - plot.left() - 0.5) * span / (plot.width() - 1);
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
  const qint64 x0 = store.FirstX();
  // The neighbours outside the visible range are the nearest samples that
  // have a value, however far away.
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
  auto add = [&](int col, qint64 j) {
    const QPoint p(col, map.Row(store.Value(j, channel)));
    if (line.isEmpty() || line.last() != p)
      line.append(p);
  };

  if (!reduce) {
    for (qint64 j = first; j <= last; ++j)
      if (store.Valid(j, channel))
        add(map.Column(double(x0 + j)), j);
    return line;
  }

  qint64 j = first;
  while (j <= last) {
    const int col = map.Column(double(x0 + j));
    // The samples of this column: [j, end).
    qint64 end = firstAtColumn(store, map, col + 1, j + 1);
    end = std::min(end, last + 1);
    if (end - j <= 4) {
      for (qint64 k = j; k < end; ++k)
        if (store.Valid(k, channel))
          add(col, k);
    } else {
      const qint64 f = store.FirstValid(channel, j, end);
      if (f >= 0) {
        const qint64 l = store.LastValid(channel, f, end);
        int lo = 0, hi = 0;
        store.MinMax(channel, f, l + 1, lo, hi);
        add(col, f);
        const int rowLo = map.Row(lo), rowHi = map.Row(hi);
        for (int r : {rowLo, rowHi})
          if (line.last() != QPoint(col, r))
            line.append(QPoint(col, r));
        add(col, l);
      }
    }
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
  quint32 shared = channels & store.ValidMask(first) & store.ValidMask(last);
  for (int i = 0; i < SampleStore::kChannels; ++i)
    if ((channels & ~shared) & (1u << i))
      lines[i] = Polyline(store, i, map);
  if (!shared)
    return;
  const qint64 x0 = store.FirstX();
  auto add = [&](int i, int col, int row) {
    const QPoint p(col, row);
    QList<QPoint>& line = lines[i];
    if (line.isEmpty() || line.last() != p)
      line.append(p);
  };
  int16_t lo[SampleStore::kChannels], hi[SampleStore::kChannels];
  qint64 j = first;
  while (j <= last) {
    const int col = map.Column(double(x0 + j));
    qint64 end = std::min(firstAtColumn(store, map, col + 1, j + 1), last + 1);
    if (end - j <= 4) {
      for (qint64 k = j; k < end; ++k) {
        const quint32 valid = store.ValidMask(k) & shared;
        for (int i = 0; i < SampleStore::kChannels; ++i)
          if (valid & (1u << i))
            add(i, col, map.Row(store.Value(k, i)));
      }
    } else {
      const quint32 full = store.MinMaxAll(j, end, lo, hi) & shared;
      for (int i = 0; i < SampleStore::kChannels; ++i) {
        const quint32 bit = 1u << i;
        if (!(shared & bit))
          continue;
        qint64 f = j, l = end - 1;
        int mn = lo[i], mx = hi[i];
        if (!(full & bit)) {
          // A gap inside this column: the slow way for this channel here.
          f = store.FirstValid(i, j, end);
          if (f < 0)
            continue;
          l = store.LastValid(i, f, end);
          store.MinMax(i, f, l + 1, mn, mx);
        }
        add(i, col, map.Row(store.Value(f, i)));
        add(i, col, map.Row(mn));
        add(i, col, map.Row(mx));
        add(i, col, map.Row(store.Value(l, i)));
      }
    }
    j = end;
  }
}
