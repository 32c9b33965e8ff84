#pragma once
#include "app/CommandLine.h"

// vl-tool --flash FILE: the firmware update without windows. The terminal's
// text goes to standard output, message boxes to standard error. Returns the
// exit status: 0 only when the update (and its verify) succeeded.
int RunHeadlessFlash(const CommandLine& cl, const QString& portName);
