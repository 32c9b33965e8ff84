#pragma once
// Reading the program's bytes on the wire: frames and the raw bytes between them.
#include "common/Pty.h"
#include "link/FrameCodec.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <functional>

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
  return frame::Encode(letter, BoardAddr(address), payload);
}

// What the program writes, read from the board's side of a pty and split as
// it comes.
class WireReader
{
public:
  using Want = std::function<bool(const QList<WireItem>&)>;
  explicit WireReader(Pty& pty) : m_pty(pty) {}

  // Everything the program writes in the next ms milliseconds, or until want
  // says enough.
  QList<WireItem> collect(int ms, const Want& want = {})
  {
    QList<WireItem> got;
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
      m_pending += m_pty.read(1, 20);
      got += SplitWire(m_pending);
      if (want && want(got))
        break;
    }
    return got;
  }
  static QList<WireItem> frames(const QList<WireItem>& items, char letter)
  {
    QList<WireItem> r;
    for (const WireItem& w : items)
      if (!w.raw && w.letter == letter)
        r.append(w);
    return r;
  }
  // Enough once count frames with this letter have come.
  static Want until(char letter, int count = 1)
  {
    return [=](const QList<WireItem>& g) { return frames(g, letter).size() >= count; };
  }

private:
  Pty& m_pty;
  QByteArray m_pending;
};
