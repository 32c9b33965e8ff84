#include "debug/ScopePlot.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QRubberBand>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace {
const QColor kSilver(192, 192, 192);
const QColor kGrid(64, 64, 64);
constexpr int kLegendBox = 15;
constexpr int kLegendTop = 5;

// Fills the runs, rectangles of one pixel's width, with the painter's brush
// inside clip. A dense line has one such run per pixel column, and the
// painter takes far longer to set up each rectangle than to fill its few
// pixels: where it paints straight into an image of 32-bit pixels without
// scaling, inside one rectangle of the system's clip, with an opaque colour,
// the first run is filled by the painter and the others get the very pixel
// value it wrote. Anything else goes through the painter.
void fillRuns(QPainter& p, const QList<QRect>& runs, const QRect& clip)
{
  QPaintEngine* engine = p.paintEngine();
  const QTransform t = p.deviceTransform();
  QImage* image = nullptr;
  if (engine && engine->type() == QPaintEngine::Raster && engine->paintDevice() &&
      engine->paintDevice()->devType() == QInternal::Image)
    image = static_cast<QImage*>(engine->paintDevice());
  const QImage::Format f = image ? image->format() : QImage::Format_Invalid;
  const bool plain =
      (f == QImage::Format_RGB32 || f == QImage::Format_ARGB32 || f == QImage::Format_ARGB32_Premultiplied) &&
      t.type() <= QTransform::TxTranslate && t.dx() == std::floor(t.dx()) && t.dy() == std::floor(t.dy()) &&
      p.opacity() == 1.0 && p.compositionMode() == QPainter::CompositionMode_SourceOver &&
      p.brush().style() == Qt::SolidPattern && p.brush().color().alpha() == 255 &&
      p.pen().style() == Qt::NoPen;
  const QRegion system = engine ? engine->systemClip() : QRegion();
  if (!plain || system.rectCount() > 1) {
    p.drawRects(runs);
    return;
  }
  const int dx = int(t.dx()), dy = int(t.dy());
  QRect area = clip.translated(dx, dy) & image->rect();
  if (!system.isEmpty())
    area &= system.boundingRect();
  qsizetype k = 0;
  while (k < runs.size() && !runs[k].translated(dx, dy).intersects(area))
    ++k;
  if (k == runs.size())
    return;
  p.drawRect(runs[k]);
  const QRect at = runs[k].translated(dx, dy) & area;
  // The painter writes into the image's own pixels; so do we (bits() could
  // make a copy of an image that is shared).
  uchar* bits = const_cast<uchar*>(image->constBits());
  const qsizetype stride = image->bytesPerLine();
  const quint32 pixel = reinterpret_cast<const quint32*>(bits + at.top() * stride)[at.left()];
  for (++k; k < runs.size(); ++k) {
    const QRect r = runs[k].translated(dx, dy) & area;
    if (r.isEmpty())
      continue;
    uchar* row = bits + r.top() * stride + qsizetype(r.left()) * 4;
    for (int y = r.top(); y <= r.bottom(); ++y, row += stride)
      for (int x = 0; x < r.width(); ++x)
        reinterpret_cast<quint32*>(row)[x] = pixel;
  }
}

// The points of a line that share a pixel column: their lowest and highest
// row, and where they lie in the line.
struct LineColumn
{
  int x, top, bottom;
  qsizetype first, last; // indexes into the line
};

QList<LineColumn> lineColumns(const QList<QPoint>& line)
{
  QList<LineColumn> columns;
  columns.reserve(line.size() / 2 + 1);
  for (qsizetype i = 0; i < line.size();) {
    LineColumn c{line[i].x(), line[i].y(), line[i].y(), i, i};
    qsizetype k = i + 1;
    for (; k < line.size() && line[k].x() == c.x; ++k) {
      c.top = std::min(c.top, line[k].y());
      c.bottom = std::max(c.bottom, line[k].y());
    }
    c.last = k - 1;
    columns.append(c);
    i = k;
  }
  return columns;
}

