#pragma once
#include "debug/SignalAnalysis.h"

#include <QColor>
#include <QWidget>

// The amplitude spectra of one channel of both recordings, over a common
// frequency axis from 0 to the higher half rate: the first in its series'
// colour, the second in the lighter shade the chart gives it. Each spectrum is
// drawn at most one point per pixel column (the largest amplitude there).
class SpectrumPlot : public QWidget
{
  Q_OBJECT
public:
  explicit SpectrumPlot(QWidget* parent = nullptr);
  void SetSpectra(const analysis::Spectrum& first, const analysis::Spectrum& second, const QColor& colour,
                  const QColor& secondColour);
  QSize sizeHint() const override { return {420, 200}; }

protected:
  void paintEvent(QPaintEvent* e) override;

private:
  analysis::Spectrum m_first, m_second;
  QColor m_colour = Qt::white, m_secondColour = Qt::gray;
};
