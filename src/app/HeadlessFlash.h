#pragma once
#include <QString>

#include "app/CommandLine.h"

// vl-tool --flash FILE: the firmware update without windows. The terminal's
// text goes to standard output, message boxes to standard error. Returns the
// exit status: 0 only when the update (and its verify) succeeded. portName
// empty: the port stored in the settings.
int RunHeadlessFlash(const CommandLine& cl, const QString& portName);

// A terminal text as plain text for standard output.
QString HeadlessTerminalText(const QString& text);