// Whether the step from column c's last point to the next column's first
// lights a pixel their runs do not. A step to the neighbouring column lights
// only pixels of these two columns between its two rows. When both columns'
// runs already span those rows it adds nothing, however the painter splits it
// between the columns: dense data skips most steps. (A column of one point
// has no run: its pixel comes from the steps. A step of at most one row from
// a run lights only its first pixel, which the run holds.)
inline bool stepNeeded(const LineColumn& c, const LineColumn& next, QPoint from, QPoint to)
{
  const bool run = c.bottom > c.top;
  const int lo = std::min(from.y(), to.y()), hi = std::max(from.y(), to.y());
  const bool adjacent = next.x - c.x == 1;
  const bool covered = adjacent && run && next.bottom > next.top && c.top <= lo && c.bottom >= hi &&
                       next.top <= lo && next.bottom >= hi;
  const bool oneRow = run && adjacent && hi - lo <= 1;
  return !covered && !oneRow;
}

// The columns' runs (those of more than one row) and the steps between them.
void runsAndSteps(const QList<QPoint>& line, const QList<LineColumn>& columns, QList<QRect>& runs,
                  QList<QLine>& steps)
{
  runs.reserve(columns.size());
  steps.reserve(columns.size());
  for (qsizetype n = 0; n < columns.size(); ++n) {
    const LineColumn& c = columns[n];
    if (c.bottom > c.top)
      runs.append(QRect(c.x, c.top, 1, c.bottom - c.top + 1));
    if (n + 1 == columns.size())
      break;
    const LineColumn& next = columns[n + 1];
    const QPoint from = line[c.last], to = line[next.first];
    if (stepNeeded(c, next, from, to))
      steps.append(QLine(from, to));
  }
}

} // namespace

void ScopeSeries::setName(const QString& name)
{
  if (name == m_name)
    return;
  m_name = name;
  Q_EMIT changed();
}

void ScopeSeries::setColor(const QColor& c)
{
  if (c == m_color)
    return;
  m_color = c;
  Q_EMIT changed();
}

void ScopeSeries::setVisible(bool on)
{
  if (on == m_visible)
    return;
  m_visible = on;
  Q_EMIT changed();
}

void ScopeSeries::setInLegend(bool on)
{
  if (on == m_inLegend)
    return;
  m_inLegend = on;
  Q_EMIT changed();
}

ScopePlot::ScopePlot(const SampleStore& store, const QList<ScopeSeries*>& series, QWidget* parent)
    : QWidget(parent), m_store(store), m_series(series)
{
  setAttribute(Qt::WA_OpaquePaintEvent);
  setCursor(Qt::CrossCursor);
  // A click or the wheel gives the chart the keyboard for its keys.
  setFocusPolicy(Qt::WheelFocus);
  setMinimumHeight(160);
  QFont f = font();
  f.setPixelSize(11);
  setFont(f);
}

void ScopePlot::SetBottomAxis(double min, double max)
{
  if (max <= min)
    max = min + 1;
  if (min == m_xMin && max == m_xMax)
    return;
  m_xMin = min;
  m_xMax = max;
  update();
}

void ScopePlot::SetRightAxisAutomatic()
{
  m_yZoomed = false;
  update();
}

int ScopePlot::legendWidth() const
{
  const QList<LegendEntry> entries = LegendEntries();
  int left = width();
  for (const LegendEntry& e : entries)
    left = std::min(left, e.rect.left());
  return entries.isEmpty() ? 0 : width() - left;
}

QList<ScopePlot::LegendEntry> ScopePlot::LegendEntries() const
{
  const QFontMetrics fm(font());
  int nameWidth = 0;
  int count = 0;
  for (const ScopeSeries* s : m_series)
    if (s->inLegend()) {
      nameWidth = std::max(nameWidth, fm.horizontalAdvance(s->name()));
      ++count;
    }
  QList<LegendEntry> entries;
  if (!count)
    return entries;
  // Too many names for one column at this height: more columns, so that no
  // series is left out.
  const int rowHeight = fm.height() + 1;
  const int rows = std::max(1, (height() - kLegendTop) / rowHeight);
  const int columns = (count + rows - 1) / rows;
  const int columnWidth = kLegendBox + 4 + nameWidth + 8;
  const int perColumn = (count + columns - 1) / columns;
  int n = 0;
  for (int i = int(m_series.size()) - 1; i >= 0; --i) {
    if (!m_series[i]->inLegend())
      continue;
    const int column = n / perColumn, row = n % perColumn;
    entries.push_back({i, QRect(width() - (columns - column) * columnWidth, kLegendTop + row * rowHeight,
                                columnWidth, fm.height())});
    ++n;
  }
  return entries;
}

