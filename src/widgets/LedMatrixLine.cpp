/*
 * Turns a line of text into round dots, drawn into a pixmap that paintEvent copies to the screen.
 * The setters that change the picture mark it dirty, and the next paint renders it again if it is
 * dirty or its size no longer fits. Each character's dot pattern comes from a small font image,
 * made on first use and kept in a cache.
 */
#include "widgets/LedMatrixLine.h"

#include <QEvent>
#include <QFont>
#include <QPainter>

LedMatrixLine::LedMatrixLine(QWidget* parent, int chars, int dotsX, int dotsY)
  : QWidget(parent), m_chars(chars), m_dotsX(dotsX), m_dotsY(dotsY)
{
  // Qt does not clear the background for this widget, so the picture has to cover all of it;
  // render begins by filling the whole rectangle.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void LedMatrixLine::setText(const QString& text)
{
  if (text == m_text)
    return;
  m_text = text;
  m_dirty = true;
  update();
}

void LedMatrixLine::setColours(const QColor& lit, const QColor& unlit, const QColor& background)
{
  m_lit = lit;
  m_unlit = unlit;
  m_background = background;
  m_dirty = true;
  update();
}

void LedMatrixLine::setDotPitch(double px)
{
  m_pitch = px;
  m_dirty = true;
  updateGeometry();
  update();
}

QSize LedMatrixLine::sizeHint() const
{
  // One dot of space between cells, half a dot around the line.
  const double w = (m_chars * (m_dotsX + 1) + 1) * m_pitch;
  const double h = (m_dotsY + 2) * m_pitch;
  // Rounds up to whole pixels: 20 cells of 9 x 13 dots at pitch 1.6 need 321.6 x 24, which gives
  // 322 x 24.
  return QSize(int(w + 0.99), int(h + 0.99));
}

QImage LedMatrixLine::glyph(QChar c) const
{
  // The pattern depends on the character and the grid alone, and the grid is fixed at
  // construction, so entries never go stale when colours or pitch change.
  const auto hit = m_glyphs.constFind(c.unicode());
  if (hit != m_glyphs.constEnd())
    return *hit;
  QImage img(m_dotsX, m_dotsY, QImage::Format_Grayscale8);
  // A new QImage holds undefined pixels; blanks and unprintable characters rely on this fill to
  // come out unlit.
  img.fill(0);
  if (c.isPrint() && c != ' ') {
    QPainter p(&img);
    QFont f("DejaVu Sans Mono");
    f.setStyleHint(QFont::TypeWriter);
    f.setPixelSize(m_dotsY - 1);
    f.setBold(true);
    // Without smoothing each pixel is either drawn or not, so strokes do not fade to greys near
    // the threshold of 127.
    f.setStyleStrategy(QFont::NoAntialias);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, m_dotsX, m_dotsY), Qt::AlignCenter, QString(c));
  }
  m_glyphs.insert(c.unicode(), img);
  return img;
}

QStringList LedMatrixLine::glyphDots(QChar c) const
{
  const QImage img = glyph(c);
  QStringList rows;
  for (int y = 0; y < m_dotsY; ++y) {
    QString r;
    for (int x = 0; x < m_dotsX; ++x)
      r += qGray(img.pixel(x, y)) > 127 ? '#' : '.';
    rows << r;
  }
  return rows;
}

void LedMatrixLine::changeEvent(QEvent* e)
{
  QWidget::changeEvent(e);
  if (e->type() == QEvent::EnabledChange) {
    // The background is lighter while disabled and is part of the stored picture, so a repaint
    // alone would show the old one.
    m_dirty = true;
    update();
  }
}

void LedMatrixLine::render()
{
  // Sized in device pixels and then given the ratio, so that the drawing below works in widget
  // coordinates and stays sharp on scaled screens.
  m_picture = QPixmap(size() * devicePixelRatioF());
  m_picture.setDevicePixelRatio(devicePixelRatioF());
  QPainter p(&m_picture);
  p.fillRect(rect(), isEnabled() ? m_background : m_background.lighter(150));
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const double dot = m_pitch * 0.9;
  for (int i = 0; i < m_chars; ++i) {
    // Cells past the end of the text are drawn with unlit dots; text beyond the last cell is not
    // shown.
    const QChar c = i < m_text.size() ? m_text.at(i) : QChar(' ');
    const QImage img = glyph(c);
    // The first cell starts one pitch in. With 9 dots the next starts at 11 pitches, one dot of
    // space after the first.
    const double x0 = (0.5 + i * (m_dotsX + 1) + 0.5) * m_pitch;
    const double y0 = m_pitch;
    for (int y = 0; y < m_dotsY; ++y)
      for (int x = 0; x < m_dotsX; ++x) {
        const bool lit = qGray(img.pixel(x, y)) > 127;
        p.setBrush(lit ? m_lit : m_unlit);
        p.drawEllipse(QRectF(x0 + x * m_pitch, y0 + y * m_pitch, dot, dot));
      }
  }
  m_dirty = false;
}

void LedMatrixLine::paintEvent(QPaintEvent*)
{
  if (m_dirty || m_picture.deviceIndependentSize().toSize() != size())
    render();
  QPainter p(this);
  p.drawPixmap(0, 0, m_picture);
}
