#include "gps/UbxPacketReader.h"

namespace {
constexpr char kSync[] = "\xB5\x62";
constexpr int kHeader = 6;   // sync, class, id, length
constexpr int kOverhead = 8; // header and checksum
} // namespace

UbxPacketReader::UbxPacketReader(QObject* parent) : QObject(parent) {}

void UbxPacketReader::reset()
{
  m_buf.clear();
}

uint16_t UbxPacketReader::Checksum(const char* from, int n)
{
  uint8_t a = 0, b = 0;
  for (int i = 0; i < n; ++i) {
    a = uint8_t(a + uint8_t(from[i]));
    b = uint8_t(b + a);
  }
  return uint16_t(a | b << 8);
}

bool UbxPacketReader::wholeMessageAt(qsizetype at) const
{
  if (at + kHeader > m_buf.size())
    return false;
  const int length = uint8_t(m_buf[at + 4]) | uint8_t(m_buf[at + 5]) << 8;
  if (length + kOverhead > kMaxSize || at + length + kOverhead > m_buf.size())
    return false;
  const char* m = m_buf.constData() + at;
  const uint16_t got = uint16_t(uint8_t(m[length + kHeader]) | uint8_t(m[length + kHeader + 1]) << 8);
  return Checksum(m + 2, length + 4) == got;
}

qsizetype UbxPacketReader::nextWholeMessage(qsizetype from) const
{
  for (qsizetype s = m_buf.indexOf(QByteArray::fromRawData(kSync, 2), from); s >= 0;
       s = m_buf.indexOf(QByteArray::fromRawData(kSync, 2), s + 1))
    if (wholeMessageAt(s))
      return s;
  return -1;
}

void UbxPacketReader::feed(const QByteArray& bytes)
{
  m_buf.append(bytes);
  for (;;) {
    const qsizetype s = m_buf.indexOf(QByteArray::fromRawData(kSync, 2));
    if (s < 0) {
      // Keep a first sync character that may be followed by its second.
      m_buf = m_buf.endsWith(kSync[0]) ? QByteArray(1, kSync[0]) : QByteArray();
      return;
    }
    if (s > 0)
      m_buf.remove(0, s);
    if (m_buf.size() < kHeader)
      return;
    const int length = uint8_t(m_buf[4]) | uint8_t(m_buf[5]) << 8;
    if (length + kOverhead > kMaxSize) {
      // No receiver message is this long: a damaged length field.
      ++m_oversized;
      Q_EMIT badPacket();
      m_buf.remove(0, 2);
      continue;
    }
    if (m_buf.size() < length + kOverhead) {
      // Still coming, or cut short on the line. A whole, correct message
      // that begins inside this one's header (its sync characters where the
      // class and id stand) means this header is none. A message further on,
      // inside what would be this one's payload, proves nothing: payloads
      // hold such bytes (B5 62 00 00 00 00 00 00 is a correct empty message).
      // Only this one's own checksum decides, once its bytes are all there;
      // a wrong one gives way to whatever whole messages it covered.
      const qsizetype next = nextWholeMessage(2);
      if (next < 0 || next >= kHeader)
        return;
      ++m_badChecksums;
      Q_EMIT badPacket();
      m_buf.remove(0, next);
      continue;
    }
    if (!wholeMessageAt(0)) {
      ++m_badChecksums;
      Q_EMIT badPacket();
      m_buf.remove(0, 2);
      continue;
    }
    const QByteArray packet = m_buf.left(length + kOverhead);
    m_buf.remove(0, length + kOverhead);
    ++m_packets;
    Q_EMIT packetReceived(packet);
  }
}
