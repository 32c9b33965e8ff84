#pragma once
#include "app/CommandLine.h"

// vl-tool --compare A B [--channel N] [--json]: two recordings (CSV files of
// the chart or session recordings) side by side without windows: for every
// channel that has values in either (or channel N alone) the count, minimum,
// maximum, mean, RMS and effective sample rate of each, and the dominant
// frequencies of its spectrum; when both sessions read a parameter set, the
// differences between the two sets. Exit 0 when both were read, 1 when one
// cannot be, 2 for wrong usage.
int RunHeadlessCompare(int argc, char* argv[], const CommandLine& cl);
