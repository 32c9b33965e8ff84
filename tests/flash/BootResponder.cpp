/*
 * Plays a board's bootloader on the master end of a pty. Bytes go one at a time from the socket
 * notifier through onReadable to feed, which gathers them in m_cmd until a command is complete and
 * replies through answer. Commands are taken only after a handshake has opened the session; 'C'
 * switches to length-prefixed chunks until an empty one arrives, and 'E' closes the session.
 * m_address carries over from one write or read-back to the next, so command order matters.
 */
#include "BootResponder.h"

#include "firmware/FirmwareImage.h"

#include <unistd.h>

BootResponder::BootResponder(Pty& pty, Options o) : opt(o), m_pty(pty)
{
  flash = QByteArray(0x40000, char(0xFF));
  // 0x11 differs from the erased value 0xFF, so an EEPROM erase shows up in the contents.
  eeprom = QByteArray(1024, char(0x11));
  m_notifier = new QSocketNotifier(pty.masterFd(), QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, &BootResponder::onReadable);
}

BootResponder::~BootResponder() = default;

void BootResponder::answer(const QByteArray& a)
{
  if (m_pty.masterFd() >= 0)
    m_pty.write(a);
}

void BootResponder::onReadable()
{
  if (m_pty.masterFd() < 0)
    return;
  char buf[4096];
  const ssize_t n = ::read(m_pty.masterFd(), buf, sizeof buf);
  if (n <= 0)
    return;
  // feed may close the master in the middle of a batch (closeAfterBlocks), so the descriptor is
  // tested again before each byte.
  for (ssize_t i = 0; i < n && m_pty.masterFd() >= 0; ++i) {
    received.append(buf[i]);
    feed(uint8_t(buf[i]));
  }
}

static uint16_t crcOf(const QByteArray& bytes)
{
  uint16_t crc = 0xFFFF;
  for (char c : bytes)
    crc = Crc16Update(uint8_t(c), crc);
  return crc;
}

