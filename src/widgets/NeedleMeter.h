#pragma once
#include <QBrush>
#include <QFont>
#include <QList>
#include <QPen>
#include <QRectF>
#include <QStaticText>
#include <QString>
#include <QWidget>
#include <vector>

// A panel meter: a needle over a scale arc of 100 degrees, with the caption
// between scale and pivot. The position is kept within the range. Scale texts are
// laid out when the scale changes, so painting allocates nothing.
class NeedleMeter : public QWidget
{
  Q_OBJECT
public:
  explicit NeedleMeter(QWidget* parent = nullptr, int minimum = 0, int maximum = 100);

  void setPosition(int value);
  int position() const { return m_position; }
  int minimum() const { return m_min; }
  int maximum() const { return m_max; }
  int labelDivisor() const { return m_divisor; }

  void setCaption(const QString& caption);
  QString caption() const { return m_caption; }
  // Ticks every minorStep, long ones with a number every majorStep starting
  // at firstMajor; the number shown is the value divided by labelDivisor.
  void setScale(int firstMajor, int majorStep, int minorStep, int labelDivisor);

  QSize sizeHint() const override { return {110, 80}; }

  // Where the scale's numbers and the caption are drawn, in the widget's
  // coordinates; the caption never covers a number.
  QList<QRectF> scaleTextRects() const;
  QRectF captionRect() const { return m_captionRect; }

protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void changeEvent(QEvent* e) override;

private:
  double angleOf(double value) const;
  void makeLabels();
  // Places the numbers and the caption for the widget's size and font.
  void layoutTexts();

  int m_min, m_max, m_position;
  int m_firstMajor, m_majorStep = 10, m_minorStep = 5, m_divisor = 1;
  QString m_caption;
  QStaticText m_captionText;
  struct Label
  {
    int value;
    QStaticText text;
    QRectF rect; // where it is drawn
  };
  std::vector<Label> m_labels;
  QFont m_font, m_captionFont;
  QRectF m_captionRect;
  QPen m_tickPen, m_textPen, m_needlePen;
  QBrush m_hubBrush{QColor(200, 200, 200)};
};
