// The chart's comparison parts: a second recording laid over the first and
// the A/B cursors. Kept apart from the chart's own drawing and mouse rules.
#include "debug/ScopePlot.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {
// How near (pixels) the pointer must be to grab a cursor line.
constexpr int kGrab = 4;
const QColor kCursorA(255, 255, 255);
const QColor kCursorB(255, 200, 0);

// The mapping of the overlay's own positions: its sample x lies at x + offset.
PlotMapping shifted(const PlotMapping& map, double offset)
{
  PlotMapping m = map;
  m.xMin -= offset;
  m.xMax -= offset;
  return m;
}
} // namespace

void ScopePlot::SetOverlay(const SampleStore* store, double offset)
{
  m_overlay = store;
  m_overlayOffset = offset;
  update();
}

QColor ScopePlot::OverlayColour(const QColor& c)
{
  // Half way to white: the same hue, plainly the other recording on black.
  const auto mix = [](int v) { return v + (255 - v) * 55 / 100; };
  return QColor(mix(c.red()), mix(c.green()), mix(c.blue()));
}

void ScopePlot::SetCursors(bool on, double a, double b)
{
  m_cursorsOn = on;
  m_cursorA = a;
  m_cursorB = b;
  update();
}

bool ScopePlot::overlayRange(const PlotMapping& xOnly, quint32 shown, int& lo, int& hi) const
{
  if (!m_overlay || m_overlay->Count() == 0)
    return false;
  return ColumnReducer::VisibleMinMax(*m_overlay, shown, shifted(xOnly, m_overlayOffset), lo, hi);
}

void ScopePlot::paintOverlay(QPainter& p, const PlotMapping& map, quint32 shown)
{
  if (!m_overlay || m_overlay->Count() == 0)
    return;
  const PlotMapping m = shifted(map, m_overlayOffset);
  QList<QPoint> lines[SampleStore::kChannels];
  ColumnReducer::Polylines(*m_overlay, shown, m, lines);
  for (int i = int(m_series.size()) - 1; i >= 0; --i)
    if (shown & (1u << i))
      DrawLine(p, lines[i], m, OverlayColour(m_series[i]->color()));
}

void ScopePlot::paintCursors(QPainter& p, const PlotMapping& map)
{
  if (!m_cursorsOn)
    return;
  const QFontMetrics fm(font());
  p.save();
  p.setClipRect(map.plot.adjusted(0, 0, 1, 1));
  for (const auto& [x, colour, name] :
       {std::tuple{m_cursorA, kCursorA, "A"}, std::tuple{m_cursorB, kCursorB, "B"}}) {
    const int col = map.Column(x);
    QPen pen(colour, 1, Qt::DashLine);
    p.setPen(pen);
    p.drawLine(col, map.plot.top(), col, map.plot.bottom());
    p.drawText(QRect(col + 3, map.plot.top(), fm.horizontalAdvance("B") + 4, fm.height()), Qt::AlignLeft,
               name);
  }
  p.restore();
}

double ScopePlot::positionAt(int x) const
{
  const PlotMapping map = Mapping();
  const double perPixel = (m_xMax - m_xMin) / std::max(1, map.plot.width() - 1);
  return m_xMin + (x - map.plot.left()) * perPixel;
}

bool ScopePlot::comparePress(QMouseEvent* e)
{
  if (e->button() != Qt::LeftButton)
    return false;
  const QPoint at = e->position().toPoint();
  if (m_overlay && (e->modifiers() & Qt::ShiftModifier)) {
    m_compareDrag = CompareDrag::Overlay;
    m_pressAt = at;
    m_dragFromOffset = m_overlayOffset;
    setCursor(Qt::SizeHorCursor);
    return true;
  }
  if (!m_cursorsOn)
    return false;
  const PlotMapping map = Mapping();
  const int da = std::abs(map.Column(m_cursorA) - at.x()), db = std::abs(map.Column(m_cursorB) - at.x());
  if (std::min(da, db) > kGrab)
    return false;
  m_compareDrag = da <= db ? CompareDrag::CursorA : CompareDrag::CursorB;
  return true;
}

bool ScopePlot::compareMove(QMouseEvent* e)
{
  if (m_compareDrag == CompareDrag::None) {
    // Over a cursor line the pointer says it can be moved.
    if (m_cursorsOn && m_dragButton == Qt::NoButton) {
      const PlotMapping map = Mapping();
      const int x = e->position().toPoint().x();
      const bool near =
          std::abs(map.Column(m_cursorA) - x) <= kGrab || std::abs(map.Column(m_cursorB) - x) <= kGrab;
      setCursor(near ? Qt::SplitHCursor : Qt::CrossCursor);
    }
    return false;
  }
  const int x = e->position().toPoint().x();
  if (m_compareDrag == CompareDrag::Overlay) {
    const PlotMapping map = Mapping();
    const double perPixel = (m_xMax - m_xMin) / std::max(1, map.plot.width() - 1);
    // Whole sample positions: the two recordings' samples stay in step.
    const double offset = std::round(m_dragFromOffset + (x - m_pressAt.x()) * perPixel);
    if (offset != m_overlayOffset) {
      SetOverlay(m_overlay, offset);
      Q_EMIT overlayMovedByUser(offset);
    }
    return true;
  }
  const double pos = std::round(positionAt(x));
  if (m_compareDrag == CompareDrag::CursorA)
    m_cursorA = pos;
  else
    m_cursorB = pos;
  update();
  Q_EMIT cursorsMovedByUser();
  return true;
}

bool ScopePlot::compareRelease(QMouseEvent* e)
{
  if (m_compareDrag == CompareDrag::None)
    return false;
  m_compareDrag = CompareDrag::None;
  m_dragButton = Qt::NoButton;
  setCursor(Qt::CrossCursor);
  return true;
}

bool ScopePlot::compareKey(QKeyEvent* e)
{
  if (!m_cursorsOn || (e->key() != Qt::Key_A && e->key() != Qt::Key_B) || e->modifiers() != Qt::NoModifier)
    return false;
  // At the pointer when it is over the plot, else in the middle of the view.
  const QPoint at = mapFromGlobal(QCursor::pos());
  const double pos = std::round(PlotArea().contains(at) ? positionAt(at.x()) : (m_xMin + m_xMax) / 2);
  (e->key() == Qt::Key_A ? m_cursorA : m_cursorB) = pos;
  update();
  Q_EMIT cursorsMovedByUser();
  e->accept();
  return true;
}