void BootResponder::feed(uint8_t b)
{
  if (!m_session) {
    // Before the handshake the board's application runs and ignores all but
    // the ESC/0xAA pair.
    if (b == 0xAA) {
      // 0xAA alone completes a pair here; the ESC before it just reaches the return below.
      ++handshakePairs;
      if (opt.partialHandshakes > 0) {
        --opt.partialHandshakes;
        answer("V");
        return;
      }
      if (opt.answerHandshake) {
        m_session = true;
        answer("VLBL");
      }
    }
    return;
  }
  if (baudSwitched && !opt.answerAfterBaudSwitch)
    return;
  m_cmd.append(char(b));
  const uint8_t c = uint8_t(m_cmd[0]);
  const int have = int(m_cmd.size());
  const bool str = opt.deviceCode == 0xE0;

  if (m_packed) {
    if (have < 2)
      return;
    const int len = (uint8_t(m_cmd[0]) << 8) | uint8_t(m_cmd[1]);
    if (have < len + 2)
      return;
    const QByteArray chunk = m_cmd.mid(2, len);
    m_cmd.clear();
    if (len == 0) {
      m_packed = false;
      answer("\r");
      return;
    }
    // A refused chunk leaves packedChunks and m_address alone, so the resend meets the same index.
    // With refusePackedChunk 1 and refusePackedTimes 2, the second chunk gets '!' twice and is
    // stored on the third try.
    const int index = packedChunks;
    if (index == opt.refusePackedChunk && opt.refusePackedTimes > 0) {
      --opt.refusePackedTimes;
      answer("!");
      return;
    }
    ++packedChunks;
    flash.replace(int(m_address), chunk.size(), chunk);
    m_address += uint32_t(chunk.size());
    answer("\r");
    return;
  }

  switch (c) {
  // Handshake bytes still in the pipe after the session opened are dropped, but only where a
  // command would begin; inside a command they are data.
  case 0x1B:
  case 0xAA:
    m_cmd.clear();
    return;
  case 't':
    m_cmd.clear();
    if (opt.oneByteId)
      answer(QByteArray(1, char(opt.deviceCode)));
    else
      answer(QByteArray(1, char(opt.deviceCode)) +
             (opt.secondIdByteZero ? QByteArray(1, 0) : QByteArray("?")));
    return;
  case 'T':
    if (have < 2)
      return;
    m_cmd.clear();
    answer("\r");
    return;
  case 'V':
    m_cmd.clear();
    answer(QByteArray(1, opt.versionMajor) + QByteArray(1, opt.versionMinor));
    return;
  case 'H':
    m_cmd.clear();
    baudSwitched = true;
    return;
  case 'b':
    m_cmd.clear();
    if (opt.reportBlockSize)
      answer(QByteArray("Y") + char(opt.blockSize >> 8) + char(opt.blockSize & 0xFF));
    else
      answer("?");
    return;
  case 'X':
    if (have < 4)
      return;
    // Three bytes, high byte first: 0x00 0x4E 0x20 gives 20000. The size is only recorded; 'e'
    // does the erasing.
    eraseSize = (uint8_t(m_cmd[1]) << 16) | (uint8_t(m_cmd[2]) << 8) | uint8_t(m_cmd[3]);
    m_cmd.clear();
    answer("\r");
    return;
  case 'e':
    m_cmd.clear();
    ++eraseCount;
    flash.fill(char(0xFF));
    answer("\r");
    return;
  case 'A':
    if (have < 3)
      return;
    m_address = (uint8_t(m_cmd[1]) << 8) | uint8_t(m_cmd[2]);
    m_cmd.clear();
    answer("\r");
    return;
  case 'C':
    m_cmd.clear();
    m_packed = true;
    answer("\r");
    return;
  case 'E':
    m_cmd.clear();
    exited = true;
    m_session = false;
    return;
  case 'B': {
    if (have < 4)
      return;
    const int n = (uint8_t(m_cmd[1]) << 8) | uint8_t(m_cmd[2]);
    const bool toEeprom = m_cmd[3] == 'E';
    // Flash blocks for device code 0xE0 carry a CRC after the data, so a 256-byte block is
    // complete at 4 + 256 + 2 = 262 bytes.
    const int crcBytes = (str && !toEeprom) ? 2 : 0;
    if (have < 4 + n + crcBytes)
      return;
    const QByteArray data = m_cmd.mid(4, n);
    const QByteArray crc = m_cmd.mid(4 + n, crcBytes);
    m_cmd.clear();
    if (toEeprom) {
      eeprom.replace(0, n, data);
      answer("\r");
      return;
    }
    // Counted before the CRC test, so a refused block uses up its index and its resend gets the
    // next one. m_address has not moved by then, so the resend lands in the same place.
    const int block = blocksWritten++;
    if (crcBytes) {
      const uint16_t want = crcOf(data);
      const bool bad =
          block == opt.crcErrorOnBlock || crc != QByteArray(1, char(want >> 8)) + char(want & 0xFF);
      if (bad) {
        answer("\"");
        return;
      }
    }
    for (int i = 0; i < n; ++i) {
      const uint32_t at = m_address + uint32_t(i);
      if (at < uint32_t(flash.size()))
        flash[at] = (int(at) == opt.corruptFlashAt) ? char(~data[i]) : data[i];
    }
    m_address += uint32_t(n);
    if (opt.closeAfterBlocks >= 0 && blocksWritten >= opt.closeAfterBlocks) {
      // The block is stored but never acknowledged: the host loses the line while waiting for its
      // answer.
      m_pty.closeMaster();
      return;
    }
    answer("\r");
    return;
  }
  case 'g': {
    if (have < 4)
      return;
    const int n = (uint8_t(m_cmd[1]) << 8) | uint8_t(m_cmd[2]);
    m_cmd.clear();
    ++readBacks;
    // Past the end of flash mid returns fewer bytes; the padding keeps the reply at the n bytes
    // the host is waiting for.
    answer(flash.mid(int(m_address), n).leftJustified(n, char(0xFF)));
    m_address += uint32_t(n);
    return;
  }
  default:
    m_cmd.clear();
    return;
  }
}
