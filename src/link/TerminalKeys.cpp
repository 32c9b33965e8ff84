/*
 * Turns a key press into bytes by matching fixed keys first, whatever the modifiers, then
 * Ctrl+letter, then falling back to the text.
 */
#include "link/TerminalKeys.h"

QByteArray TerminalKeyBytes(int key, Qt::KeyboardModifiers modifiers, const QString& text)
{
  switch (key) {
  case Qt::Key_Return:
  case Qt::Key_Enter:
    return "\r";
  case Qt::Key_Backspace:
    return "\b";
  case Qt::Key_Tab:
    return "\t";
  case Qt::Key_Escape:
    return "\x1b";
  case Qt::Key_Up:
    return "\x1b[A";
  case Qt::Key_Down:
    return "\x1b[B";
  case Qt::Key_Right:
    return "\x1b[C";
  case Qt::Key_Left:
    return "\x1b[D";
  default:
    break;
  }
  // Control must be the only modifier: Ctrl+C gives byte 3, while Ctrl+Shift+C falls through to
  // its text.
  if (modifiers == Qt::ControlModifier && key >= Qt::Key_A && key <= Qt::Key_Z)
    return QByteArray(1, char(key - Qt::Key_A + 1));
  return text.toLatin1();
}
