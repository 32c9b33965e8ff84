#include "debug/ValuePanel.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>

PanelValue::PanelValue(const QString& text, QWidget* parent) : QLabel(text, parent)
{
  // Its own repaints would only draw over the panel's drawing of it: a new
  // text marks the panel's row instead.
  setUpdatesEnabled(false);
}

ValuePanel::ValuePanel(QWidget* parent) : QFrame(parent) {}

void ValuePanel::addValue(PanelValue* value)
{
  Row row;
  row.label = value;
  row.text.setTextFormat(Qt::PlainText);
  m_rows << row;
}

void ValuePanel::setValueText(int index, const QString& text)
{
  Row& row = m_rows[index];
  if (row.label->text() == text)
    return;
  row.label->setText(text);
  row.prepared = false;
  if (!row.label->isHidden())
    update(row.label->geometry());
}

void ValuePanel::valueStyleChanged(int index)
{
  Row& row = m_rows[index];
  row.prepared = false;
  if (!row.label->isHidden())
    update(row.label->geometry());
}

void ValuePanel::paintEvent(QPaintEvent* e)
{
  QFrame::paintEvent(e);
  QPainter p(this);
  for (Row& row : m_rows) {
    const QRect r = row.label->geometry();
    if (row.label->isHidden() || !e->rect().intersects(r))
      continue;
    if (!row.prepared || row.font != row.label->font()) {
      // Laid out once per new text: the glyphs and their places are kept.
      const QFontMetricsF fm(row.label->font());
      row.font = row.label->font();
      row.text.setText(row.label->text());
      row.text.prepare(QTransform(), row.font);
      row.advance = fm.horizontalAdvance(row.label->text());
      row.lineHeight = fm.height();
      row.prepared = true;
    }
    // Where a label draws its text: its advance from the right edge (a
    // slanted last digit may lean past it, as a label's does), centred in
    // height.
    // Clipped to its place, as a label is.
    p.setClipRect(r);
    p.setFont(row.font);
    p.setPen(row.label->palette().color(QPalette::WindowText));
    p.drawStaticText(QPointF(r.x() + r.width() - row.advance, r.y() + (r.height() - row.lineHeight) / 2),
                     row.text);
  }
}
