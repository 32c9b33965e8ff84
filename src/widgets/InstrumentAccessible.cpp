/*
 * Keeps a table from class name to how that class is read, and answers Qt's accessibility queries
 * from it. RegisterInstrument fills the table and hooks the factory into Qt. The factory then
 * wraps a widget of a registered class in an interface that calls the class's reader on each
 * query, so no shown value is cached. Changes are pushed the other way: a widget calls
 * NotifyInstrumentChanged, which reads it once and sends the matching events.
 */
#include "widgets/InstrumentAccessible.h"

#include "access/ReadOnlyText.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QWidget>

namespace {

struct Kind
{
  QAccessible::Role role;
  InstrumentReader read;
  QString fallbackName;
};

QHash<QString, Kind>& Kinds()
{
  // Built on the first call, so a registration made at any time finds the table ready.
  static QHash<QString, Kind> kinds;
  return kinds;
}

class InstrumentAccessible : public QAccessibleWidget, public QAccessibleValueInterface, public ReadOnlyText
{
public:
  using ReadOnlyText::text;

  InstrumentAccessible(QWidget* w, const Kind& kind) : QAccessibleWidget(w, kind.role), m_kind(kind) {}

  void* interface_cast(QAccessible::InterfaceType t) override
  {
    // A reading without a number, such as a lamp's, falls through to the base class, so no empty
    // gauge is announced.
    if (t == QAccessible::ValueInterface && reading().value)
      return static_cast<QAccessibleValueInterface*>(this);
    if (t == QAccessible::TextInterface && m_kind.role == QAccessible::StaticText)
      return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }

  QString text(QAccessible::Text t) const override
  {
    switch (t) {
    case QAccessible::Name:
      if (!widget()->accessibleName().isEmpty())
        return widget()->accessibleName();
      // Only the first line of a tool tip serves as the name; further lines would make it too long
      // to be spoken each time.
      if (!widget()->toolTip().isEmpty())
        return widget()->toolTip().section('\n', 0, 0);
      if (!m_kind.fallbackName.isEmpty())
        return m_kind.fallbackName;
      return reading().text;
    case QAccessible::Value:
      return reading().text;
    case QAccessible::Description: {
      // A display named by its tool tip says what it shows in its
      // description, as the GPS clock does; the tool tip said twice would
      // be noise.
      if (!widget()->accessibleDescription().isEmpty())
        return widget()->accessibleDescription();
      const QString shown = reading().text;
      // With no accessible name, tool tip or fallback name, the name is the text shown itself, and
      // the description then stays empty.
      return shown == text(QAccessible::Name) ? QString() : shown;
    }
    default:
      return QAccessibleWidget::text(t);
    }
  }

  QAccessible::State state() const override
  {
    QAccessible::State s = QAccessibleWidget::state();
    s.readOnly = true;
    return s;
  }

  // Value interface: a gauge is read, never set from outside.
  QVariant currentValue() const override { return reading().value.value_or(0); }
  void setCurrentValue(const QVariant&) override {}
  QVariant maximumValue() const override { return reading().maximum; }
  QVariant minimumValue() const override { return reading().minimum; }
  QVariant minimumStepSize() const override { return 0; }

protected:
  // The text interface reads the text shown.
  QString shownText() const override { return reading().text; }

private:
  InstrumentReading reading() const { return m_kind.read(widget()); }
  // A copy, not a reference into the table: a later registration may rehash the table while this
  // interface is still in use.
  Kind m_kind;
};

QAccessibleInterface* InstrumentFactory(const QString& className, QObject* object)
{
  // The factory is asked about objects of other classes and about non-widgets too. Null means "not
  // mine" and lets Qt go on looking; the cast below relies on the widget test.
  if (!object || !object->isWidgetType())
    return nullptr;
  const auto it = Kinds().constFind(className);
  if (it == Kinds().constEnd())
    return nullptr;
  return new InstrumentAccessible(static_cast<QWidget*>(object), *it);
}

} // namespace

void RegisterInstrument(const char* className, QAccessible::Role role, InstrumentReader reader,
                        const QString& fallbackName)
{
  // Widgets register from their constructors, so this runs once per instance. The static keeps the
  // factory from being installed again, and the first registration of a name stays in force.
  static const bool installed = [] {
    QAccessible::installFactory(InstrumentFactory);
    return true;
  }();
  (void)installed;
  const QString name = QString::fromLatin1(className);
  if (!Kinds().contains(name))
    Kinds().insert(name, Kind{role, std::move(reader), fallbackName});
}

void NotifyInstrumentChanged(QWidget* w)
{
  // Leaves before the table lookup and the reader, so frequent updates cost little while nobody
  // listens.
  if (!QAccessible::isActive())
    return;
  const auto it = Kinds().constFind(QString::fromLatin1(w->metaObject()->className()));
  if (it == Kinds().constEnd())
    return;
  const InstrumentReading r = it->read(w);
  // A gauge sends its number, a text display its text, matching what the interface reports as the
  // value.
  if (r.value) {
    QAccessibleValueChangeEvent e(w, *r.value);
    QAccessible::updateAccessibility(&e);
  } else {
    QAccessibleValueChangeEvent e(w, r.text);
    QAccessible::updateAccessibility(&e);
  }
  // Without an accessible name or tool tip the text shown can be the name as well, as for an
  // LedMatrixText, so the name is announced as changed too.
  if (it->role == QAccessible::StaticText && w->accessibleName().isEmpty() && w->toolTip().isEmpty()) {
    QAccessibleEvent e(w, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&e);
  }
}
