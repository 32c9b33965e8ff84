/*
 * Draws the GPS window's instruments: signal bars with their scale, lamps, number rows and a sky
 * plot. Setters store a value and ask for a repaint, and paintEvent draws everything from the
 * stored state on black. The per-channel setters ignore columns outside 0..15 and values that
 * change nothing. The bars and the sky plot also take keyboard focus and register a reading for
 * screen readers, so their setters announce changes as well.
 */
#include "gps/GpsWidgets.h"

#include "widgets/InstrumentAccessible.h"

#include <QPainter>
#include <QtMath>
#include <algorithm>

namespace gpsui {

namespace {
const QColor kDark(40, 40, 40);
const QColor kGrid(70, 70, 70);
const QColor kSilver(192, 192, 192);

// The frame that shows a focused display: it takes the keyboard so that a
// screen reader user reaches it and hears its values.
void DrawFocusFrame(QPainter& p, const QWidget* w)
{
  if (!w->hasFocus())
    return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(w->palette().color(QPalette::Highlight), 2));
  // The pen is 2 px wide and centred on the outline, so the rectangle moves in by 1 px to keep the
  // frame inside the widget.
  p.drawRect(QRectF(w->rect()).adjusted(1, 1, -1, -1));
  p.restore();
}
} // namespace

SignalBars::SignalBars(QWidget* parent) : QWidget(parent)
{
  // A default QColor is invalid, so every column gets a real colour before the first value
  // arrives.
  m_colours.fill(kSilver);
  setObjectName("SVInfo");
  setFocusPolicy(Qt::StrongFocus);
  // Each channel with a satellite, by its number, as the rows under the
  // bars show them.
  RegisterInstrument(
      "gpsui::SignalBars", QAccessible::Chart,
      [](const QWidget* w) {
        const auto* b = static_cast<const SignalBars*>(w);
        QStringList channels;
        for (int i = 0; i < kColumns; ++i) {
          // A column is left out only when it has neither label nor signal. A signal without a
          // label is read by position, counted from 1: column 0 at 30 gives "channel 1: 30 dBHz".
          if (b->label(i).isEmpty() && b->value(i) == 0)
            continue;
          channels << (b->label(i).isEmpty()
                           ? QString("channel %1: %2 dBHz").arg(i + 1).arg(b->value(i))
                           : QString("satellite %1: %2 dBHz").arg(b->label(i)).arg(b->value(i)));
        }
        return InstrumentReading{channels.isEmpty() ? QStringLiteral("no satellites") : channels.join(", ")};
      },
      QStringLiteral("Signal bars"));
}

void SignalBars::setLabel(int column, const QString& label)
{
  if (column < 0 || column >= kColumns || m_labels[column] == label)
    return;
  // The label is not painted here, so only the screen reader is told and no repaint is needed.
  m_labels[column] = label;
  NotifyInstrumentChanged(this);
}

void SignalBars::setValue(int column, int value, const QColor& colour)
{
  if (column < 0 || column >= kColumns)
    return;
  // Values above kMaximum are kept, so value() and the spoken reading give the real figure; only
  // the drawn bar stops at the top.
  value = std::clamp(value, 0, 255);
  if (m_values[column] == value && m_colours[column] == colour)
    return;
  m_values[column] = value;
  m_colours[column] = colour;
  update();
  NotifyInstrumentChanged(this);
}

void SignalBars::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  const int h = height();
  // Lines every 10 dBHz, as the scale beside them.
  p.setPen(kGrid);
  for (int v = 10; v < kMaximum; v += 10) {
    // Scale uses this same formula, so its ticks meet these lines only while both widgets are
    // equally high. At height 150, 10 dBHz gives 149 - 149 * 10 / 50 = 120.
    const int y = h - 1 - (h - 1) * v / kMaximum;
    p.drawLine(0, y, width(), y);
  }
  for (int i = 0; i < kColumns; ++i) {
    const int x = i * kPitch;
    p.fillRect(x, 0, kBarWidth, h, kDark);
    // At height 150 a value of 35 gives a bar of 105 px; 60 is cut to 50 and fills the column.
    const int v = std::min(m_values[i], kMaximum);
    const int bar = h * v / kMaximum;
    if (bar > 0)
      p.fillRect(x, h - bar, kBarWidth, bar, m_colours[i]);
  }
  DrawFocusFrame(p, this);
}

