/*
 * Paints a lamp from two ready-made gradient brushes, one lit and one dark, and reports "on" or
 * "off" to assistive technology. The brushes depend on colour and size, so both a colour change
 * and a resize rebuild them; switching the lamp only picks the other brush, repaints and notifies.
 */
#include "widgets/Lamp.h"

#include "widgets/InstrumentAccessible.h"

#include <QPainter>
#include <QRadialGradient>
#include <algorithm>

Lamp::Lamp(QWidget* parent, const QColor& onColour) : QWidget(parent), m_on(onColour)
{
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  m_rim = QPen(QColor(90, 90, 90), 1.0);
  makeBrushes();
  RegisterInstrument(
      "Lamp", QAccessible::StaticText,
      [](const QWidget* w) {
        return InstrumentReading{static_cast<const Lamp*>(w)->isLit() ? QStringLiteral("on")
                                                                      : QStringLiteral("off")};
      },
      QStringLiteral("Lamp"));
}

void Lamp::setLit(bool lit)
{
  if (lit == m_lit)
    return;
  m_lit = lit;
  update();
  NotifyInstrumentChanged(this);
}

void Lamp::setOnColour(const QColor& c)
{
  if (c == m_on)
    return;
  m_on = c;
  makeBrushes();
  update();
}

void Lamp::resizeEvent(QResizeEvent*)
{
  makeBrushes();
}

void Lamp::makeBrushes()
{
  const double r = std::min(width(), height()) / 2.0;
  const QPointF c(width() / 2.0, height() / 2.0);
  // The focal point lies a third of the radius up and left of the centre, which puts the highlight
  // there.
  QRadialGradient lit(c, r, c - QPointF(r / 3, r / 3));
  lit.setColorAt(0, m_on.lighter(170));
  lit.setColorAt(1, m_on);
  m_litBrush = QBrush(lit);
  QRadialGradient off(c, r, c - QPointF(r / 3, r / 3));
  // A quarter of the brightness, but at least 40: value 255 gives 63, while value 100 would give
  // 25 and is raised to 40.
  const QColor dark = QColor::fromHsv(m_on.hue(), m_on.saturation(), std::max(40, m_on.value() / 4));
  off.setColorAt(0, dark.lighter(160));
  off.setColorAt(1, dark);
  m_offBrush = QBrush(off);
}

void Lamp::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(m_rim);
  p.setBrush(m_lit ? m_litBrush : m_offBrush);
  // One pixel less than the widget leaves room for half the rim's width on each side: at 16 px the
  // circle is 15 wide and starts at 0.5.
  const double d = std::min(width(), height()) - 1.0;
  p.drawEllipse(QRectF((width() - d) / 2, (height() - d) / 2, d, d));
}
