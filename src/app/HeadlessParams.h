#pragma once
#include "app/CommandLine.h"

// vl-tool --read-params BANK FILE.vlp and --write-params FILE.vlp BANK: a
// parameter set of the flight controller to or from a file, without windows,
// through the same record and file code as the parameter window. Errors go to
// standard error; returns the exit status, 0 only on success. The port is
// chosen as for --flash.
int RunHeadlessParams(int argc, char* argv[], const CommandLine& cl);

// vl-tool --diff-params A B: the values that differ between two parameter
// files (or two mixer files), as the parameter window names them. Exit 0
// when the files agree, 1 when they differ, 2 when one cannot be read.
int RunDiffParams(int argc, char* argv[], const CommandLine& cl);
