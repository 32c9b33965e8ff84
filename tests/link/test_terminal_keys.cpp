// What each key sends to the board from the terminal.
#include "link/TerminalKeys.h"

#include <gtest/gtest.h>

namespace {

// Ctrl with a letter sends the letter's place in the alphabet, so C gives 0x03 and Z gives 0x1a.
TEST(TerminalKeys, EachKeySendsItsBytes)
{
  struct Case
  {
    const char* name;
    int key;
    Qt::KeyboardModifiers mods;
    // The text that comes with the key event. It does not decide the Ctrl rows: Ctrl+C carries "c"
    // and Ctrl+Z nothing, yet both must send their control character.
    QString text;
    // Empty when the key sends nothing. Text goes out as Latin-1, so "ä" is the one byte 0xe4.
    QByteArray bytes;
  };
  const Case cases[] = {
      {"Enter", Qt::Key_Return, Qt::NoModifier, "\r", "\r"},
      {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, "\r", "\r"},
      {"Backspace", Qt::Key_Backspace, Qt::NoModifier, "\b", "\b"},
      {"Tab", Qt::Key_Tab, Qt::NoModifier, "\t", "\t"},
      {"Escape", Qt::Key_Escape, Qt::NoModifier, "\x1b", "\x1b"},
      {"up", Qt::Key_Up, Qt::NoModifier, "", "\x1b[A"},
      {"down", Qt::Key_Down, Qt::NoModifier, "", "\x1b[B"},
      {"right", Qt::Key_Right, Qt::NoModifier, "", "\x1b[C"},
      {"left", Qt::Key_Left, Qt::NoModifier, "", "\x1b[D"},
      {"Ctrl+A", Qt::Key_A, Qt::ControlModifier, "\x01", "\x01"},
      {"Ctrl+C whatever the platform's text", Qt::Key_C, Qt::ControlModifier, "c", "\x03"},
      {"Ctrl+Z", Qt::Key_Z, Qt::ControlModifier, "", "\x1a"},
      {"Ctrl+Shift+A is no control character", Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier, "A", "A"},
      {"a letter", Qt::Key_A, Qt::NoModifier, "a", "a"},
      {"Latin-1 text", Qt::Key_Adiaeresis, Qt::NoModifier, QString::fromUtf8("ä"), "\xe4"},
      {"a modifier alone", Qt::Key_Shift, Qt::ShiftModifier, "", ""},
      {"a function key", Qt::Key_F5, Qt::NoModifier, "", ""},
  };
  // EXPECT lets the later rows run after a failure; the name tells which row failed.
  for (const Case& c : cases)
    EXPECT_EQ(TerminalKeyBytes(c.key, c.mods, c.text), c.bytes) << c.name;
}

} // namespace
