/*
 * Draws a round dial and turns it into a value that assistive tools can read. The setters store
 * state and request a repaint, and resizeEvent sizes the label font ahead of painting. Ticks,
 * labels and pointer share angleOf, so they agree on where a value lies.
 */
#include "widgets/AngularMeter.h"

#include "widgets/InstrumentAccessible.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

// The maximum is raised to at least one above the minimum, which keeps the division in angleOf
// from being by zero.
AngularMeter::AngularMeter(QWidget* parent, int minimum, int maximum, double startAngle, double sweep)
    : QWidget(parent), m_min(minimum), m_max(std::max(maximum, minimum + 1)), m_position(minimum),
      m_start(startAngle), m_sweep(sweep)
{
  m_rimPen = QPen(QColor(150, 150, 150), 1.5);
  m_tickPen = QPen(QColor(220, 220, 220), 1.0);
  m_textPen = QPen(QColor(230, 230, 230));
  m_captionText.setPerformanceHint(QStaticText::AggressiveCaching);
  RegisterInstrument("AngularMeter", QAccessible::Dial, [](const QWidget* w) {
    const auto* m = static_cast<const AngularMeter*>(w);
    return InstrumentReading{QString::number(m->position()) + QChar(0x00B0), m->position(),
                             double(m->minimum()), double(m->maximum())};
  });
}

void AngularMeter::setPosition(int value)
{
  // Clamping comes before the comparison, so on a 0 to 360 dial resting at 360 a new value of 400
  // neither repaints nor notifies.
  value = std::clamp(value, m_min, m_max);
  if (value == m_position)
    return;
  m_position = value;
  update();
  NotifyInstrumentChanged(this);
}

void AngularMeter::setCaption(const QString& caption)
{
  m_caption = caption;
  m_captionText.setText(caption);
  update();
}

void AngularMeter::setTicks(int majorStep, int minorStep)
{
  // A minor step of 0 would keep the tick loop from ending, and a major step of 0 would divide by
  // zero in its modulo.
  m_major = std::max(1, majorStep);
  m_minor = std::max(1, minorStep);
  update();
}

void AngularMeter::addLabel(int value, const QString& text)
{
  Label l{value, QStaticText(text)};
  l.text.setPerformanceHint(QStaticText::AggressiveCaching);
  m_labels.push_back(l);
  update();
}

void AngularMeter::setPointerColour(const QColor& c)
{
  m_pointerBrush = QBrush(c);
  update();
}

void AngularMeter::resizeEvent(QResizeEvent*)
{
  m_labelFont = font();
  m_labelFont.setPixelSize(std::max(7, int((std::min(width(), height()) / 2.0 - 1.5) * 0.26)));
}

double AngularMeter::angleOf(double value) const
{
  // With a range of 0 to 100, a start of -120 and a sweep of 240, the value 25 gives -120 + 0.25 *
  // 240 = -60 degrees.
  return m_start + (value - m_min) / double(m_max - m_min) * m_sweep;
}

void AngularMeter::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const double side = std::min(width(), height());
  const double r = side / 2.0 - 1.5;
  p.translate(width() / 2.0, height() / 2.0);

  p.setPen(m_rimPen);
  p.setBrush(m_faceBrush);
  p.drawEllipse(QPointF(0, 0), r, r);

  // Ticks: one rotation per tick, no path objects.
  const bool fullCircle = std::fabs(m_sweep) >= 360.0;
  // On a full circle the maximum lands on the minimum's tick, so it is left out: 0 to 360 in steps
  // of 30 ends at 330.
  const int last = fullCircle ? m_max - 1 : m_max;
  p.setPen(m_tickPen);
  for (int v = m_min; v <= last; v += m_minor) {
    // Major ticks are picked from the minor ones, counted from the minimum. With steps of 45 and
    // 30, long ticks appear only every 90 units.
    const bool major = (v - m_min) % m_major == 0;
    p.save();
    p.rotate(angleOf(v));
    p.drawLine(QPointF(0, -r + 1), QPointF(0, -r + (major ? r * 0.22 : r * 0.11)));
    p.restore();
  }

  // Rim labels, upright.
  p.setFont(m_labelFont);
  p.setPen(m_textPen);
  for (const Label& l : m_labels) {
    const double a = angleOf(l.value) * M_PI / 180.0;
    const QSizeF s = l.text.size();
    const double d = r * 0.58;
    // Zero is up and y grows downwards, hence sine for x and minus cosine for y. Half the text's
    // size centres it there.
    p.drawStaticText(QPointF(std::sin(a) * d - s.width() / 2, -std::cos(a) * d - s.height() / 2), l.text);
  }
  if (!m_caption.isEmpty()) {
    const QSizeF s = m_captionText.size();
    p.drawStaticText(QPointF(-s.width() / 2, r * 0.25), m_captionText);
  }

  // The pointer: a slim diamond from the centre to near the rim.
  p.rotate(angleOf(m_position));
  p.setPen(Qt::NoPen);
  p.setBrush(m_pointerBrush);
  const QPointF needle[4] = {{0, -r * 0.86}, {r * 0.09, 0}, {0, r * 0.18}, {-r * 0.09, 0}};
  p.drawPolygon(needle, 4);
  p.setBrush(m_hubBrush);
  p.drawEllipse(QPointF(0, 0), r * 0.07, r * 0.07);
}
