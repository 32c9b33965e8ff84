#include "widgets/CaptionLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QStringList>

CaptionLabel::CaptionLabel(int lines, QWidget* parent) : QLabel(parent), m_lines(std::max(1, lines))
{
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  fit();
}

void CaptionLabel::setCaption(const QString& text)
{
  if (text == m_caption)
    return;
  m_caption = text;
  setToolTip(text);
  setAccessibleName(text);
  fit();
}

void CaptionLabel::resizeEvent(QResizeEvent* e)
{
  QLabel::resizeEvent(e);
  fit();
}

void CaptionLabel::changeEvent(QEvent* e)
{
  QLabel::changeEvent(e);
  if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange)
    fit();
}

// The longest beginning of the caption (with an ellipsis when cut) that
// wraps into the label's lines, measured as QLabel itself wraps.
void CaptionLabel::fit()
{
  const QFontMetrics fm(font());
  // The room of so many lines as a wrapped text measures it (its lines may
  // be a pixel taller than the font's line spacing says).
  const QString sample = QStringList(m_lines, QStringLiteral("X")).join('\n');
  const int room = fm.boundingRect(QRect(0, 0, 100000, 100000), Qt::AlignLeft, sample).height();
  const int margins = contentsMargins().top() + contentsMargins().bottom() + 2 * margin();
  if (height() != room + margins)
    setFixedHeight(room + margins);
  const int width = std::max(1, contentsRect().width() - 2 * margin());
  const auto fits = [&](const QString& t) {
    return fm.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap | Qt::AlignLeft, t).height() <= room;
  };
  QString shown = m_caption;
  if (!fits(shown)) {
    const QString ellipsis(QChar(0x2026));
    qsizetype lo = 0, hi = m_caption.size();
    while (lo < hi) {
      const qsizetype mid = (lo + hi + 1) / 2;
      if (fits(m_caption.left(mid).trimmed() + ellipsis))
        lo = mid;
      else
        hi = mid - 1;
    }
    shown = m_caption.left(lo).trimmed() + ellipsis;
  }
  if (shown != text())
    setText(shown);
}
