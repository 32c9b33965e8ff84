// The packet reader fed arbitrary chunks: the first byte of each step says
// how long the next chunk is. Every packet handed over must be within the
// reader's limit and free of start and stop characters, and the packets must
// be those of the plain rule taken one byte at a time: '#' starts a packet
// (anew, inside one), '\r' ends it, a packet longer than the limit is dropped.
// The reader's search ahead must never change what it finds.
#include "link/ComDataPacket.h"

#include <QByteArray>
#include <QList>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  TComDataPacket reader;
  reader.setMaxSize(4096);
  QList<QByteArray> got;
  QObject::connect(&reader, &TComDataPacket::packetReceived, [&got](const QByteArray& p) {
    if (p.size() > 4096 || p.contains('#') || p.contains('\r'))
      std::abort();
    got << p;
  });
  QByteArray stream;
  size_t at = 0;
  while (at < size) {
    const size_t chunk = 1 + data[at++] % 64;
    const size_t n = chunk < size - at ? chunk : size - at;
    const QByteArray bytes(reinterpret_cast<const char*>(data + at), int(n));
    reader.feed(bytes);
    stream += bytes;
    at += n;
  }
  QList<QByteArray> expected;
  QByteArray packet;
  bool in = false;
  for (const char c : stream) {
    if (c == '#') {
      in = true;
      packet.clear();
    } else if (c == '\r' && in) {
      if (packet.size() <= 4096)
        expected << packet;
      in = false;
    } else if (in) {
      packet += c;
    }
  }
  if (got != expected)
    std::abort();
  return 0;
}