QRect ScopePlot::PlotArea() const
{
  const QFontMetrics fm(font());
  const int axisLabels = fm.horizontalAdvance("-32768") + 8;
  const int bottomLabels = fm.height() + 4;
  QRect r = rect().adjusted(4, 2, 0, -bottomLabels);
  r.setRight(width() - 1 - legendWidth() - axisLabels);
  return r;
}

PlotMapping ScopePlot::Mapping() const
{
  PlotMapping m;
  const QRect area = PlotArea();
  // The right axis spans 1 % to 99 % of the plot's height.
  m.plot = QRect(area.left(), area.top() + area.height() / 100, area.width(), area.height() * 98 / 100);
  m.xMin = m_xMin;
  m.xMax = m_xMax;
  m.yBottom = m_yBottom;
  m.yTop = m_yTop;
  return m;
}

void ScopePlot::autoScale(const PlotMapping& xOnly)
{
  if (m_yZoomed)
    return;
  quint32 shown = 0;
  for (int i = 0; i < m_series.size() && i < SampleStore::kChannels; ++i)
    if (m_series[i]->isVisible())
      shown |= 1u << i;
  int lo = 0, hi = 0;
  bool any = ColumnReducer::VisibleMinMax(m_store, shown, xOnly, lo, hi);
  int olo = 0, ohi = 0;
  if (overlayRange(xOnly, shown, olo, ohi)) {
    lo = any ? std::min(lo, olo) : olo;
    hi = any ? std::max(hi, ohi) : ohi;
    any = true;
  }
  if (!any) {
    lo = -10;
    hi = 10;
  }
  if (lo == hi) {
    lo -= 1;
    hi += 1;
  }
  m_yBottom = lo;
  m_yTop = hi;
}

double ScopePlot::niceStep(double span, int maxTicks, double minStep)
{
  maxTicks = std::max(maxTicks, 1);
  const double raw = std::max(span / maxTicks, minStep);
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * p >= raw)
      return std::max(m * p, minStep);
  return std::max(10 * p, minStep);
}

void ScopePlot::DrawLine(QPainter& p, const QList<QPoint>& line, const PlotMapping& map, const QColor& colour)
{
  if (line.isEmpty())
    return;
  p.save();
  p.setClipRect(map.plot);
  p.setRenderHint(QPainter::Antialiasing, false);
  // Points of one column are a vertical run from their lowest to their
  // highest row, filled as one rectangle; the steps between columns are
  // lines, each drawn on its own (the painter leaves out a line's end pixel,
  // which the next column's run or the last point covers).
  QList<QRect> runs;
  QList<QLine> steps;
  runsAndSteps(line, lineColumns(line), runs, steps);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  if (!runs.isEmpty())
    fillRuns(p, runs, map.plot);
  p.setPen(QPen(colour, 0));
  if (!steps.isEmpty())
    p.drawLines(steps);
  p.drawPoint(line.last());
  p.restore();
}

void ScopePlot::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  PlotMapping map = Mapping();
  autoScale(map);
  map.yBottom = m_yBottom;
  map.yTop = m_yTop;
  const QFontMetrics fm(font());
  paintAxes(p, map, fm);
  paintLines(p, map);
  paintLegend(p, fm);
  paintCursors(p, map);
}

void ScopePlot::paintAxes(QPainter& p, const PlotMapping& map, const QFontMetrics& fm)
{
  const QRect area = PlotArea();
  const QRect& plot = map.plot;
  // Grid and labels of the right axis: a label step of at least 1.
  const double yStep = niceStep(m_yTop - m_yBottom, std::max(2, plot.height() / (fm.height() * 2)), 1.0);
  QPen grid(kGrid);
  grid.setStyle(Qt::DotLine);
  for (double v = std::ceil(m_yBottom / yStep) * yStep; v <= m_yTop; v += yStep) {
    const int y = map.Row(v);
    p.setPen(grid);
    p.drawLine(plot.left(), y, plot.right(), y);
    p.setPen(Qt::gray);
    p.drawText(QRect(area.right() + 6, y - fm.height() / 2, 200, fm.height()),
               Qt::AlignLeft | Qt::AlignVCenter, QString::number(qint64(std::llround(v))));
  }
  // The horizontal axis: sample positions.
  const double xStep =
      niceStep(m_xMax - m_xMin, std::max(2, plot.width() / (fm.horizontalAdvance("0000000") + 8)), 1.0);
  for (double x = std::ceil(m_xMin / xStep) * xStep; x <= m_xMax; x += xStep) {
    const int col = map.Column(x);
    p.setPen(grid);
    p.drawLine(col, plot.top(), col, plot.bottom());
    p.setPen(kSilver);
    const QString t = QString::number(qint64(std::llround(x)));
    const int w = fm.horizontalAdvance(t);
    p.drawText(QRect(col - w / 2 - 2, area.bottom() + 2, w + 4, fm.height()), Qt::AlignCenter, t);
  }
  p.setPen(Qt::gray);
  p.drawLine(area.right() + 1, area.top(), area.right() + 1, area.bottom());
}

