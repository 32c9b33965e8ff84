/*
 * Gives screen readers a read-only text view of the terminal widget. The factory at the bottom
 * matches the class name and wraps the widget in an object that also serves as its own text
 * interface. The text is read from the widget on each call, so no copy kept here can go stale.
 */
#include "link/ComTerminalAccessible.h"

#include "access/ReadOnlyText.h"
#include "link/ComTerminal.h"

#include <QAccessibleWidget>
#include <QFontMetrics>

namespace {

class ComTerminalAccessible : public QAccessibleWidget, public ReadOnlyText
{
public:
  using ReadOnlyText::text;

  explicit ComTerminalAccessible(ComTerminal* t) : QAccessibleWidget(t, QAccessible::Terminal) {}

  void* interface_cast(QAccessible::InterfaceType t) override
  {
    if (t == QAccessible::TextInterface)
      return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }
  QString text(QAccessible::Text t) const override
  {
    if (t == QAccessible::Name && terminal()->accessibleName().isEmpty())
      return QStringLiteral("Terminal");
    if (t == QAccessible::Value)
      return shownText();
    return QAccessibleWidget::text(t);
  }

  // The caret is the terminal's cursor, as an offset into the text.
  int cursorPosition() const override
  {
    const QStringList rows = terminal()->screenText();
    const QPoint c = terminal()->cursor();
    int offset = 0;
    // The extra 1 is the newline shownText() joins rows with: for rows "ab" and "cde", a cursor at
    // column 2 of row 1 gives 3 + 2 = 5.
    for (int r = 0; r < c.y() && r < rows.size(); ++r)
      offset += int(rows[r].size()) + 1;
    // Trailing empty rows are missing from the text, so a cursor down there would point past its
    // end.
    return std::min(offset + c.x(), characterCount());
  }

protected:
  // What the screen shows, rows joined by newlines, trailing empty rows left out.
  QString shownText() const override
  {
    QStringList rows = terminal()->screenText();
    while (!rows.isEmpty() && rows.last().isEmpty())
      rows.removeLast();
    return rows.join('\n');
  }

private:
  ComTerminal* terminal() const { return static_cast<ComTerminal*>(widget()); }
};

} // namespace

QAccessibleInterface* ComTerminalAccessibleFactory(const QString& className, QObject* object)
{
  if (className == QLatin1String("ComTerminal") && object && object->isWidgetType())
    return new ComTerminalAccessible(static_cast<ComTerminal*>(object));
  return nullptr;
}
