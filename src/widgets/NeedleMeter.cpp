/*
 * Draws a needle over a tick scale with numbers and a caption. Work is split in three: makeLabels
 * builds the number texts when the scale changes, layoutTexts measures and places them and the
 * caption for the current size and font, and paintEvent draws from those results. FrameOf gives
 * layout and painting the same pivot and radius, and angleOf turns values into angles for ticks,
 * numbers and needle alike. Only a changed position notifies assistive technology.
 */
#include "widgets/NeedleMeter.h"

#include "widgets/InstrumentAccessible.h"

#include <QEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {
// Degrees from one end of the scale to the other, half of them on each side of upright.
constexpr double kSweep = 100.0;
}

// The range spans at least 1, because angleOf divides by it.
NeedleMeter::NeedleMeter(QWidget* parent, int minimum, int maximum)
    : QWidget(parent), m_min(minimum), m_max(std::max(maximum, minimum + 1)), m_position(minimum),
      m_firstMajor(minimum)
{
  m_tickPen = QPen(QColor(230, 230, 230), 1.0);
  m_textPen = QPen(QColor(230, 230, 230));
  m_needlePen = QPen(QColor(255, 60, 40), 2.0, Qt::SolidLine, Qt::RoundCap);
  makeLabels();
  // Read in the scale's units (tenths of a volt are volts), named by its
  // caption.
  RegisterInstrument(
      "NeedleMeter", QAccessible::Dial,
      [](const QWidget* w) {
        const auto* m = static_cast<const NeedleMeter*>(w);
        const double d = m->labelDivisor();
        // Position 137 with divisor 10 is read as "13.7"; the limits are divided likewise, so
        // number and range share one unit.
        const double v = m->position() / d;
        return InstrumentReading{d == 1 ? QString::number(m->position()) : QString::number(v, 'f', 1), v,
                                 m->minimum() / d, m->maximum() / d};
      },
      QStringLiteral("Meter"));
}

void NeedleMeter::setPosition(int value)
{
  value = std::clamp(value, m_min, m_max);
  if (value == m_position)
    return;
  m_position = value;
  update();
  NotifyInstrumentChanged(this);
}

void NeedleMeter::setCaption(const QString& caption)
{
  // The caption names the meter for screen readers, unless the window
  // named it otherwise.
  if (accessibleName().isEmpty() || accessibleName() == m_caption)
    setAccessibleName(caption);
  // Stored only after the test above, which has to compare the accessible name with the previous
  // caption to tell a name set here from one set by the window.
  m_caption = caption;
  m_captionText.setText(caption);
  layoutTexts();
  update();
}

void NeedleMeter::setScale(int firstMajor, int majorStep, int minorStep, int labelDivisor)
{
  m_firstMajor = firstMajor;
  // The steps drive the loops in makeLabels and paintEvent, which would never end with a step of
  // zero; the divisor is kept from zero for the divisions.
  m_majorStep = std::max(1, majorStep);
  m_minorStep = std::max(1, minorStep);
  m_divisor = std::max(1, labelDivisor);
  makeLabels();
  // Must follow makeLabels, whose new labels have empty rectangles until they are placed.
  layoutTexts();
  update();
}

void NeedleMeter::makeLabels()
{
  m_labels.clear();
  for (int v = m_firstMajor; v <= m_max; v += m_majorStep) {
    // Whole results drop the decimal: with divisor 10, 120 becomes "12" and 125 becomes "12.5".
    Label l{v, QStaticText(m_divisor == 1 || v % m_divisor == 0
                               ? QString::number(v / m_divisor)
                               : QString::number(double(v) / m_divisor, 'f', 1))};
    l.text.setPerformanceHint(QStaticText::AggressiveCaching);
    m_labels.push_back(l);
  }
}

void NeedleMeter::resizeEvent(QResizeEvent*)
{
  layoutTexts();
}

void NeedleMeter::changeEvent(QEvent* e)
{
  QWidget::changeEvent(e);
  // The texts are measured in the widget's font, so their rectangles are out of date once it
  // changes.
  if (e->type() == QEvent::FontChange)
    layoutTexts();
}

namespace {
// The pivot near the bottom edge and the scale's radius, for a widget size.
struct Frame
{
  QPointF pivot;
  double r;
};
// The radius is the smaller of what width and height allow. At 110 x 80 the pivot is at (55, 74);
// the width allows 51 / sin 50°, about 66.6, and the height 70, so the radius is 66.6 and the arc
// stays 4 px or more from the sides.
Frame FrameOf(QSizeF size)
{
  const double half = kSweep / 2 * M_PI / 180.0;
  return {QPointF(size.width() / 2.0, size.height() - 6.0),
          std::min((size.width() / 2.0 - 4) / std::sin(half), size.height() - 10.0)};
}
constexpr double kHub = 3.0;
} // namespace