void ScopePlot::paintLines(QPainter& p, const PlotMapping& map)
{
  // The lines, last channel underneath.
  quint32 shown = 0;
  for (int i = 0; i < m_series.size() && i < SampleStore::kChannels; ++i)
    if (m_series[i]->isVisible())
      shown |= 1u << i;
  paintOverlay(p, map, shown);
  QList<QPoint> lines[SampleStore::kChannels];
  if (m_reduced)
    ColumnReducer::Polylines(m_store, shown, map, lines);
  for (int i = int(m_series.size()) - 1; i >= 0; --i) {
    if (!(shown & (1u << i)))
      continue;
    DrawLine(p, m_reduced ? lines[i] : ColumnReducer::Polyline(m_store, i, map, false), map,
             m_series[i]->color());
  }
}

void ScopePlot::paintLegend(QPainter& p, const QFontMetrics& fm)
{
  // The legend: last series first.
  for (const LegendEntry& e : LegendEntries()) {
    const ScopeSeries* s = m_series[e.series];
    const int x = e.rect.left(), y = e.rect.top();
    const QRect box(x, y + fm.height() / 2 - 2, kLegendBox, 5);
    if (s->isVisible())
      p.fillRect(box, s->color());
    else {
      p.setPen(s->color());
      p.drawRect(box.adjusted(0, 0, -1, -1));
    }
    p.setPen(s->isVisible() ? kSilver : Qt::darkGray);
    p.drawText(QRect(x + kLegendBox + 4, y, e.rect.width() - kLegendBox - 4, fm.height()),
               Qt::AlignLeft | Qt::AlignVCenter, s->name());
  }
}

void ScopePlot::mousePressEvent(QMouseEvent* e)
{
  if (comparePress(e))
    return;
  m_pressAt = e->position().toPoint();
  m_dragButton = e->button();
  if (e->button() == Qt::LeftButton) {
    if (!m_band)
      m_band = new QRubberBand(QRubberBand::Rectangle, this);
    m_band->setGeometry(QRect(m_pressAt, QSize()));
    m_band->show();
  } else if (e->button() == Qt::RightButton) {
    m_panFromMin = m_xMin;
    m_panFromMax = m_xMax;
    setCursor(Qt::ClosedHandCursor);
  }
}

void ScopePlot::mouseMoveEvent(QMouseEvent* e)
{
  if (compareMove(e))
    return;
  const QPoint at = e->position().toPoint();
  if (m_dragButton == Qt::LeftButton && m_band) {
    m_band->setGeometry(QRect(m_pressAt, at).normalized());
  } else if (m_dragButton == Qt::RightButton) {
    const PlotMapping map = Mapping();
    const double perPixel = (m_panFromMax - m_panFromMin) / std::max(1, map.plot.width() - 1);
    const double shift = (m_pressAt.x() - at.x()) * perPixel;
    SetBottomAxis(m_panFromMin + shift, m_panFromMax + shift);
    Q_EMIT bottomAxisChangedByUser();
  }
}

