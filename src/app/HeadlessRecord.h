#pragma once
#include "app/CommandLine.h"

// vl-tool --record-csv FILE [--seconds S]: records the board's debug values
// without windows. It polls the board as the debug window does, fetches the
// 32 channel names and writes every 'D' sample to FILE in the chart's CSV
// format, all 32 channels, titles from the board. It ends after S seconds, or
// at Ctrl-C (SIGINT), SIGTERM or SIGHUP; either way the file is complete and flushed.
// Returns the exit status: 0 when samples were recorded and the file written.
int RunHeadlessRecord(int argc, char* argv[], const CommandLine& cl);
