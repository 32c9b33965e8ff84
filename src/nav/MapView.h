#pragma once
#include <QBrush>
#include <QImage>
#include <QPen>
#include <QPixmap>
#include <QWidget>

// One of the three small pictures in front of the map: the aircraft
// (14 x 14, with the heading needle), the target (13 x 13) and the flag of
// the point last clicked (15 x 16), each drawn at twice that size with an
// outline in black and white, so that it shows on any photo. Each is its own
// child widget, so moving one repaints only the few pixels it leaves and
// enters; its middle sits on its point.
class MapMarker : public QWidget
{
  Q_OBJECT
public:
  enum class Kind { Aircraft, Target, Flag };
  MapMarker(Kind kind, QWidget* parent);
  Kind kind() const { return m_kind; }
  // The picture's size as designed; the widget is larger.
  QSize designSize() const;

  // The aircraft's needle layer, 14 x 14: the needle XOR-drawn in white on
  // black, so drawing a needle again takes it away. It is added onto the
  // marker, where black changes nothing.
  QImage& needleLayer() { return m_needle; }

protected:
  void paintEvent(QPaintEvent*) override;

private:
  Kind m_kind;
  QImage m_needle;
  QPen m_pen;
  QBrush m_brush;
};

// The map area: the picture stretched to the area's size (no aspect ratio
// kept), or nothing, so that the panel behind shows its hint. The picture
// is scaled once per size change and painted only where it is exposed.
class MapView : public QWidget
{
  Q_OBJECT
public:
  explicit MapView(QWidget* parent = nullptr);

  void setPicture(const QImage& picture);
  void clearPicture();
  bool hasPicture() const { return !m_source.isNull(); }
  // The decoded picture (it may be reduced from the file's size).
  const QImage& picture() const { return m_source; }

Q_SIGNALS:
  void mouseMoved(int x, int y);
  void mousePressed(int x, int y);
  void resized();

protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent*) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;

private:
  void rescale();

  QImage m_source;
  QPixmap m_scaled;
};
