// The GPS window's UBX reader fed arbitrary chunks (the first byte of each
// step says how long the next chunk is), and every delivered packet and the
// raw input itself decoded as the window does. Every packet handed over must
// start with the sync characters, stay within the reader's limit, be exactly
// as long as its length field says and carry a right checksum.
#include "gps/GpsReceiverView.h"
#include "gps/UbxPacketReader.h"

#include <QByteArray>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  UbxPacketReader reader;
  GpsReceiverView view;
  QObject::connect(&reader, &UbxPacketReader::packetReceived, [&view](const QByteArray& p) {
    if (p.size() < 8 || p.size() > UbxPacketReader::kMaxSize || uint8_t(p[0]) != 0xB5 ||
        uint8_t(p[1]) != 0x62)
      std::abort();
    const int length = uint8_t(p[4]) | uint8_t(p[5]) << 8;
    if (p.size() != length + 8)
      std::abort();
    const uint16_t ck = UbxPacketReader::Checksum(p.constData() + 2, length + 4);
    if (uint8_t(p[p.size() - 2]) != (ck & 0xFF) || uint8_t(p[p.size() - 1]) != (ck >> 8))
      std::abort();
    view.ComDataPacket2Packet(p, 0);
  });
  QObject::connect(&reader, &UbxPacketReader::badPacket, [&view] { view.BadPacket(0); });
  size_t at = 0;
  while (at < size) {
    const size_t chunk = 1 + data[at++] % 64;
    const size_t n = chunk < size - at ? chunk : size - at;
    reader.feed(QByteArray(reinterpret_cast<const char*>(data + at), int(n)));
    at += n;
  }
  // The decoder on its own, with whatever lengths the input claims.
  view.ComDataPacket2Packet(QByteArray(reinterpret_cast<const char*>(data), int(size)), 1);
  (void)view.NoFixReason(5000);
  (void)view.ClockText();
  return 0;
}
