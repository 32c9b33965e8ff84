#include "widgets/ComLed.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

ComLed::ComLed(QWidget* parent, QColor colour) : QWidget(parent), m_colour(colour)
{
  setCursor(Qt::PointingHandCursor);
}

void ComLed::setLit(bool lit)
{
  if (m_lit == lit)
    return;
  m_lit = lit;
  update();
}

void ComLed::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const int d = std::min(width(), height()) - 4;
  const QRectF r((width() - d) / 2.0, (height() - d) / 2.0, d, d);
  QRadialGradient g(r.center() - QPointF(d / 6.0, d / 6.0), d / 1.5);
  const QColor base = m_lit ? m_colour : m_colour.darker(400);
  g.setColorAt(0, base.lighter(m_lit ? 160 : 120));
  g.setColorAt(1, base);
  p.setBrush(g);
  p.setPen(QPen(isEnabled() ? Qt::black : Qt::gray, 1));
  if (!isEnabled())
    p.setOpacity(0.5);
  p.drawEllipse(r);
}

void ComLed::mouseReleaseEvent(QMouseEvent* e)
{
  if (isEnabled() && e->button() == Qt::LeftButton && rect().contains(e->pos()))
    Q_EMIT clicked();
}
