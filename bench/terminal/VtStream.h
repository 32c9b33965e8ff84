#pragma once
// The benchmark stream: coloured directory listings with cursor moves, as a
// board's shell or a long log would send them. The same seed gives the same
// bytes, so the program and libvterm alone see one stream.
#include <QByteArray>
#include <cstdint>

namespace vtbench {

inline QByteArray stream(qsizetype size, uint32_t seed = 1)
{
  static const char* const kColours[] = {"01;34", "01;32", "0", "01;36", "33", "01;31", "35"};
  static const char* const kNames[] = {"bin",          "boot",      "flight.hex", "navi.vlx", "params.vlp",
                                       "log_0001.csv", "mixer.vlm", "README",     "tools",    "map.jpg"};
  QByteArray s;
  s.reserve(size + 256);
  uint32_t x = seed;
  auto next = [&x] {
    x = x * 1664525u + 1013904223u;
    return x >> 8;
  };
  int line = 0;
  while (s.size() < size) {
    // One listing line: permissions, size, a coloured name, a right-aligned column.
    s += "\x1b[0m-rw-r--r-- 1 fc fc ";
    s += QByteArray::number(next() % 1000000).rightJustified(7, ' ');
    s += " Dec 24 06:";
    s += QByteArray::number(10 + next() % 50);
    s += " \x1b[";
    s += kColours[next() % 7];
    s += 'm';
    s += kNames[next() % 10];
    s += QByteArray::number(line);
    s += "\x1b[0m\x1b[80G\x1b[1;33m";
    s += QByteArray::number(next() % 100);
    s += "%\x1b[0m\r\n";
    if (++line % 40 == 0) {
      // A status block drawn with cursor moves, then back to the bottom.
      s += "\x1b[s\x1b[1;60H\x1b[44;37m files: ";
      s += QByteArray::number(line);
      s += " \x1b[0m\x1b[2;60H\x1b[K\x1b[u";
    }
  }
  s.truncate(size);
  // Never end inside a sequence: the query at the end must be seen as one.
  s += "\x1b[0m\r\n";
  return s;
}

// Asks for the cursor position; the answer ends the measurement.
inline const char* kCursorQuery = "\x1b[6n";

} // namespace vtbench
