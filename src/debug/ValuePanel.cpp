#include "debug/ValuePanel.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPaintEvent>
#include <QPainter>

GlyphLine::GlyphLine(const QFont& font) : m_font(font), m_raw(QRawFont::fromFont(font))
{
  const QFontMetricsF fm(font);
  m_ascent = fm.ascent();
  m_height = fm.height();
}

const GlyphLine::Glyph* GlyphLine::glyph(QChar c)
{
  if (c.unicode() >= m_ascii.size() || !m_raw.isValid())
    return nullptr;
  Glyph& g = m_ascii[c.unicode()];
  if (!g.looked) {
    g.looked = true;
    const QList<quint32> index = m_raw.glyphIndexesForString(QString(c));
    if (index.size() == 1 && index[0] != 0) {
      g.index = index[0];
      g.advance = m_raw.advancesForGlyphIndexes(index).value(0).x();
    }
  }
  return g.index ? &g : nullptr;
}

qreal GlyphLine::advance(const QString& text)
{
  qreal x = 0;
  for (const QChar c : text) {
    const Glyph* g = glyph(c);
    if (!g)
      return QFontMetricsF(m_font).horizontalAdvance(text);
    x += g->advance;
  }
  return x;
}

void GlyphLine::draw(QPainter& p, qreal x, qreal y, const QString& text)
{
  m_indexes.clear();
  m_positions.clear();
  qreal at = 0;
  for (const QChar c : text) {
    const Glyph* g = glyph(c);
    if (!g) {
      // A character of another font: laid out as a label lays it out.
      p.setFont(m_font);
      p.drawText(QPointF(x, y + m_ascent), text);
      return;
    }
    m_indexes << g->index;
    m_positions << QPointF(at, 0);
    at += g->advance;
  }
  if (m_indexes.isEmpty())
    return;
  QGlyphRun run;
  run.setRawFont(m_raw);
  run.setGlyphIndexes(m_indexes);
  run.setPositions(m_positions);
  p.drawGlyphRun(QPointF(x, y + m_ascent), run);
}

GlyphLabel::GlyphLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

void GlyphLabel::paintEvent(QPaintEvent*)
{
  if (!m_glyphs || m_glyphs->font() != font())
    m_glyphs = std::make_unique<GlyphLine>(font());
  QPainter p(this);
  drawFrame(&p);
  const QRect r = contentsRect();
  const QString shown = text();
  const qreal width = m_glyphs->advance(shown);
  qreal x = r.x();
  if (alignment() & Qt::AlignRight)
    x = r.x() + r.width() - width;
  else if (alignment() & Qt::AlignHCenter)
    x = r.x() + (r.width() - width) / 2;
  p.setClipRect(r);
  p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
  m_glyphs->draw(p, x, r.y() + (r.height() - m_glyphs->height()) / 2, shown);
}

PanelValue::PanelValue(const QString& text, QWidget* parent) : QLabel(text, parent)
{
  // Its own repaints would only draw over the panel's drawing of it: a new
  // text marks the panel's row instead.
  setUpdatesEnabled(false);
}

ValuePanel::ValuePanel(QWidget* parent) : QFrame(parent) {}

ValuePanel::~ValuePanel() = default;

void ValuePanel::addValue(PanelValue* value)
{
  m_values << value;
}

void ValuePanel::setValueText(int index, const QString& text)
{
  PanelValue* v = m_values[index];
  if (v->text() == text)
    return;
  v->setText(text);
  if (!v->isHidden())
    update(v->geometry());
}

void ValuePanel::valueStyleChanged(int index)
{
  PanelValue* v = m_values[index];
  if (!v->isHidden())
    update(v->geometry());
}

GlyphLine& ValuePanel::glyphsFor(const QFont& font)
{
  for (const auto& g : m_fonts)
    if (g->font() == font)
      return *g;
  m_fonts.push_back(std::make_unique<GlyphLine>(font));
  return *m_fonts.back();
}

void ValuePanel::paintEvent(QPaintEvent* e)
{
  QPainter p(this);
  // The black panel has no frame: the style is asked only for one that has.
  if (frameShape() != QFrame::NoFrame)
    drawFrame(&p);
  for (PanelValue* v : std::as_const(m_values)) {
    const QRect r = v->geometry();
    if (v->isHidden() || !e->rect().intersects(r))
      continue;
    GlyphLine& glyphs = glyphsFor(v->font());
    const QString text = v->text();
    // Where a label puts its text: its width from the right edge, centred
    // in height, and clipped to its place (a slanted last digit leans out).
    p.setClipRect(r);
    p.setPen(v->palette().color(QPalette::WindowText));
    glyphs.draw(p, r.x() + r.width() - glyphs.advance(text), r.y() + (r.height() - glyphs.height()) / 2,
                text);
  }
}
