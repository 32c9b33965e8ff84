#pragma once
#include "app/CommandLine.h"

// vl-tool --list-versions, --download NAME and --update-login USER: the
// online versions without windows, through the same code as the window.
// The window's text lines (progress and errors) go to standard error;
// standard output gets the result: the tabs' rows, or the stored file's
// path. Returns the exit status, 0 only on success. Needs no display.
int RunHeadlessUpdate(int argc, char* argv[], const CommandLine& cl);
