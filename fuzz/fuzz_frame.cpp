// A received packet as the reader hands it over: checked, then decoded into
// the shared payload buffer exactly as the receive dispatch does.
#include "link/FrameCodec.h"

#include <QByteArray>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size > 4096)
    return 0;
  const QByteArray packet(reinterpret_cast<const char*>(data), int(size));
  static uint8_t payload[2048];
  if (FrameCheck(packet) && packet.size() <= frame::kMaxPacket) {
    const int n = DecodePayload(packet, payload);
    if (n < 0 || n > frame::kMaxPayload + 3)
      std::abort();
  }
  return 0;
}
