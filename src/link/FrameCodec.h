#pragma once
// The board frame, as it travels on the wire:
//
//   '#'  addr  cmd  payload...  chk1  chk2  '\r'
//
//   addr     0x61 + board address ('a' any board, 'b' Pilotra, 'c' Routra, 'd' Polaro)
//   cmd      reply letters are upper case, requests lower case (the reset request is 'R')
//   payload  bytes three at a time, each group as four characters of six bits + '=' (61):
//              c0 = 61 + (b0 >> 2)
//              c1 = 61 + (((b0 & 0x03) << 4) | (b1 >> 4))
//              c2 = 61 + (((b1 & 0x0F) << 2) | (b2 >> 6))
//              c3 = 61 + (b2 & 0x3F)
//            a short last group is padded with zero bytes
//   chk      S = sum of the codes from '#' through the last payload character, mod 4096;
//            chk1 = 61 + S / 64, chk2 = 61 + S % 64
//
// Example: command 'v' to address 1 without payload is "#bv@x\r".
// A received packet (what the packet reader hands over) is everything between
// '#' and '\r': address first, check characters last, at most 200 characters.
#include "core/BoardAddr.h"

#include <QByteArray>
#include <cstdint>

namespace frame {

constexpr char kStart = '#';
constexpr char kStop = '\r';
constexpr int kMaxPacket = 200;  // characters between '#' and '\r'
constexpr int kMaxPayload = 147; // 49 groups
// The send side's frame buffer is 256 bytes: 62 groups, 186 payload bytes.
// The largest request (a parameter set) has 95.
constexpr int kFrameBuffer = 256;
constexpr unsigned kMaxSendPayload = (kFrameBuffer - 6) / 4 * 3;
// The address character is 'a' plus the board's address.
constexpr uint8_t kAddressBase = 0x61;
constexpr char AddressChar(BoardAddr address)
{
  return char(kAddressBase + address.value());
}
constexpr BoardAddr AddressOf(char addressChar)
{
  return BoardAddr(uint8_t(uint8_t(addressChar) - kAddressBase));
}

// The whole frame for a request, from '#' through '\r'.
QByteArray Encode(char command, BoardAddr address, const uint8_t* data, unsigned count);
inline QByteArray Encode(char command, BoardAddr address, const QByteArray& data = {})
{
  return Encode(command, address, reinterpret_cast<const uint8_t*>(data.constData()), unsigned(data.size()));
}

} // namespace frame

// True when the packet's two check characters match its contents.
bool FrameCheck(const QByteArray& packet);

// Decodes the payload groups of a packet into out from byte 0 and returns how
// many bytes it wrote (3 per whole group; bytes of out beyond are untouched).
// out must hold at least 3 * ((packet.size() - 2) / 4) bytes.
int DecodePayload(const QByteArray& packet, uint8_t* out);
