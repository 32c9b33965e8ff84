#pragma once
#include <QAccessible>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

// What a display widget (a meter, a lamp, an LED text) shows, as assistive
// technology gets it: the text a screen reader says for its value and, for
// a gauge, the number with its range, as Qt's own sliders and progress bars
// report theirs.
struct InstrumentReading
{
  QString text;
  std::optional<double> value; // gauges only
  double minimum = 0;
  double maximum = 0;
};
using InstrumentReader = std::function<InstrumentReading(const QWidget*)>;

// How instances of the class named className are seen: their role, how to
// read them and a name for those the window names neither by an accessible
// name nor by a tool tip (empty: the text shown is the name, as a label's).
// Text displays (StaticText) also offer the text interface, gauges the
// value interface.
void RegisterInstrument(const char* className, QAccessible::Role role, InstrumentReader reader,
                        const QString& fallbackName = {});

// Tells assistive technology that what w shows has changed; nothing while
// no assistive technology listens.
void NotifyInstrumentChanged(QWidget* w);
