#pragma once
#include <QWidget>

// A round lamp: lit in its colour while on, dark otherwise; clicking it,
// or Space or Enter while it has the focus, emits clicked().
class ComLed : public QWidget
{
  Q_OBJECT
public:
  explicit ComLed(QWidget* parent = nullptr, QColor colour = QColor(0, 220, 0));
  bool isLit() const { return m_lit; }
  void setLit(bool lit);
  QSize sizeHint() const override { return {20, 20}; }

Q_SIGNALS:
  void clicked();

protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

private:
  QColor m_colour;
  bool m_lit = false;
};
