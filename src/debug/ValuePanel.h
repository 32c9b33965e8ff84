#pragma once
#include <QFrame>
#include <QLabel>
#include <QList>
#include <QPointF>
#include <QRawFont>
#include <array>
#include <memory>

// Draws short lines of one font (a value's digits and sign, the turning
// character) from glyphs looked up once per character: no text layout and
// no shaping per line, which for ten replies a second was most of what
// drawing the values cost. The glyphs land where a label's text layout puts
// them; a character the font lacks is laid out as a label would.
class GlyphLine
{
public:
  explicit GlyphLine(const QFont& font);
  const QFont& font() const { return m_font; }
  qreal height() const { return m_height; }
  // The width a label's text layout gives text.
  qreal advance(const QString& text);
  // Draws text with the top of its line at x, y.
  void draw(QPainter& p, qreal x, qreal y, const QString& text);

private:
  struct Glyph
  {
    quint32 index = 0;
    qreal advance = 0;
    bool looked = false;
  };
  const Glyph* glyph(QChar c);

  QFont m_font;
  QRawFont m_raw;
  qreal m_ascent = 0;
  qreal m_height = 0;
  std::array<Glyph, 128> m_ascii{};
  QList<quint32> m_indexes;
  QList<QPointF> m_positions;
};

// A label of one line of plain text, drawn from its font's glyphs (see
// GlyphLine); aligned left, centred or right, and centred in height.
class GlyphLabel : public QLabel
{
  Q_OBJECT
public:
  GlyphLabel(const QString& text, QWidget* parent);

protected:
  void paintEvent(QPaintEvent*) override;

private:
  std::unique_ptr<GlyphLine> m_glyphs;
};

// A value under its name on the debug window's black panel. It holds what
// the row shows (its text, colour and font, its place and its name for a
// screen reader), but the panel draws it: ten replies a second then cost
// one paint of the panel instead of one per changed value.
class PanelValue : public QLabel
{
  Q_OBJECT
public:
  explicit PanelValue(const QString& text, QWidget* parent);

protected:
  void paintEvent(QPaintEvent*) override {}
};

// The black panel of the analog group. It draws the text of every value
// shown on it in one paint; the names are labels of their own, which a
// new value does not touch.
class ValuePanel : public QFrame
{
  Q_OBJECT
public:
  explicit ValuePanel(QWidget* parent);
  ~ValuePanel() override;

  void addValue(PanelValue* value);
  // Shows the value's new text; a text that did not change costs nothing.
  void setValueText(int index, const QString& text);
  // After a change of colour or font of a value.
  void valueStyleChanged(int index);

protected:
  void paintEvent(QPaintEvent* e) override;

private:
  GlyphLine& glyphsFor(const QFont& font);
  QList<PanelValue*> m_values;
  // One per font the values use (upright, and slanted while stale).
  std::vector<std::unique_ptr<GlyphLine>> m_fonts;
};
