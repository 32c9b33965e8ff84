#pragma once
#include "app/CommandLine.h"

#include <QString>

// vl-tool --flash FILE: the firmware update without windows. The terminal's
// text goes to standard output, message boxes to standard error. Returns the
// exit status: 0 only when the update (and its verify) succeeded. It makes its
// own non-GUI application object, so it runs without a display. The port is
// --port, the simulator's with --simulate, else the one stored in the settings.
int RunHeadlessFlash(int argc, char* argv[], const CommandLine& cl);

// A terminal text as plain text for standard output; for a file or a pipe
// (tty false) without carriage returns.
QString HeadlessTerminalText(const QString& text, bool tty);
