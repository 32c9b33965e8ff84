#include "widgets/NeedleMeter.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {
constexpr double kSweep = 100.0;
}

NeedleMeter::NeedleMeter(QWidget* parent, int minimum, int maximum)
    : QWidget(parent), m_min(minimum), m_max(std::max(maximum, minimum + 1)), m_position(minimum),
      m_firstMajor(minimum)
{
  m_tickPen = QPen(QColor(230, 230, 230), 1.0);
  m_textPen = QPen(QColor(230, 230, 230));
  m_needlePen = QPen(QColor(255, 60, 40), 2.0, Qt::SolidLine, Qt::RoundCap);
  makeLabels();
}

void NeedleMeter::setPosition(int value)
{
  value = std::clamp(value, m_min, m_max);
  if (value == m_position)
    return;
  m_position = value;
  update();
}

void NeedleMeter::setCaption(const QString& caption)
{
  m_caption = caption;
  m_captionText.setText(caption);
  update();
}

void NeedleMeter::setScale(int firstMajor, int majorStep, int minorStep, int labelDivisor)
{
  m_firstMajor = firstMajor;
  m_majorStep = std::max(1, majorStep);
  m_minorStep = std::max(1, minorStep);
  m_divisor = std::max(1, labelDivisor);
  makeLabels();
  update();
}

void NeedleMeter::makeLabels()
{
  m_labels.clear();
  for (int v = m_firstMajor; v <= m_max; v += m_majorStep) {
    Label l{v, QStaticText(m_divisor == 1 || v % m_divisor == 0
                               ? QString::number(v / m_divisor)
                               : QString::number(double(v) / m_divisor, 'f', 1))};
    l.text.setPerformanceHint(QStaticText::AggressiveCaching);
    m_labels.push_back(l);
  }
}

void NeedleMeter::resizeEvent(QResizeEvent*)
{
  m_font = font();
  m_font.setPixelSize(std::max(8, height() / 8));
}

double NeedleMeter::angleOf(double value) const
{
  return -kSweep / 2 + (value - m_min) / double(m_max - m_min) * kSweep;
}

void NeedleMeter::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), QColor(20, 20, 28));
  // A classic panel meter: the pivot near the bottom edge, the scale a
  // 100-degree arc above it, the caption between scale and pivot.
  const double half = kSweep / 2 * M_PI / 180.0;
  const double r = std::min((width() / 2.0 - 4) / std::sin(half), height() - 10.0);
  const QPointF pivot(width() / 2.0, height() - 6.0);
  p.translate(pivot);

  p.setPen(m_tickPen);
  p.setBrush(Qt::NoBrush);
  const QRectF arc(-r * 0.92, -r * 0.92, r * 1.84, r * 1.84);
  p.drawArc(arc, int((90 + kSweep / 2) * 16), int(-kSweep * 16));
  for (int v = m_min; v <= m_max; v += m_minorStep) {
    p.save();
    p.rotate(angleOf(v));
    p.drawLine(QPointF(0, -r * 0.92), QPointF(0, -r * 0.85));
    p.restore();
  }
  for (int v = m_firstMajor; v <= m_max; v += m_majorStep) {
    p.save();
    p.rotate(angleOf(v));
    p.drawLine(QPointF(0, -r * 0.92), QPointF(0, -r * 0.78));
    p.restore();
  }

  p.setFont(m_font);
  p.setPen(m_textPen);
  for (const Label& l : m_labels) {
    const double a = angleOf(l.value) * M_PI / 180.0;
    const QSizeF s = l.text.size();
    const double d = r * 0.66;
    p.drawStaticText(QPointF(std::sin(a) * d - s.width() / 2, -std::cos(a) * d - s.height() / 2), l.text);
  }
  if (!m_caption.isEmpty()) {
    const QSizeF s = m_captionText.size();
    p.drawStaticText(QPointF(-s.width() / 2, -r * 0.42 - s.height() / 2), m_captionText);
  }

  p.rotate(angleOf(m_position));
  p.setPen(m_needlePen);
  p.drawLine(QPointF(0, 0), QPointF(0, -r * 0.95));
  p.setPen(Qt::NoPen);
  p.setBrush(m_hubBrush);
  p.drawEllipse(QPointF(0, 0), 3.0, 3.0);
}
