#pragma once
#include "app/CommandLine.h"

// vl-tool --gps: switches the navigation board to the GPS receiver, as the
// debug window's "-> VIVOD" does, prints the receiver's solution and its
// channels once NAV-SOL and NAV-SVINFO have come (at most 10 s), then sends
// the GPS window's closing sequence. No display needed. Returns 0 when a
// NAV-SOL was received; otherwise says why on standard error and returns 1.
int RunHeadlessGps(int argc, char* argv[], const CommandLine& cl);
