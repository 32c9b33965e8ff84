/*
 * Paints a lamp from its lit state and acts as a push button for mouse and keyboard. State changes
 * repaint it and notify accessibility, while a click only emits the signal and leaves the lamp as
 * it is.
 */
#include "widgets/ComLed.h"

#include "widgets/InstrumentAccessible.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

ComLed::ComLed(QWidget* parent, QColor colour) : QWidget(parent), m_colour(colour)
{
  setCursor(Qt::PointingHandCursor);
  // Reached with Tab and pressed with Space or Enter, as a button is.
  setFocusPolicy(Qt::StrongFocus);
  RegisterInstrument("ComLed", QAccessible::Button, [](const QWidget* w) {
    return InstrumentReading{static_cast<const ComLed*>(w)->isLit() ? QStringLiteral("on")
                                                                    : QStringLiteral("off")};
  });
}

void ComLed::setLit(bool lit)
{
  if (m_lit == lit)
    return;
  m_lit = lit;
  update();
  NotifyInstrumentChanged(this);
}

void ComLed::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The margin leaves room for the focus ring: a 20 by 20 widget gets a 16 pixel lamp starting at
  // 2.
  const int d = std::min(width(), height()) - 4;
  const QRectF r((width() - d) / 2.0, (height() - d) / 2.0, d, d);
  QRadialGradient g(r.center() - QPointF(d / 6.0, d / 6.0), d / 1.5);
  // A factor of 400 divides the brightness by four, so the unlit lamp keeps its hue.
  const QColor base = m_lit ? m_colour : m_colour.darker(400);
  g.setColorAt(0, base.lighter(m_lit ? 160 : 120));
  g.setColorAt(1, base);
  p.setBrush(g);
  p.setPen(QPen(isEnabled() ? Qt::black : Qt::gray, 1));
  if (!isEnabled())
    p.setOpacity(0.5);
  p.drawEllipse(r);
  if (hasFocus()) {
    p.setOpacity(1);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
    p.drawEllipse(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75));
  }
}

void ComLed::keyPressEvent(QKeyEvent* e)
{
  const bool press = e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
  // Enter on the numeric keypad arrives with the keypad modifier, so that one is let through.
  if (press && !(e->modifiers() & ~Qt::KeypadModifier)) {
    if (isEnabled() && !e->isAutoRepeat())
      Q_EMIT clicked();
    // Repeats of a held key are accepted without a click, which keeps them from reaching the
    // parent widget.
    e->accept();
    return;
  }
  QWidget::keyPressEvent(e);
}

void ComLed::focusInEvent(QFocusEvent* e)
{
  QWidget::focusInEvent(e);
  update();
}

void ComLed::focusOutEvent(QFocusEvent* e)
{
  QWidget::focusOutEvent(e);
  update();
}

void ComLed::mouseReleaseEvent(QMouseEvent* e)
{
  // Letting go outside the widget's rectangle cancels the click.
  if (isEnabled() && e->button() == Qt::LeftButton && rect().contains(e->pos()))
    Q_EMIT clicked();
}
