#pragma once
#include <QColor>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <cstdint>

// One line of a dot-matrix text display: a fixed number of character cells,
// each a grid of round dots, lit dots in the text colour and unlit ones dim.
// On a 5x8 grid the characters of the HD44780 LCD controller are shown dot
// for dot; other characters, and other grids, use a small fixed-pitch font
// sampled onto the dots. The text is shown without case change.
class LedMatrixLine : public QWidget
{
  Q_OBJECT
public:
  explicit LedMatrixLine(QWidget* parent = nullptr, int chars = 20, int dotsX = 9, int dotsY = 13);

  void setText(const QString& text);
  QString text() const { return m_text; }
  int charCount() const { return m_chars; }

  void setColours(const QColor& lit, const QColor& unlit, const QColor& background);
  void setDotPitch(double px);

  // The lit dots of one character cell, row by row ('#' lit, '.' unlit).
  QStringList glyphDots(QChar c) const;

  // The character's seven rows of five dots in the LCD controller's 5x8
  // generator (bit 4 the leftmost dot); false when it has none.
  static bool RomRows(QChar c, uint8_t rows[7]);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

protected:
  void paintEvent(QPaintEvent*) override;
  void changeEvent(QEvent* e) override;

private:
  QImage glyph(QChar c) const;
  void render();

  mutable QHash<char16_t, QImage> m_glyphs;
  // The whole line as last drawn; drawn again only when something changed.
  QPixmap m_picture;
  bool m_dirty = true;
  int m_chars, m_dotsX, m_dotsY;
  double m_pitch = 1.6;
  QString m_text;
  QColor m_lit{0, 255, 0}, m_unlit{0, 60, 0}, m_background{0, 0, 0};
};