void NeedleMeter::layoutTexts()
{
  m_font = font();
  // Only the size of the widget's font is replaced: an eighth of the height, but at least 8 px.
  m_font.setPixelSize(std::max(8, height() / 8));
  const Frame f = FrameOf(size());
  for (Label& l : m_labels) {
    // Prepared with the font paintEvent will use, so the size measured here is the size drawn.
    l.text.prepare(QTransform(), m_font);
    const double a = angleOf(l.value) * M_PI / 180.0;
    const QSizeF s = l.text.size();
    const double d = f.r * 0.66;
    // Angle 0 points up, hence sine for x and minus cosine for y. The number is centred on a point
    // at 66 percent of the radius, inside the long ticks, which end at 78 percent.
    l.rect = QRectF(f.pivot + QPointF(std::sin(a) * d - s.width() / 2, -std::cos(a) * d - s.height() / 2), s);
  }
  // The caption sits just above the pivot's hub, below the numbers; on a
  // meter too small for that its letters get smaller, down to 6 px.
  m_captionFont = m_font;
  // Reset first, so that an emptied caption leaves no old rectangle behind for captionRect.
  m_captionRect = QRectF();
  if (m_caption.isEmpty())
    return;
  // Stops at the first size whose rectangle meets no number. The font is at least 8 px here, so
  // the loop runs and sets the rectangle.
  for (int px = m_font.pixelSize(); px >= 6; --px) {
    m_captionFont.setPixelSize(px);
    m_captionText.prepare(QTransform(), m_captionFont);
    const QSizeF s = m_captionText.size();
    m_captionRect =
        QRectF(f.pivot.x() - s.width() / 2, f.pivot.y() - kHub - 1 - s.height(), s.width(), s.height());
    if (std::none_of(m_labels.begin(), m_labels.end(),
                     [&](const Label& l) { return l.rect.intersects(m_captionRect); }))
      break;
  }
}

QList<QRectF> NeedleMeter::scaleTextRects() const
{
  QList<QRectF> rects;
  for (const Label& l : m_labels)
    rects << l.rect;
  return rects;
}

double NeedleMeter::angleOf(double value) const
{
  // On a range of 0 to 100, value 0 lies at -50 degrees, 25 at -25 and 100 at +50.
  return -kSweep / 2 + (value - m_min) / double(m_max - m_min) * kSweep;
}

void NeedleMeter::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), QColor(20, 20, 28));
  // A classic panel meter: the pivot near the bottom edge, the scale a
  // 100-degree arc above it, the caption between scale and pivot.
  const Frame f = FrameOf(size());
  const double r = f.r;
  const QPointF pivot = f.pivot;
  // With the pivot as origin, a tick is a vertical line turned by its value's angle.
  p.translate(pivot);

  p.setPen(m_tickPen);
  p.setBrush(Qt::NoBrush);
  const QRectF arc(-r * 0.92, -r * 0.92, r * 1.84, r * 1.84);
  // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock: this starts at 140
  // degrees and runs 100 degrees clockwise to 40.
  p.drawArc(arc, int((90 + kSweep / 2) * 16), int(-kSweep * 16));
  for (int v = m_min; v <= m_max; v += m_minorStep) {
    // Each tick restores the painter, or the rotations would add up.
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

  // The texts where layoutTexts placed them, in the widget's coordinates.
  p.resetTransform();
  p.setFont(m_font);
  p.setPen(m_textPen);
  for (const Label& l : m_labels)
    p.drawStaticText(l.rect.topLeft(), l.text);
  if (!m_caption.isEmpty()) {
    p.setFont(m_captionFont);
    p.drawStaticText(m_captionRect.topLeft(), m_captionText);
  }

  // The reset for the texts also dropped the pivot as origin. The needle and hub come last so that
  // they lie over the scale and texts.
  p.translate(pivot);
  p.rotate(angleOf(m_position));
  p.setPen(m_needlePen);
  p.drawLine(QPointF(0, 0), QPointF(0, -r * 0.95));
  p.setPen(Qt::NoPen);
  p.setBrush(m_hubBrush);
  p.drawEllipse(QPointF(0, 0), kHub, kHub);
}
