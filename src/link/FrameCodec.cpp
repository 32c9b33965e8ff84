/*
 * Turns a request into the text the boards read, from '#' to '\r', and a received packet back into
 * bytes. Encode packs the payload and has appendCheck sum what stands in the frame so far;
 * FrameCheck redoes that sum on receipt. DecodePayload tests neither sum nor character range, so a
 * packet needs FrameCheck before it.
 */
#include "link/FrameCodec.h"

namespace {
constexpr int kBase = 61;

void appendCheck(QByteArray& f)
{
  unsigned sum = 0;
  for (char c : f)
    sum += uint8_t(c);
  sum %= 4096;
  f.append(char(kBase + sum / 64));
  f.append(char(kBase + sum % 64));
}
} // namespace

namespace frame {

QByteArray Encode(char command, BoardAddr address, const uint8_t* data, unsigned count)
{
  QByteArray f;
  f.reserve(6 + 4 * int((count + 2) / 3));
  f.append(kStart);
  f.append(AddressChar(address));
  f.append(command);
  for (unsigned i = 0; i < count; i += 3) {
    const uint8_t b0 = data[i];
    const uint8_t b1 = i + 1 < count ? data[i + 1] : 0;
    const uint8_t b2 = i + 2 < count ? data[i + 2] : 0;
    f.append(char(kBase + (b0 >> 2)));
    f.append(char(kBase + (((b0 & 0x03) << 4) | (b1 >> 4))));
    f.append(char(kBase + (((b1 & 0x0F) << 2) | (b2 >> 6))));
    f.append(char(kBase + (b2 & 0x3F)));
  }
  appendCheck(f);
  f.append(kStop);
  return f;
}

} // namespace frame

bool FrameCheck(const QByteArray& packet)
{
  const int n = int(packet.size());
  if (n > frame::kMaxPacket || n < 2)
    return false;
  // Characters count as signed bytes, as the boards add them; the low 12 bits
  // of the 16-bit sum are S mod 4096.
  int16_t sum = frame::kStart;
  // The packet comes without its '#', so the sum starts from kStart, and the two check characters
  // stay out of it. For "bv@x": 35 + 98 + 118 = 251, giving 61 + 3 = '@' and 61 + 59 = 'x'.
  for (int i = 0; i < n - 2; ++i)
    sum = int16_t(sum + int8_t(packet[i]));
  const unsigned s = uint16_t(sum) & 0x0FFF;
  return uint8_t(packet[n - 2]) == kBase + s / 64 && uint8_t(packet[n - 1]) == kBase + s % 64;
}

int DecodePayload(const QByteArray& packet, uint8_t* out)
{
  const int n = int(packet.size());
  // Address and command are still in n - 2 but never make up a group: 12 characters give 10 / 4 =
  // 2 groups, 6 bytes.
  const int groups = n >= 2 ? (n - 2) / 4 : 0;
  const auto* p = reinterpret_cast<const uint8_t*>(packet.constData());
  for (int k = 0; k < groups; ++k) {
    const uint8_t* c = p + 2 + 4 * k;
    const uint8_t d0 = uint8_t(c[0] - kBase), d1 = uint8_t(c[1] - kBase);
    const uint8_t d2 = uint8_t(c[2] - kBase), d3 = uint8_t(c[3] - kBase);
    out[3 * k] = uint8_t((d0 << 2) | (d1 >> 4));
    out[3 * k + 1] = uint8_t(((d1 & 0x0F) << 4) | (d2 >> 2));
    out[3 * k + 2] = uint8_t(((d2 & 0x03) << 6) | d3);
  }
  return 3 * groups;
}
