#pragma once
#include <QBrush>
#include <QPen>
#include <QStaticText>
#include <QString>
#include <QWidget>
#include <vector>

// A round dial with a pointer, for directions: the range maps onto a sweep
// of the circle, clockwise from the start angle (0 = up). The position is
// kept within the range. Everything is drawn at the widget's size; the
// texts are laid out once, so painting allocates nothing.
class AngularMeter : public QWidget
{
  Q_OBJECT
public:
  explicit AngularMeter(QWidget* parent = nullptr, int minimum = 0, int maximum = 360, double startAngle = 0,
                        double sweep = 360);

  void setPosition(int value);
  int position() const { return m_position; }
  int minimum() const { return m_min; }
  int maximum() const { return m_max; }

  // A text inside the dial under its centre; empty for none.
  void setCaption(const QString& caption);
  QString caption() const { return m_caption; }
  // Ticks every minorStep, longer ones every majorStep (range units).
  void setTicks(int majorStep, int minorStep);
  // A text at a value on the rim, such as "N" at 0.
  void addLabel(int value, const QString& text);
  void setPointerColour(const QColor& c);

  QSize sizeHint() const override { return {80, 80}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override { return w; }

protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

private:
  double angleOf(double value) const;

  int m_min, m_max, m_position;
  double m_start, m_sweep;
  int m_major = 90, m_minor = 30;
  QString m_caption;
  QStaticText m_captionText;
  struct Label
  {
    int value;
    QStaticText text;
  };
  std::vector<Label> m_labels;
  QPen m_rimPen, m_tickPen, m_textPen;
  QFont m_labelFont;
  QBrush m_pointerBrush{QColor(255, 40, 40)};
  QBrush m_faceBrush{QColor(20, 20, 28)};
  QBrush m_hubBrush{QColor(200, 200, 200)};
};
