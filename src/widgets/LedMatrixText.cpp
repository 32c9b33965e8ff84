/*
 * Shows a short text as dot patterns taken from LedMatrixLine::RomRows. Changing the text or the
 * alignment refills m_cells, one set of row bits per cell, and paintEvent only reads those bits
 * and scales the dots to the widget. Colours are applied while painting, so changing them leaves
 * the cells alone.
 */
#include "widgets/LedMatrixText.h"

#include "widgets/InstrumentAccessible.h"
#include "widgets/LedMatrixLine.h"

#include <QPainter>
#include <algorithm>

namespace {
constexpr int kDotsX = 5, kDotsY = 7;
// Cells are five dots and one dot of space; half a dot of border all round.
constexpr double kCellPitch = kDotsX + 1;
} // namespace

// At least one cell is kept, and m_cells gets exactly m_chars entries, which layoutGlyphs and
// paintEvent index without a check.
LedMatrixText::LedMatrixText(int chars, QWidget* parent) : QWidget(parent), m_chars(std::max(1, chars))
{
  m_cells.resize(size_t(m_chars));
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  layoutGlyphs();
  RegisterInstrument("LedMatrixText", QAccessible::StaticText, [](const QWidget* w) {
    // Spaces used as padding are dropped, so only the text itself is spoken.
    return InstrumentReading{static_cast<const LedMatrixText*>(w)->text().trimmed()};
  });
}

void LedMatrixText::setText(const QString& text)
{
  if (text == m_text)
    return;
  m_text = text;
  layoutGlyphs();
  update();
  NotifyInstrumentChanged(this);
}

void LedMatrixText::setAlignment(Qt::Alignment a)
{
  // Only the place of the text changes, not what it says, so assistive technology is not notified.
  m_align = a;
  layoutGlyphs();
  update();
}

void LedMatrixText::setColours(const QColor& lit, const QColor& unlit, const QColor& background)
{
  m_litBrush = QBrush(lit);
  m_unlitBrush = QBrush(unlit);
  m_background = background;
  update();
}

void LedMatrixText::layoutGlyphs()
{
  // Longer text keeps its first m_chars characters under either alignment. Three characters on
  // eight cells, aligned right, fill cells 5 to 7.
  const int n = int(std::min<qsizetype>(m_text.size(), m_chars));
  const int first = (m_align & Qt::AlignRight) ? m_chars - n : 0;
  // Cleared first, or a shorter text would leave old characters in the cells it does not reach.
  for (auto& c : m_cells)
    c.fill(0);
  for (int i = 0; i < n; ++i) {
    uint8_t rows[7] = {};
    // A character the generator lacks is shown as a question mark, so it still takes up its cell
    // and the rest stay in place.
    if (!LedMatrixLine::RomRows(m_text.at(i), rows))
      LedMatrixLine::RomRows('?', rows);
    std::copy(std::begin(rows), std::end(rows), m_cells[size_t(first + i)].begin());
  }
}

QSize LedMatrixText::sizeHint() const
{
  const double pitch = 2.5;
  // Eight characters need 49 x 9 pitches, 122.5 x 22.5 px at this pitch, rounded up to 123 x 23.
  return QSize(int((m_chars * kCellPitch + 1) * pitch + 0.99), int((kDotsY + 2) * pitch + 0.99));
}

QSize LedMatrixText::minimumSizeHint() const
{
  // One pixel per dot, the same layout at pitch 1.
  return QSize(int(m_chars * kCellPitch + 1), kDotsY + 2);
}

void LedMatrixText::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.fillRect(rect(), m_background);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // The largest pitch at which the whole display fits, centred.
  const double pitch = std::min(width() / (m_chars * kCellPitch + 1), height() / double(kDotsY + 2));
  // Half of the spare width, then one pitch of border before the first dot.
  const double x0 = (width() - (m_chars * kCellPitch + 1) * pitch) / 2 + pitch;
  const double y0 = (height() - (kDotsY + 2) * pitch) / 2 + pitch;
  const double dot = pitch * 0.85;
  for (int i = 0; i < m_chars; ++i) {
    const auto& rows = m_cells[size_t(i)];
    const double cx = x0 + i * kCellPitch * pitch;
    for (int y = 0; y < kDotsY; ++y)
      for (int x = 0; x < kDotsX; ++x) {
        // Bit 4 is the leftmost dot: x = 0 tests 0x10 and x = 4 tests 0x01.
        p.setBrush((rows[size_t(y)] & (0x10 >> x)) ? m_litBrush : m_unlitBrush);
        p.drawEllipse(QRectF(cx + x * pitch, y0 + y * pitch, dot, dot));
      }
  }
}
