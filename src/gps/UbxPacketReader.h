#pragma once
#include <QByteArray>
#include <QObject>
#include <cstdint>

// Cuts the GPS receiver's byte stream into UBX messages.
//
//   B5 62 | class | id | length (2, little-endian) | payload | ck_a ck_b
//
// A packet starts at the sync characters "µb" (B5 62) and is kept with
// them. It ends where its length field says, and is delivered at once when
// its Fletcher checksum (ck_a, ck_b over class to the end of the payload)
// is right; the next packet starts at the next "µb" (the start of the next
// message). A packet never grows past kMaxSize bytes.
//
// A packet with a wrong checksum is counted and dropped, and the search
// starts again right behind its sync characters: a message cut short on the
// line therefore never swallows the ones after it, and a sync pair that
// happens to appear inside a payload is not taken for a message end. Only
// a message's own checksum decides over it: bytes inside its payload that
// look like a whole message (B5 62 00 00 00 00 00 00 is a correct empty
// one) never replace it. A message cut short is dropped once its length's
// worth of bytes is there and the checksum is wrong, and the messages it
// covered are delivered then; one whose class and id are sync characters
// (cut right after its own sync) gives way at once.
class UbxPacketReader : public QObject
{
  Q_OBJECT
public:
  static constexpr int kMaxSize = 4096;

  explicit UbxPacketReader(QObject* parent = nullptr);

  void feed(const QByteArray& bytes);
  void reset();

  quint64 packets() const { return m_packets; }
  quint64 badChecksums() const { return m_badChecksums; }
  quint64 oversized() const { return m_oversized; }

  // ck_a, ck_b over class, id, length and payload of a whole message.
  static uint16_t Checksum(const char* from, int n);

Q_SIGNALS:
  void packetReceived(const QByteArray& packet);
  void badPacket();

private:
  bool wholeMessageAt(qsizetype at) const;
  qsizetype nextWholeMessage(qsizetype from) const;

  QByteArray m_buf;
  quint64 m_packets = 0, m_badChecksums = 0, m_oversized = 0;
};
