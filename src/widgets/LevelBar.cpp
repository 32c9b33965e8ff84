/*
 * Draws a level as a row of coloured segments. The position, clamped to the range, decides how
 * many are lit; the bands decide each segment's colour. Both shades of every segment are kept as
 * brushes, rebuilt only when the bands change, and a new position repaints and notifies assistive
 * technology.
 */
#include "widgets/LevelBar.h"

#include "widgets/InstrumentAccessible.h"

#include <QPainter>
#include <algorithm>

// The maximum is raised to at least minimum + 1, so litSegments never divides by zero.
LevelBar::LevelBar(QWidget* parent, int minimum, int maximum)
    : QWidget(parent), m_min(minimum), m_max(std::max(maximum, minimum + 1)), m_position(minimum)
{
  setAttribute(Qt::WA_OpaquePaintEvent);
  makeBrushes();
  RegisterInstrument("LevelBar", QAccessible::ProgressBar, [](const QWidget* w) {
    const auto* b = static_cast<const LevelBar*>(w);
    return InstrumentReading{QString("%1 of %2").arg(b->position()).arg(b->maximum()), b->position(),
                             double(b->minimum()), double(b->maximum())};
  });
}

void LevelBar::setPosition(int value)
{
  // Clamped before the comparison, so values that stay beyond an end cause no further repaints or
  // events.
  value = std::clamp(value, m_min, m_max);
  if (value == m_position)
    return;
  m_position = value;
  update();
  NotifyInstrumentChanged(this);
}

void LevelBar::setBands(int redPercent, int yellowPercent)
{
  m_red = redPercent;
  m_yellow = yellowPercent;
  makeBrushes();
  update();
}

// The product is taken in 64 bits so that a wide range does not overflow. On 0 to 100, position 47
// gives 940 / 100, so 9 segments.
int LevelBar::litSegments() const
{
  // A segment lights once the level has reached its end; the full range
  // lights them all.
  return int((qint64(m_position - m_min) * kSegments) / (m_max - m_min));
}

QColor LevelBar::segmentColour(int segment, bool lit) const
{
  // The band of a segment is the band its middle lies in.
  const double mid = (segment + 0.5) * 100.0 / kSegments;
  // Yellow begins where red ends. With 45 and 35 percent, segment 8 (middle 42.5) is the last red
  // one, segment 15 (77.5) the last yellow one, and 16 to 19 are green.
  QColor c = mid < m_red              ? QColor(255, 0, 0)
             : mid < m_red + m_yellow ? QColor(255, 255, 0)
                                      : QColor(0, 255, 0);
  if (!lit)
    c = QColor(c.red() / 4, c.green() / 4, c.blue() / 4);
  return c;
}

void LevelBar::makeBrushes()
{
  for (int i = 0; i < kSegments; ++i) {
    m_lit[size_t(i)] = QBrush(segmentColour(i, true));
    m_unlit[size_t(i)] = QBrush(segmentColour(i, false));
  }
}

void LevelBar::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const double gap = std::max(1.0, width() / 120.0);
  // There is a gap before, between and after the segments, 21 for 20 segments: a width of 120 has
  // gaps of 1 and segments of 4.95.
  const double w = (width() - gap * (kSegments + 1)) / kSegments;
  const int lit = litSegments();
  for (int i = 0; i < kSegments; ++i) {
    p.setBrush(i < lit ? m_lit[size_t(i)] : m_unlit[size_t(i)]);
    p.drawRect(QRectF(gap + i * (w + gap), gap, w, height() - 2 * gap));
  }
}
