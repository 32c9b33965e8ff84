#pragma once
#include "app/CommandLine.h"

#include <QString>

// vl-tool --flash FILE: the firmware update without windows. The terminal's
// lines and the boxes go to standard error, whole lines only, the progress in
// place on a terminal; "Update finished." (or with --json NDJSON events and
// the result) to standard output. A failure ends with "vl-tool: REASON", the
// core's own text. Returns the exit status: 0 only when the update (and its
// verify) succeeded. It makes its
// own non-GUI application object, so it runs without a display. The port is
// --port, the simulator's with --simulate, else the one stored in the settings.
int RunHeadlessFlash(int argc, char* argv[], const CommandLine& cl);
