#pragma once
#include <QBrush>
#include <QWidget>
#include <array>

// A horizontal bar of lit segments for a level: the low band red, the middle
// band yellow, the rest green; unlit segments in dim shades. The position is
// kept within the range. Painting allocates nothing.
class LevelBar : public QWidget
{
  Q_OBJECT
public:
  static constexpr int kSegments = 20;

  explicit LevelBar(QWidget* parent = nullptr, int minimum = 0, int maximum = 100);

  void setPosition(int value);
  int position() const { return m_position; }
  int minimum() const { return m_min; }
  int maximum() const { return m_max; }
  // Shares of the range, in percent, of the red and the yellow band.
  void setBands(int redPercent, int yellowPercent);
  int litSegments() const;
  // Band colour of a segment (0 = left end), lit or not.
  QColor segmentColour(int segment, bool lit) const;

  QSize sizeHint() const override { return {120, 14}; }

protected:
  void paintEvent(QPaintEvent*) override;

private:
  void makeBrushes();

  int m_min, m_max, m_position;
  int m_red = 45, m_yellow = 35;
  std::array<QBrush, kSegments> m_lit, m_unlit;
};
