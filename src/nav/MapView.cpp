#include "nav/MapView.h"

#include <QMouseEvent>
#include <QPainter>

namespace {
QSize MarkerSize(MapMarker::Kind k)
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
} // namespace

MapMarker::MapMarker(Kind kind, QWidget* parent) : QWidget(parent), m_kind(kind)
{
  setFixedSize(MarkerSize(kind));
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
  switch (m_kind) {
  case Kind::Aircraft:
    p.setPen(m_pen);
    p.setBrush(m_brush);
    p.drawEllipse(QRectF(1, 1, 12, 12));
    // Black adds nothing, the needle's white pixels show white.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setCompositionMode(QPainter::CompositionMode_Plus);
    p.drawImage(0, 0, m_needle);
    break;
  case Kind::Target:
    p.setPen(m_pen);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(1.5, 1.5, 10, 10));
    p.drawLine(QPointF(6.5, 0), QPointF(6.5, 13));
    p.drawLine(QPointF(0, 6.5), QPointF(13, 6.5));
    break;
  case Kind::Flag: {
    // The clicked point is (7, 3): the top of the pole.
    p.setPen(m_pen);
    p.drawLine(QPointF(7.5, 3), QPointF(7.5, 15.5));
    const QPointF cloth[3] = {{8, 3}, {14.5, 5.5}, {8, 8.5}};
    p.setPen(Qt::NoPen);
    p.setBrush(m_brush);
    p.drawPolygon(cloth, 3);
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
