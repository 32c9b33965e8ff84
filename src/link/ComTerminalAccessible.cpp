#include "link/ComTerminalAccessible.h"

#include "link/ComTerminal.h"

#include <QAccessibleWidget>
#include <QFontMetrics>

namespace {

class ComTerminalAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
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
      return shown();
    return QAccessibleWidget::text(t);
  }

  // Text interface over what the screen shows, rows joined by newlines,
  // trailing empty rows left out.
  void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
  int selectionCount() const override { return 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override
  {
    const QStringList rows = terminal()->screenText();
    const QPoint c = terminal()->cursor();
    int offset = 0;
    for (int r = 0; r < c.y() && r < rows.size(); ++r)
      offset += int(rows[r].size()) + 1;
    return std::min(offset + c.x(), characterCount());
  }
  void setCursorPosition(int) override {}
  QString text(int startOffset, int endOffset) const override
  {
    return shown().mid(startOffset, endOffset - startOffset);
  }
  int characterCount() const override { return int(shown().size()); }
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  QString attributes(int offset, int* startOffset, int* endOffset) const override
  {
    *startOffset = *endOffset = offset;
    return {};
  }

private:
  ComTerminal* terminal() const { return static_cast<ComTerminal*>(widget()); }
  QString shown() const
  {
    QStringList rows = terminal()->screenText();
    while (!rows.isEmpty() && rows.last().isEmpty())
      rows.removeLast();
    return rows.join('\n');
  }
};

} // namespace

QAccessibleInterface* ComTerminalAccessibleFactory(const QString& className, QObject* object)
{
  if (className == QLatin1String("ComTerminal") && object && object->isWidgetType())
    return new ComTerminalAccessible(static_cast<ComTerminal*>(object));
  return nullptr;
}
