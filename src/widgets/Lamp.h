#pragma once
#include <QBrush>
#include <QColor>
#include <QPen>
#include <QWidget>

// A round signal lamp: its on-colour while lit, a dark shade of it while
// off. Drawn at the widget's size, sharp at any scale factor; the brushes
// are made when the colour or the size changes, not on every paint.
class Lamp : public QWidget
{
  Q_OBJECT
public:
  explicit Lamp(QWidget* parent = nullptr, const QColor& onColour = QColor(0, 255, 0));

  void setLit(bool lit);
  bool isLit() const { return m_lit; }
  void setOnColour(const QColor& c);
  QColor onColour() const { return m_on; }

  QSize sizeHint() const override { return {16, 16}; }

protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

private:
  void makeBrushes();

  QColor m_on;
  bool m_lit = false;
  QBrush m_litBrush, m_offBrush;
  QPen m_rim;
};
