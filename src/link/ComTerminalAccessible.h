#pragma once

class QAccessibleInterface;
class QObject;
class QString;

// The terminal as screen readers see it: a terminal named "Terminal" whose
// text interface holds what the screen shows ("Connected to Routra."), as
// Qt's own text widgets expose theirs. Installed once as a factory.
QAccessibleInterface* ComTerminalAccessibleFactory(const QString& className, QObject* object);
