#pragma once
#include <QString>

class QObject;

// Starts the built-in board simulator in this process on a pseudo-terminal,
// owned by owner. Returns the device path to open as the port, or an empty
// string with the reason in error.
QString StartSimulator(QObject* owner, QString* error);
