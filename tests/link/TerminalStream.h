#pragma once
// A fixed stream of sequences for the terminal's painting tests: colours of
// every kind, Latin-1 text, a listing with cursor moves, erases and a wrap.
#include "link/ComTerminal.h"

#include <QByteArray>

inline QByteArray fixedStream()
{
  QByteArray s;
  s += "\x1b[2J\x1b[H";
  s += "plain text, then \x1b[1mbold\x1b[0m and \x1b[7mreverse\x1b[0m\r\n";
  for (int c = 30; c <= 37; ++c)
    s += "\x1b[" + QByteArray::number(c) + "mfg" + QByteArray::number(c) + "\x1b[0m ";
  s += "\r\n";
  for (int c = 90; c <= 97; ++c)
    s += "\x1b[" + QByteArray::number(c) + "mfg" + QByteArray::number(c) + "\x1b[0m ";
  s += "\r\n";
  for (int c = 40; c <= 47; ++c)
    s += "\x1b[" + QByteArray::number(c) + "mbg" + QByteArray::number(c) + "\x1b[0m ";
  s += "\r\n";
  for (int i = 0; i < 24; ++i)
    s += "\x1b[38;5;" + QByteArray::number(16 + i * 9) + ";48;5;" + QByteArray::number(232 + i) + "m#";
  s += "\x1b[0m\r\n";
  s +=
      "\x1b[38;2;255;80;80mFEHLER\x1b[38;2;0;255;0m gruen \x1b[38;2;255;255;0mgelb\x1b[38;2;255;255;255m\r\n";
  s += "Latin-1: Gr\xfc\xdf"
       "e \xe4\xf6\xfc \xc4\xd6\xdc \xb0 \xb5 \xa9\r\n";
  // A directory listing with colours and cursor moves.
  for (int i = 0; i < 30; ++i) {
    s += "\x1b[01;34mdir" + QByteArray::number(i) + "\x1b[0m  ";
    s += "\x1b[01;32mrun" + QByteArray::number(i * 7) + ".sh\x1b[0m  ";
    s += "file_" + QByteArray::number(i * 13) + ".txt";
    s += "\x1b[70G" + QByteArray::number(i * 1031) + " bytes\r\n";
  }
  s += "\x1b[5;20H\x1b[43;30m overwritten \x1b[0m";
  s += "\x1b[7;1Hwrapping line " + QByteArray(100, '=') + ">";
  s += "\x1b[12;40Hgone\x1b[12;40H\x1b[K";
  s += "\x1b[20;1H\x1b[2Kline twenty \x1b[1;36mcyan\x1b[0m and `~{}|\\";
  s += "\x1b[25;1Hlast row";
  return s;
}

// A terminal of cols × rows cells in the 8-point font, shown at its size.
inline void showAtCells(ComTerminal& t, int cols = 96, int rows = 25)
{
  t.setFontPointSize(8);
  t.setGeometryCells(cols, rows);
  t.resize(t.sizeHint());
  t.show();
}
