/*
 * Draws two amplitude spectra as lines on black over shared frequency and amplitude axes.
 * SetSpectra keeps its own copies and requests a repaint; paintEvent derives both scales from
 * those copies each time, so nothing has to be kept in step between calls.
 */
#include "debug/SpectrumPlot.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

SpectrumPlot::SpectrumPlot(QWidget* parent) : QWidget(parent)
{
  // Qt no longer clears the background, so paintEvent must fill the whole widget itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(240, 140);
  QFont f = font();
  f.setPixelSize(11);
  setFont(f);
}

void SpectrumPlot::SetSpectra(const analysis::Spectrum& first, const analysis::Spectrum& second,
                              const QColor& colour, const QColor& secondColour)
{
  m_first = first;
  m_second = second;
  m_colour = colour;
  m_secondColour = secondColour;
  update();
}

void SpectrumPlot::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  const QFontMetrics fm(font());
  const QRect plot = rect().adjusted(fm.horizontalAdvance("00000") + 6, 4, -8, -fm.height() - 6);
  // An empty spectrum has binWidth 0; testing it first keeps size() - 1 from wrapping round.
  const auto top = [](const analysis::Spectrum& s) {
    return s.binWidth > 0 ? s.Frequency(double(s.amplitude.size() - 1)) : 0.0;
  };
  const double fMax = std::max(top(m_first), top(m_second));
  float aMax = 0;
  for (const analysis::Spectrum* s : {&m_first, &m_second})
    for (size_t k = 1; k < s->amplitude.size(); ++k) // the zero frequency would dwarf the rest
      aMax = std::max(aMax, s->amplitude[k]);
  p.setPen(Qt::gray);
  p.drawRect(plot.adjusted(0, 0, -1, -1));
  // Returning here also keeps the divisions by fMax and aMax below from meeting zero.
  if (fMax <= 0 || aMax <= 0) {
    p.drawText(plot, Qt::AlignCenter, "No spectrum: too few samples");
    return;
  }
  const bool hz = m_first.rateHz > 0 || m_second.rateHz > 0;
  // Frequency labels at five places.
  for (int i = 0; i <= 4; ++i) {
    const double f = fMax * i / 4;
    const int x = plot.left() + int(std::lround((plot.width() - 1) * i / 4.0));
    // Without a rate the axis ends at 0.5, so its second label, 0.125, needs three decimals.
    const QString t = QString::number(f, 'f', fMax < 1 ? 3 : 1);
    p.drawText(QRect(x - 30, plot.bottom() + 2, 60, fm.height()), Qt::AlignHCenter, t);
  }
  // The unit inside the plot's upper right corner, clear of the labels.
  p.drawText(QRect(plot.right() - 124, plot.top() + 2, 120, fm.height()), Qt::AlignRight,
             hz ? "Hz" : "1/sample");
  p.drawText(QRect(0, plot.top(), plot.left() - 4, fm.height()), Qt::AlignRight,
             QString::number(double(aMax), 'g', 3));
  p.setClipRect(plot);
  // The second spectrum goes first, so the first lies on top where they cross.
  for (const auto& [s, colour] : {std::pair{&m_second, m_secondColour}, std::pair{&m_first, m_colour}}) {
    if (s->amplitude.size() < 2)
      continue;
    QList<QPoint> pts;
    // No column is -1, so the first point is always appended before pts.last() is used.
    int lastX = -1, bestY = 0;
    for (size_t k = 1; k < s->amplitude.size(); ++k) {
      const int x = plot.left() + int(std::lround(s->Frequency(double(k)) / fMax * (plot.width() - 1)));
      const int y = plot.bottom() - int(std::lround(double(s->amplitude[k]) / aMax * (plot.height() - 1)));
      // Frequencies rise with k, so points sharing a column are neighbours; y grows downwards, so
      // the smallest y is the largest amplitude.
      if (x == lastX) {
        bestY = std::min(bestY, y);
        pts.last().setY(bestY);
        continue;
      }
      lastX = x;
      bestY = y;
      pts << QPoint(x, y);
    }
    p.setPen(QPen(colour, 0));
    p.drawPolyline(pts.constData(), int(pts.size()));
  }
}
