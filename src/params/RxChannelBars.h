#pragma once
#include <QWidget>
#include <array>

// Eight vertical bars of the receiver channels, -128 at the bottom, 127 at
// the top, zero in the middle.
class RxChannelBars : public QWidget
{
  Q_OBJECT
public:
  explicit RxChannelBars(QWidget* parent = nullptr);
  void setValue(int column, int value);
  int value(int column) const { return m_values[size_t(column)]; }
  QSize sizeHint() const override { return {8 * 26, 140}; }

protected:
  void paintEvent(QPaintEvent*) override;

private:
  std::array<int, 8> m_values{};
};
