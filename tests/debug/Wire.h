#pragma once
// Reading the program's bytes on the wire: frames and the raw bytes between them.
#include "link/FrameCodec.h"

#include <QByteArray>
#include <QList>

struct WireItem
{
  bool raw = false;
  char letter = 0;
  uint8_t address = 0;
  QByteArray data; // decoded payload, or the raw bytes
  bool checkOk = false;
};

// Splits a byte stream; an unfinished frame at the end stays in rest.
inline QList<WireItem> SplitWire(QByteArray& rest)
{
  QList<WireItem> out;
  int i = 0;
  while (i < rest.size()) {
    if (rest[i] == '#') {
      const int end = int(rest.indexOf('\r', i));
      if (end < 0)
        break;
      const QByteArray packet = rest.mid(i + 1, end - i - 1);
      WireItem w;
      w.checkOk = FrameCheck(packet);
      if (packet.size() >= 4) {
        w.address = uint8_t(packet[0] - 'a');
        w.letter = packet[1];
        uint8_t buf[256] = {};
        const int n = DecodePayload(packet, buf);
        w.data = QByteArray(reinterpret_cast<char*>(buf), n);
      }
      out.append(w);
      i = end + 1;
    } else {
      if (out.isEmpty() || !out.last().raw)
        out.append(WireItem{true, 0, 0, {}, false});
      out.last().data.append(rest[i]);
      ++i;
    }
  }
  rest.remove(0, i);
  return out;
}

// The reply frame a board sends: '#', address, letter, payload, check, '\r'.
inline QByteArray Reply(char letter, uint8_t address, const QByteArray& payload = {})
{
  return frame::Encode(letter, address, payload);
}