void SignalBars::focusInEvent(QFocusEvent* e)
{
  QWidget::focusInEvent(e);
  // The focus frame is part of paintEvent, so gaining or losing focus needs a repaint.
  update();
}

void SignalBars::focusOutEvent(QFocusEvent* e)
{
  QWidget::focusOutEvent(e);
  update();
}

Scale::Scale(QWidget* parent) : QWidget(parent)
{
  setObjectName("VrScale1");
}

void Scale::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  QFont f = font();
  f.setPixelSize(9);
  p.setFont(f);
  p.setPen(kSilver);
  const int h = height();
  for (int v = 0; v <= SignalBars::kMaximum; v += 5) {
    const int y = h - 1 - (h - 1) * v / SignalBars::kMaximum;
    const bool major = v % 10 == 0;
    p.drawLine(0, y, major ? 6 : 3, y);
    if (major) {
      // The clamp keeps the end numbers inside the widget: at height 150 the box for 0 would start
      // at 143 and is moved up to 138, the one for 50 from -6 to 0. It needs a height of at least
      // 12, which the size hint grants.
      const QRect box(7, std::clamp(y - 6, 0, h - 12), width() - 7, 12);
      p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, QString::number(v));
    }
  }
}

LampRow::LampRow(QWidget* parent) : QWidget(parent)
{
  setObjectName("SV_Leds");
  setToolTip("SV used for navigation");
}

void LampRow::setOn(int column, bool on)
{
  if (column < 0 || column >= kColumns || m_on[column] == on)
    return;
  m_on[column] = on;
  update();
}

void LampRow::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), Qt::black);
  const int d = std::min(height() - 4, 10);
  for (int i = 0; i < kColumns; ++i) {
    // Centred under the bar of the same column: with d = 10, column 3 starts at 3 * 22 + 5 = 71.
    const QRectF lamp(i * kPitch + (kBarWidth - d) / 2.0, (height() - d) / 2.0, d, d);
    p.setPen(QColor(90, 90, 90));
    p.setBrush(m_on[i] ? QColor(0, 255, 0) : QColor(0, 60, 0));
    p.drawEllipse(lamp);
  }
}

NumberRow::NumberRow(QWidget* parent) : QWidget(parent)
{
  m_colours.fill(kSilver);
}

void NumberRow::setNumber(int column, const QString& text, const QColor& colour)
{
  // Text and colour are compared together, since a number can stay the same while its colour
  // changes.
  if (column < 0 || column >= kColumns || (m_texts[column] == text && m_colours[column] == colour))
    return;
  m_texts[column] = text;
  m_colours[column] = colour;
  update();
}

void NumberRow::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  QFont f("monospace");
  f.setStyleHint(QFont::Monospace);
  f.setPixelSize(11);
  f.setBold(true);
  p.setFont(f);
  for (int i = 0; i < kColumns; ++i) {
    p.setPen(m_colours[i]);
    p.drawText(QRect(i * kPitch, 0, kBarWidth + 2, height()), Qt::AlignCenter, m_texts[i]);
  }
}

