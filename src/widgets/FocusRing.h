#pragma once

class QWidget;

// Shows that a control without a focus frame of its own (a group that
// toggles, a panel that scrolls, a picture) has the keyboard: a frame in
// the highlight colour over `framed` while `control` has the focus.
// `framed` may be the control itself or the part of it the eye goes to.
void AddFocusRing(QWidget* control, QWidget* framed);
