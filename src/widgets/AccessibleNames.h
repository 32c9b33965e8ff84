#pragma once

class QString;
class QWidget;

// Gives every control of a window that takes the focus a name for screen
// readers, as the window shows it to sighted users: the caption beside it
// (which then becomes the control's buddy), else its tool tip, else its own
// name. A combo box would otherwise be known only by its current value and
// a spin box or edit not at all. Names set by the window itself stay.
void NameUnnamedControls(QWidget* window);

// The name a screen reader hears for w (its accessible interface's name).
QString SpokenName(QWidget* w);