SkyPlot::SkyPlot(QWidget* parent) : QWidget(parent)
{
  setObjectName("SkyPlot");
  setToolTip("Satellites in the sky: north up, the horizon on the outer ring, straight up in the middle");
  setFocusPolicy(Qt::StrongFocus);
  RegisterInstrument(
      "gpsui::SkyPlot", QAccessible::Chart,
      [](const QWidget* w) {
        QStringList sats;
        // The degree sign is passed once as %4, and that one argument fills both places.
        for (const Satellite& s : static_cast<const SkyPlot*>(w)->satellites())
          sats << QString("satellite %1: elevation %2%4, azimuth %3%4")
                      .arg(s.id)
                      .arg(s.elevation)
                      .arg(s.azimuth)
                      .arg(QChar(0x00B0));
        return InstrumentReading{sats.isEmpty() ? QStringLiteral("no satellites") : sats.join(", ")};
      },
      QStringLiteral("Sky plot"));
}

void SkyPlot::focusInEvent(QFocusEvent* e)
{
  QWidget::focusInEvent(e);
  update();
}

void SkyPlot::focusOutEvent(QFocusEvent* e)
{
  QWidget::focusOutEvent(e);
  update();
}

void SkyPlot::setSatellites(const QList<Satellite>& satellites)
{
  // The whole list is replaced, so a satellite missing from the new one disappears from the plot.
  m_satellites = satellites;
  update();
  NotifyInstrumentChanged(this);
}

QPointF SkyPlot::position(int elevation, int azimuth) const
{
  // The zenith falls on the centre and the horizon on the outer ring; the 16 px margin leaves room
  // for the compass letters. In a 230 x 230 widget the outer radius is 99, so elevation 30 gives r
  // = 99 * 60 / 90 = 66, and azimuth 90 puts the dot at (181, 115).
  const double r = (std::min(width(), height()) / 2.0 - 16) * (90 - std::clamp(elevation, 0, 90)) / 90.0;
  const double a = qDegreesToRadians(double(azimuth));
  // Azimuth runs clockwise from north and y grows downwards, hence sine for x and minus cosine for
  // y.
  return {width() / 2.0 + r * std::sin(a), height() / 2.0 - r * std::cos(a)};
}

void SkyPlot::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), Qt::black);
  const QPointF c(width() / 2.0, height() / 2.0);
  // The same radius as in position(); change both together or the dots leave their rings. The
  // rings stand for 0, 30 and 60 degrees, at radii 99, 66 and 33 in a 230 x 230 widget.
  const double R = std::min(width(), height()) / 2.0 - 16;
  p.setPen(kGrid);
  p.setBrush(Qt::NoBrush);
  for (int e : {0, 30, 60})
    p.drawEllipse(c, R * (90 - e) / 90.0, R * (90 - e) / 90.0);
  p.drawLine(QPointF(c.x() - R, c.y()), QPointF(c.x() + R, c.y()));
  p.drawLine(QPointF(c.x(), c.y() - R), QPointF(c.x(), c.y() + R));
  QFont f = font();
  f.setPixelSize(10);
  p.setFont(f);
  p.setPen(kSilver);
  p.drawText(QRectF(c.x() - 10, c.y() - R - 15, 20, 13), Qt::AlignCenter, "N");
  p.drawText(QRectF(c.x() - 10, c.y() + R + 2, 20, 13), Qt::AlignCenter, "S");
  p.drawText(QRectF(c.x() + R + 2, c.y() - 7, 14, 13), Qt::AlignCenter, "E");
  p.drawText(QRectF(c.x() - R - 16, c.y() - 7, 14, 13), Qt::AlignCenter, "W");
  f.setPixelSize(9);
  p.setFont(f);
  for (const Satellite& s : m_satellites) {
    const QPointF at = position(s.elevation, s.azimuth);
    p.setPen(Qt::NoPen);
    p.setBrush(s.colour);
    p.drawEllipse(at, 5, 5);
    p.setPen(s.colour);
    p.drawText(QRectF(at.x() + 6, at.y() - 6, 24, 12), Qt::AlignLeft | Qt::AlignVCenter,
               QString::number(s.id));
  }
  DrawFocusFrame(p, this);
}

} // namespace gpsui
