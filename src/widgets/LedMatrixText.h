#pragma once
#include <QBrush>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <vector>

// A short text on a dot-matrix display (5 x 7 dots per character, the LCD
// controller's character set), for instrument read-outs. The dots are drawn
// straight onto the widget at its size, so they stay round and sharp at any
// scale factor; painting allocates nothing.
class LedMatrixText : public QWidget
{
  Q_OBJECT
public:
  explicit LedMatrixText(int chars, QWidget* parent = nullptr);

  void setText(const QString& text);
  QString text() const { return m_text; }
  int charCount() const { return m_chars; }

  // Text shorter than the display sits at its left or right end.
  void setAlignment(Qt::Alignment a);
  void setColours(const QColor& lit, const QColor& unlit, const QColor& background);
  QColor litColour() const { return m_litBrush.color(); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  void paintEvent(QPaintEvent*) override;

private:
  void layoutGlyphs();

  int m_chars;
  QString m_text;
  Qt::Alignment m_align = Qt::AlignRight;
  std::vector<std::array<uint8_t, 7>> m_cells; // rows of each cell, worked out on setText
  QBrush m_litBrush{QColor(0, 255, 0)};
  QBrush m_unlitBrush{QColor(0, 55, 0)};
  QColor m_background{0, 0, 0};
};
