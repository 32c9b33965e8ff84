#pragma once
#include "app/CommandLine.h"

// vl-tool --doctor [PORT] [--json]: finds why the port does not work and
// prints each cause with its fix. Exit 0 when a board answers and nothing is
// wrong, 1 when a cause was found.
int RunHeadlessDoctor(int argc, char* argv[], const CommandLine& cl);
