/*
 * Keeps the last value given for each of eight channels, clamped to -128..127, and repaints the
 * bars when one changes.
 */
#include "params/RxChannelBars.h"

#include <QPainter>
#include <algorithm>

RxChannelBars::RxChannelBars(QWidget* parent) : QWidget(parent)
{
  setMinimumSize(8 * 20, 100);
}

void RxChannelBars::setValue(int column, int value)
{
  const int v = std::clamp(value, -128, 127);
  if (m_values[size_t(column)] == v)
    return;
  m_values[size_t(column)] = v;
  update();
}

void RxChannelBars::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.fillRect(rect(), QColor(20, 20, 20));
  const int labelH = fontMetrics().height() + 2;
  const int h = height() - labelH;
  const double colW = width() / 8.0;
  const int zero = h / 2;
  p.setPen(QColor(90, 90, 90));
  p.drawLine(0, zero, width(), zero);
  for (int i = 0; i < 8; ++i) {
    const int x = int(i * colW + 3);
    const int w = int(colW - 6);
    const int v = m_values[size_t(i)];
    // Full deflection stops two pixels short of the edge: with h = 104, -128 gives -50 and 127
    // gives 49. A negative length is drawn downwards from zero, since QRect needs a positive
    // height.
    const int len = int(double(v) / 128.0 * (h / 2.0 - 2));
    const QRect bar = len >= 0 ? QRect(x, zero - len, w, len) : QRect(x, zero, w, -len);
    p.fillRect(bar, QColor(0, 200, 0));
    p.setPen(Qt::white);
    p.drawText(QRect(int(i * colW), h, int(colW), labelH), Qt::AlignCenter, QString::number(i + 1));
  }
}
