// The packet reader fed arbitrary chunks: the first byte of each step says
// how long the next chunk is. Every packet handed over must be within the
// reader's limit and free of start and stop characters.
#include "link/ComDataPacket.h"

#include <QByteArray>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  TComDataPacket reader;
  reader.setMaxSize(4096);
  QObject::connect(&reader, &TComDataPacket::packetReceived, [](const QByteArray& p) {
    if (p.size() > 4096 || p.contains('#') || p.contains('\r'))
      std::abort();
  });
  size_t at = 0;
  while (at < size) {
    const size_t chunk = 1 + data[at++] % 64;
    const size_t n = chunk < size - at ? chunk : size - at;
    reader.feed(QByteArray(reinterpret_cast<const char*>(data + at), int(n)));
    at += n;
  }
  return 0;
}
