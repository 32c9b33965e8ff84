#include "widgets/AccessibleNames.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QBoxLayout>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QWidget>

namespace {

QString Plain(QString text)
{
  text.remove('&');
  text = text.section('\n', 0, 0).trimmed();
  while (text.endsWith(':'))
    text.chop(1);
  return text.trimmed();
}

// The layout that holds w directly, searched from its parent's layout down.
QLayout* LayoutOf(QWidget* w, QLayout* in)
{
  if (!in)
    return nullptr;
  for (int i = 0; i < in->count(); ++i) {
    QLayoutItem* item = in->itemAt(i);
    if (item->widget() == w)
      return in;
    if (QLayout* found = LayoutOf(w, item->layout()))
      return found;
  }
  return nullptr;
}

QLabel* AsCaption(QLayoutItem* item)
{
  auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
  return label && !Plain(label->text()).isEmpty() ? label : nullptr;
}

// The caption label shown to the left of w (or above it in a form), if any.
QLabel* CaptionOf(QWidget* w, const QList<QLabel*>& labels)
{
  for (QLabel* l : labels)
    if (l->buddy() == w)
      return l;
  QLayout* layout = w->parentWidget() ? LayoutOf(w, w->parentWidget()->layout()) : nullptr;
  if (auto* form = qobject_cast<QFormLayout*>(layout))
    return qobject_cast<QLabel*>(form->labelForField(w));
  if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
    int row, column, rowSpan, columnSpan;
    grid->getItemPosition(grid->indexOf(w), &row, &column, &rowSpan, &columnSpan);
    if (column > 0)
      return AsCaption(grid->itemAtPosition(row, column - 1));
    return nullptr;
  }
  if (auto* box = qobject_cast<QBoxLayout*>(layout)) {
    const int at = box->indexOf(w);
    if (at > 0 &&
        (box->direction() == QBoxLayout::LeftToRight || box->direction() == QBoxLayout::TopToBottom))
      return AsCaption(box->itemAt(at - 1));
  }
  return nullptr;
}

} // namespace

QString SpokenName(QWidget* w)
{
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
  return a ? a->text(QAccessible::Name) : QString();
}

void NameUnnamedControls(QWidget* window)
{
  const QList<QLabel*> labels = window->findChildren<QLabel*>();
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (w->window() != window || w->focusPolicy() == Qt::NoFocus || !w->accessibleName().isEmpty())
      continue; // another window's, never focused, or named by its window
    // A spin box's or combo box's own edit is part of it.
    if (w->focusProxy() || (w->parentWidget() && w->parentWidget()->focusProxy() == w))
      continue;
    if (auto* b = qobject_cast<QAbstractButton*>(w); b && !Plain(b->text()).isEmpty())
      continue; // a button with a caption is named by it
    if (auto* g = qobject_cast<QGroupBox*>(w); g && !Plain(g->title()).isEmpty())
      continue;
    QString name;
    if (QLabel* caption = CaptionOf(w, labels)) {
      name = Plain(caption->text());
      if (!caption->buddy())
        caption->setBuddy(w);
    }
    if (name.isEmpty())
      name = Plain(w->toolTip());
    // A control whose accessible interface names it (the terminal is
    // "Terminal") keeps that name rather than its object name; a combo box
    // would be named by its current value.
    if (name.isEmpty() && !qobject_cast<QComboBox*>(w) && !SpokenName(w).trimmed().isEmpty())
      continue;
    if (name.isEmpty())
      name = w->objectName();
    if (!name.isEmpty())
      w->setAccessibleName(name);
  }
}

namespace {

class ScrollAreaAccessible : public QAccessibleWidget
{
public:
  explicit ScrollAreaAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Client) {}
};

QAccessibleInterface* ScrollAreaFactory(const QString& className, QObject* object)
{
  if (className == QLatin1String("QScrollArea") && object && object->isWidgetType())
    return new ScrollAreaAccessible(static_cast<QWidget*>(object));
  return nullptr;
}

} // namespace

void UseCheckedScrollAreaAccessible()
{
  static const bool installed = [] {
    QAccessible::installFactory(ScrollAreaFactory);
    return true;
  }();
  (void)installed;
}