void ScopePlot::mouseReleaseEvent(QMouseEvent* e)
{
  if (compareRelease(e))
    return;
  const QPoint at = e->position().toPoint();
  if (m_dragButton == Qt::LeftButton && m_band) {
    m_band->hide();
    const QRect r = QRect(m_pressAt, at).normalized();
    if (at.x() < m_pressAt.x() - 3) {
      // Dragged to the left: back out of the zoom.
      m_yZoomed = false;
      if (m_unzoomMax > m_unzoomMin)
        SetBottomAxis(m_unzoomMin, m_unzoomMax);
      update();
      Q_EMIT bottomAxisChangedByUser();
    } else if (r.width() > 3 && r.height() > 3) {
      const PlotMapping map = Mapping();
      const double perPixel = (m_xMax - m_xMin) / std::max(1, map.plot.width() - 1);
      const double perRow = (m_yTop - m_yBottom) / std::max(1, map.plot.height() - 1);
      if (!m_yZoomed) {
        m_unzoomMin = m_xMin;
        m_unzoomMax = m_xMax;
      }
      const double x0 = m_xMin + (r.left() - map.plot.left()) * perPixel;
      const double x1 = m_xMin + (r.right() - map.plot.left()) * perPixel;
      const double yTop = m_yTop - (r.top() - map.plot.top()) * perRow;
      const double yBottom = m_yTop - (r.bottom() - map.plot.top()) * perRow;
      m_yZoomed = true;
      m_yTop = yTop;
      m_yBottom = std::min(yBottom, yTop - 1e-6);
      SetBottomAxis(x0, std::max(x1, x0 + 1e-6));
      update();
      Q_EMIT bottomAxisChangedByUser();
    }
  } else if (m_dragButton == Qt::RightButton) {
    setCursor(Qt::CrossCursor);
  }
  m_dragButton = Qt::NoButton;
}

void ScopePlot::ShowWholeRecording()
{
  if (m_store.Count() == 0)
    return;
  const double first = double(m_store.FirstX()), last = double(m_store.LastX());
  m_yZoomed = false;
  // One sample still gets an axis of its own width.
  SetBottomAxis(last > first ? first : first - 1, last > first ? last : first + 1);
  update();
  Q_EMIT bottomAxisChangedByUser();
}

void ScopePlot::ZoomBottomAxis(double factor, double at)
{
  constexpr double kNarrowest = 10; // positions
  const double span = m_xMax - m_xMin;
  double wanted = std::max(kNarrowest, span * factor);
  double lo = at - (at - m_xMin) * (wanted / span);
  double hi = lo + wanted;
  if (m_store.Count() > 1) {
    const double first = double(m_store.FirstX()), last = double(m_store.LastX());
    const double whole = last - first;
    if (factor > 1 && wanted >= whole) {
      // Zoomed out as far as the recording goes: the whole of it, no more
      // (a view already wider than the recording stays as wide).
      lo = span > whole ? m_xMin : first;
      hi = span > whole ? m_xMax : last;
    } else if (wanted < whole) {
      // Inside the recording: shifted back in where it would leave it.
      if (lo < first) {
        hi += first - lo;
        lo = first;
      }
      if (hi > last) {
        lo -= hi - last;
        hi = last;
      }
    }
  }
  if (hi - lo <= 0)
    return;
  SetBottomAxis(lo, hi);
  Q_EMIT bottomAxisChangedByUser();
}

void ScopePlot::wheelEvent(QWheelEvent* e)
{
  const int steps = e->angleDelta().y();
  if (steps == 0) {
    e->ignore();
    return;
  }
  const PlotMapping map = Mapping();
  const double perPixel = (m_xMax - m_xMin) / std::max(1, map.plot.width() - 1);
  const double x = std::clamp(e->position().x(), double(map.plot.left()), double(map.plot.right()));
  const double at = m_xMin + (x - map.plot.left()) * perPixel;
  // One notch (120) zooms in or out by a quarter.
  ZoomBottomAxis(std::pow(1.25, -steps / 120.0), at);
  e->accept();
}

void ScopePlot::keyPressEvent(QKeyEvent* e)
{
  if (compareKey(e))
    return;
  const double middle = (m_xMin + m_xMax) / 2, tenth = (m_xMax - m_xMin) / 10;
  switch (e->key()) {
  case Qt::Key_Home:
    ShowWholeRecording();
    break;
  case Qt::Key_Plus:
  case Qt::Key_Equal:
    ZoomBottomAxis(0.8, middle);
    break;
  case Qt::Key_Minus:
    ZoomBottomAxis(1.25, middle);
    break;
  case Qt::Key_Left:
  case Qt::Key_Right: {
    const double shift = e->key() == Qt::Key_Left ? -tenth : tenth;
    SetBottomAxis(m_xMin + shift, m_xMax + shift);
    Q_EMIT bottomAxisChangedByUser();
    break;
  }
  default:
    QWidget::keyPressEvent(e);
    return;
  }
  e->accept();
}

void ScopePlot::mouseDoubleClickEvent(QMouseEvent*)
{
  if (m_band)
    m_band->hide();
  m_dragButton = Qt::NoButton;
  Q_EMIT doubleClicked();
}
