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

// A scroll area's accessible object that answers only for the parts it has.
// Qt's own counts the scroll bars that are shown and hands out the one at an
// index without checking it: a screen reader that asks for the second child
// after the horizontal bar has gone (the window was narrowed, or closed) read
// past the end of the list and crashed the program. This one counts every
// part, the viewport and both bar holders, shown or not, and has nothing
// past the last. Installed once; the program's scroll areas then use it.
void UseCheckedScrollAreaAccessible();
