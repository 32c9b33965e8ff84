#pragma once
#include <QByteArray>
#include <QString>
#include <Qt>

// The bytes a key sends to the board: Enter a carriage return, Backspace,
// Tab and Escape their control characters, the arrows VT100 cursor keys,
// Ctrl+letter its control character whatever text the platform adds, any
// other key the Latin-1 bytes of its text. Empty for a key that sends
// nothing (a modifier alone, a function key).
QByteArray TerminalKeyBytes(int key, Qt::KeyboardModifiers modifiers, const QString& text);
