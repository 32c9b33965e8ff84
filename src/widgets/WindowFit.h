#pragma once

#include <QSize>

class QWidget;

// A window about to be shown is made at least as large as its content needs
// (its minimum size hint, or `need` where a part of it would scroll) and is
// kept within the available area of the screen it opens on: a size stored
// under another style or scale is never restored blindly.
void FitWindowToScreen(QWidget* window, QSize need = {});

// A window already open is raised and given the focus; true when it was.
// The button that opens a dialog in a loop of its own can be pressed once
// more while the dialog is up: a screen reader presses it through its
// accessible action, which the dialog's block on the window behind does not
// stop. That press brings the open dialog forward instead of running it a
// second time (which Qt refuses at once, leaving the caller to go on as if
// it had been closed).
bool BringForwardIfOpen(QWidget* window);
