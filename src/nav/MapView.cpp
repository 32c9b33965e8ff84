#include "nav/MapView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {
// The markers are drawn from their design pictures (aircraft 14 x 14,
// target 13 x 13, flag 15 x 16) at twice that size, so that they can be
// seen on a photo, with a margin for their outline.
constexpr int kScale = 2;
constexpr int kPad = 2;

QSize DesignSize(MapMarker::Kind k)
{
  switch (k) {
  case MapMarker::Kind::Aircraft:
    return {14, 14};
  case MapMarker::Kind::Target:
    return {13, 13};
  case MapMarker::Kind::Flag:
    break;
  }
  return {15, 16};
}

// A line in its colour, edged in black and then in white, one pixel each:
// it shows on a light photo as on a dark one.
void StrokeOutlined(QPainter& p, const QPainterPath& path, const QPen& pen)
{
  const double px = 1.0 / kScale; // one screen pixel in design units
  QPen edge = pen;
  edge.setCapStyle(Qt::RoundCap);
  edge.setJoinStyle(Qt::RoundJoin);
  p.setBrush(Qt::NoBrush);
  edge.setColor(Qt::white);
  edge.setWidthF(pen.widthF() + 4 * px);
  p.strokePath(path, edge);
  edge.setColor(Qt::black);
  edge.setWidthF(pen.widthF() + 2 * px);
  p.strokePath(path, edge);
  p.strokePath(path, pen);
}
} // namespace

QSize MapMarker::designSize() const
{
  return DesignSize(m_kind);
}

MapMarker::MapMarker(Kind kind, QWidget* parent) : QWidget(parent), m_kind(kind)
{
  setFixedSize(DesignSize(kind) * kScale + QSize(2 * kPad, 2 * kPad));
  setAttribute(Qt::WA_TransparentForMouseEvents); // clicks go to the map under it
  // Pens and brushes made once: a marker is painted whenever it moves.
  switch (kind) {
  case Kind::Aircraft:
    m_pen = QPen(QColor(255, 40, 40), 1.5);
    m_brush = QBrush(QColor(120, 0, 0, 200));
    break;
  case Kind::Target:
    m_pen = QPen(QColor(255, 230, 0), 1.6);
    break;
  case Kind::Flag:
    m_pen = QPen(QColor(240, 240, 240), 1.4);
    m_brush = QBrush(QColor(0, 230, 255));
    break;
  }
  if (kind == Kind::Aircraft) {
    m_needle = QImage(14, 14, QImage::Format_RGB32);
    m_needle.fill(Qt::black);
  }
}

void MapMarker::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(kPad, kPad);
  p.scale(kScale, kScale);
  switch (m_kind) {
  case Kind::Aircraft: {
    QPainterPath disc;
    disc.addEllipse(QRectF(1, 1, 12, 12));
    p.fillPath(disc, m_brush);
    StrokeOutlined(p, disc, m_pen);
    // Black adds nothing, the needle's white pixels show white.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setCompositionMode(QPainter::CompositionMode_Plus);
    p.drawImage(QRectF(0, 0, 14, 14), m_needle);
    break;
  }
  case Kind::Target: {
    QPainterPath cross;
    cross.addEllipse(QRectF(1.5, 1.5, 10, 10));
    cross.moveTo(6.5, 0);
    cross.lineTo(6.5, 13);
    cross.moveTo(0, 6.5);
    cross.lineTo(13, 6.5);
    StrokeOutlined(p, cross, m_pen);
    break;
  }
  case Kind::Flag: {
    // The clicked point is (7, 3): the top of the pole.
    QPainterPath pole;
    pole.moveTo(7.5, 3);
    pole.lineTo(7.5, 15.5);
    const QPointF cloth[3] = {{8, 3}, {14.5, 5.5}, {8, 8.5}};
    QPainterPath flag;
    flag.addPolygon(QPolygonF(QList<QPointF>(cloth, cloth + 3)));
    flag.closeSubpath();
    StrokeOutlined(p, pole, m_pen);
    StrokeOutlined(p, flag, QPen(Qt::black, 0.01));
    p.fillPath(flag, m_brush);
    break;
  }
  }
}

MapView::MapView(QWidget* parent) : QWidget(parent)
{
  setMouseTracking(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void MapView::setPicture(const QImage& picture)
{
  m_source = picture;
  // With a picture the whole area is covered: nothing behind needs painting.
  setAttribute(Qt::WA_OpaquePaintEvent, !m_source.isNull());
  rescale();
  update();
}

void MapView::clearPicture()
{
  setPicture(QImage());
}

void MapView::rescale()
{
  if (m_source.isNull() || width() <= 0 || height() <= 0) {
    m_scaled = QPixmap();
    return;
  }
  const qreal dpr = devicePixelRatioF();
  m_scaled =
      QPixmap::fromImage(m_source.scaled(size() * dpr, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  m_scaled.setDevicePixelRatio(dpr);
}

void MapView::resizeEvent(QResizeEvent*)
{
  rescale();
  emit resized();
}

void MapView::paintEvent(QPaintEvent* e)
{
  if (m_scaled.isNull())
    return;
  if (m_scaled.deviceIndependentSize().toSize() != size())
    rescale();
  // Only the parts the markers left or entered: the region's own rectangles,
  // not the box around them, which spans the map when two markers move.
  QPainter p(this);
  const qreal dpr = m_scaled.devicePixelRatio();
  for (const QRect& r : e->region())
    p.drawPixmap(r, m_scaled, QRectF(r.x() * dpr, r.y() * dpr, r.width() * dpr, r.height() * dpr));
}

void MapView::mouseMoveEvent(QMouseEvent* e)
{
  emit mouseMoved(e->position().toPoint().x(), e->position().toPoint().y());
}

void MapView::mousePressEvent(QMouseEvent* e)
{
  emit mousePressed(e->position().toPoint().x(), e->position().toPoint().y());
}
