#pragma once

#include <QSize>

class QWidget;

// A window about to be shown is made at least as large as its content needs
// (its minimum size hint, or `need` where a part of it would scroll) and is
// kept within the available area of the screen it opens on: a size stored
// under another style or scale is never restored blindly.
void FitWindowToScreen(QWidget* window, QSize need = {});
