#pragma once
#include "debug/SampleStore.h"

#include <QList>
#include <QPoint>
#include <QRect>

// Where a sample lands on the screen. Both coordinates are whole pixels:
// a sample's column is its position on the horizontal axis rounded to the
// nearest pixel column, its row the value rounded to the nearest pixel row.
// The axis minimum lies on the plot's first column, the maximum on its last;
// the top value on the first row, the bottom value on the last.
struct PlotMapping
{
  QRect plot; // the plot area in widget pixels
  double xMin = 1, xMax = 20;
  double yBottom = -1, yTop = 1;

  int Column(double x) const
  {
    refresh();
    return plot.left() + toPixel((x - xMin) * m_colScale);
  }
  int Row(double value) const
  {
    refresh();
    return m_rowTop + toPixel((yTop - value) * m_rowScale);
  }
  // The smallest position whose column is at least c (may be fractional).
  double ColumnStart(int c) const;
  // The rows of n values at once, each the same as Row gives it.
  void Rows(const int16_t* values, int n, int* rows) const;

private:
  // Nearest whole pixel, far-away ones held at a million pixels (they only
  // give a line's direction at the edge).
  static int toPixel(double t)
  {
    t = (t < -1.0e6 ? -1.0e6 : (t > 1.0e6 ? 1.0e6 : t)) + 0.5;
    const int r = int(t);
    return r - (t < r);
  }
  // The scales, worked out once for the fields as they are.
  void refresh() const
  {
    if (m_key[0] == xMin && m_key[1] == xMax && m_key[2] == yBottom && m_key[3] == yTop && m_keyRect == plot)
      return;
    m_key[0] = xMin;
    m_key[1] = xMax;
    m_key[2] = yBottom;
    m_key[3] = yTop;
    m_keyRect = plot;
    const double xSpan = xMax - xMin, ySpan = yTop - yBottom;
    m_colScale = xSpan > 0 && plot.width() > 1 ? (plot.width() - 1) / xSpan : 0;
    m_rowScale = ySpan > 0 && plot.height() > 1 ? (plot.height() - 1) / ySpan : 0;
    m_rowTop = m_rowScale > 0 ? plot.top() : plot.top() + plot.height() / 2;
  }
  mutable double m_key[4] = {0, 0, 0, 0};
  mutable QRect m_keyRect{0, 0, -1, -1};
  mutable double m_colScale = 0, m_rowScale = 0;
  mutable int m_rowTop = 0;
};

// The line of one channel as it is drawn: only what lies in the visible
// range (and the one sample on either side, so the line runs to the edges),
// reduced to at most four points per pixel column: the first and the last
// sample of the column and its minimum and maximum. All samples of a column
// share its x, so the line inside a column is a vertical run from the
// column's minimum to its maximum whatever the order of the samples, and the
// step to the next column starts at the last sample and ends at the next
// column's first. The reduced line therefore covers exactly the pixels of the
// line through every sample.
class ColumnReducer
{
public:
  // reduce false: every sample of the range, for comparison and tests.
  static QList<QPoint> Polyline(const SampleStore& store, int channel, const PlotMapping& map,
                                bool reduce = true);
  // The reduced lines of every channel in channels (bit i: channel i) into
  // lines[0..31], the same as Polyline each, in one sweep over the samples.
  static void Polylines(const SampleStore& store, quint32 channels, const PlotMapping& map,
                        QList<QPoint>* lines);
  // Range of the store's samples [first, last] that fall into the visible
  // columns, widened by one sample on each side; false when none is near.
  static bool VisibleSamples(const SampleStore& store, const PlotMapping& map, qint64& first, qint64& last);
  // Minimum and maximum of a channel over the visible samples.
  static bool VisibleMinMax(const SampleStore& store, int channel, const PlotMapping& map, int& lo, int& hi);
  // The same over all of the given channels together.
  static bool VisibleMinMax(const SampleStore& store, quint32 channels, const PlotMapping& map, int& lo,
                            int& hi);
};
