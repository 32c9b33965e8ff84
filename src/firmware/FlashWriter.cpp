/*
 * Drives the flash steps of an update over the bootloader connection: erase, then write block by
 * block or as a packed image, then read back and compare. Each command waits for its answer before
 * the next one goes out, and a missing acknowledgement ends the step with false, except that a
 * packed chunk gets a second try. Writing and reading back cut the image with the same
 * imageBlock(), so padding compares equal too. The stop flag and the counters of finished units
 * outlive a step; EraseFlash() clears them, so it has to come first in a run.
 */
#include "firmware/FlashWriter.h"

#include "core/Waiter.h"
#include "firmware/BootConnection.h"
#include "firmware/BootTerminal.h"
#include "firmware/FirmwareImage.h"
#include "link/ComLink.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr int kPollMs = 5;
const char* const kProgressText = "\r                              \rTransmitting data... %d%%";
const char* const kDamaged = "\n\rCRC error. File damaged.\n";
} // namespace

FlashWriter::FlashWriter(BootConnection& connection, BootTerminal& terminal, FirmwareImage& image,
                         Progress progress)
    : m_conn(connection), m_terminal(terminal), m_image(image), m_progress(std::move(progress))
{
}

void FlashWriter::showPercent(FlashPhase phase, uint32_t done, uint32_t all)
{
  // The product is formed in 64 bits so that it cannot wrap, and the division rounds down: 3 of 8
  // gives 37. The total must not be 0; the callers get here only from loops that have at least one
  // unit to do.
  const int percent = int(uint64_t(done) * 100 / all);
  if (phase == FlashPhase::Writing)
    m_terminal.print(QString::asprintf(kProgressText, percent), term::kGreen);
  m_progress(phase, percent);
}

bool FlashWriter::stopHere()
{
  // The flag is only ever set here, so once a stop was seen, later steps end at their first check
  // as well until EraseFlash() resets it.
  if (m_conn.stopRequested())
    m_stoppedOnRequest = true;
  return m_stoppedOnRequest;
}

bool FlashWriter::EraseFlash()
{
  m_stoppedOnRequest = false;
  m_unitsDone = m_units = 0;
  if (m_conn.controller() == BootConnection::Controller::Str91x) {
    const uint32_t s = m_image.ProgramSize;
    // The size goes out high byte first: 0x012345 becomes 01 23 45. It must be acknowledged before
    // the erase command follows.
    m_conn.BootWrite({'X', uint8_t(s >> 16), uint8_t(s >> 8), uint8_t(s)});
    if (!m_conn.WaitForAck())
      return false;
  }
  m_conn.BootWrite({'e'});
  return m_conn.WaitForAck();
}

QByteArray FlashWriter::imageBlock(uint32_t offset) const
{
  // The last block is always sent whole; past the end of the image buffer
  // there is nothing to send, so it is filled as erased flash reads.
  const int bs = m_conn.blockSize();
  QByteArray block(bs, char(0xFF));
  if (offset < FirmwareImage::kSize) {
    // Only the part inside the buffer is copied. Bytes past the program's size but still inside
    // the buffer go out as the image holds them, not as 0xFF.
    const uint32_t n = std::min<uint32_t>(uint32_t(bs), FirmwareImage::kSize - offset);
    std::memcpy(block.data(), m_image.FlashImage + offset, n);
  }
  return block;
}

bool FlashWriter::writeBlock(uint32_t offset)
{
  const int bs = m_conn.blockSize();
  const QByteArray block = imageBlock(offset);
  m_conn.BootWrite({'B', uint8_t(bs >> 8), uint8_t(bs), 'F'});
  m_conn.writeData(reinterpret_cast<const uint8_t*>(block.constData()), int(block.size()));
  if (m_conn.controller() == BootConnection::Controller::Str91x) {
    // The checksum covers the block's data with its padding, but not the four command bytes before
    // it.
    uint16_t crc = 0xFFFF;
    for (char c : block)
      crc = Crc16Update(uint8_t(c), crc);
    m_conn.BootWrite({uint8_t(crc >> 8), uint8_t(crc)});
  }
  return m_conn.WaitForAck();
}

bool FlashWriter::setAddressZero()
{
  // The block commands carry no address, so blocks must follow in ascending order from here, and
  // VerifyFlash() has to set the address again before it reads.
  m_conn.BootWrite({'A', 0x00, 0x00});
  return m_conn.WaitForAck();
}

bool FlashWriter::ProgramFlash(uint32_t size)
{
  if (!setAddressZero())
    return false;
  m_terminal.print("\n", term::kGreen);
  const uint32_t bs = uint32_t(m_conn.blockSize());
  const uint32_t blocks = size / bs;
  // A remainder counts as one more block: 1000 bytes in blocks of 256 are 3 whole blocks (768
  // bytes) and a fourth for the last 232.
  m_units = blocks + (blocks * bs < size ? 1 : 0);
  m_unitsDone = 0;
  BootTerminal::Batch batch(m_terminal);
  for (uint32_t b = 0; b < blocks; ++b) {
    if (stopHere())
      return false;
    // The percentage counts the blocks before this one, so the loop stays below 100: with 4 blocks
    // it reports 0, 25, 50 and 75. The 100 follows after the remainder has been acknowledged.
    showPercent(FlashPhase::Writing, b, blocks);
    if (!writeBlock(b * bs))
      return false;
    ++m_unitsDone;
    if (b % 10 == 0)
      m_terminal.print(".", term::kGreen);
    m_terminal.showProgress(QString::asprintf("Progress: %3d%%", int(uint64_t(b) * 100 / blocks)));
  }
  if (blocks * bs < size) {
    if (stopHere() || !writeBlock(blocks * bs))
      return false;
    ++m_unitsDone;
    if (blocks % 10 == 0)
      m_terminal.print(".", term::kGreen);
  }
  m_progress(FlashPhase::Writing, 100);
  return true;
}

uint32_t FlashWriter::chunkLength(uint32_t pos, uint32_t end) const
{
  // A chunk whose length runs past the image would send bytes that are not
  // part of the file.
  if (pos + 2 > end)
    return 0;
  // The length is stored high byte first and does not count its own two bytes: 01 02 gives 258 + 2
  // = 260. A valid result is therefore at least 2, which leaves 0 free to mean damaged.
  const uint32_t len = m_image.FlashImage[pos] * 256u + m_image.FlashImage[pos + 1] + 2;
  return pos + len > end ? 0 : len;
}

bool FlashWriter::SendPackedImage(uint32_t size)
{
  m_conn.BootWrite({'C'});
  m_conn.pause(250);
  if (!m_conn.WaitForAck())
    return false;
  m_conn.discardInput();
  m_conn.pause(50);
  // Chunks are checked against the buffer's end even if size is larger; the loop then ends at a
  // chunk length of 0 instead of reading past the buffer.
  const uint32_t end = std::min<uint32_t>(size, FirmwareImage::kSize);
  uint32_t pos = 0;
  int retries = 0;
  m_units = size;
  m_unitsDone = 0;
  BootTerminal::Batch batch(m_terminal);
  while (pos < size) {
    if (stopHere())
      return false;
    const uint32_t len = chunkLength(pos, end);
    if (len == 0) {
      m_terminal.print(kDamaged, term::kGreen);
      return false;
    }
    showPercent(FlashPhase::Writing, pos, size);
    // The chunk is sent with its two length bytes, which the board needs to know how much follows.
    m_conn.BootWrite(m_image.FlashImage + pos, int(len));
    if (m_conn.WaitForAck()) {
      pos += len;
      m_unitsDone = pos;
      retries = 0;
      continue;
    }
    // A wait ended by a stop is not a failed transfer, so it neither uses up a try nor reports a
    // damaged file.
    if (m_conn.stopped())
      return false;
    // After the first failure pos is unchanged and the same chunk goes out again; a second failure
    // in a row gives up. An acknowledged chunk resets the count.
    if (++retries == 2) {
      m_terminal.print(kDamaged, term::kGreen);
      return false;
    }
  }
  m_progress(FlashPhase::Writing, 100);
  return true;
}

bool FlashWriter::CompareBlock(const uint8_t* expected, int count)
{
  ComLink& link = m_conn.link();
  // The block must be complete within 140 polls of 5 ms.
  const bool complete = link.waiter().WaitUntil(
      [&] { return link.rxCount() >= uint32_t(count) || m_conn.stopped(); }, 140 * kPollMs);
  // The wait also ends when the connection is stopped, so the byte count is checked again: the
  // comparison below reads count bytes from the receive buffer.
  if (!complete || link.rxCount() < uint32_t(count)) {
    m_terminal.print("TIMEOUT", term::kGreen);
    return false;
  }
  const uint8_t* rx = link.rxBytes();
  const auto diff = std::mismatch(expected, expected + count, rx);
  if (diff.first == expected + count)
    return true;
  const int i = int(diff.first - expected);
  m_terminal.print(QString::asprintf(" Pos %d: %02X != %02X ", i, expected[i], rx[i]), term::kGreen);
  return false;
}

bool FlashWriter::readBackBlock(uint32_t offset)
{
  const int bs = m_conn.blockSize();
  const QByteArray block = imageBlock(offset);
  return CompareBlock(reinterpret_cast<const uint8_t*>(block.constData()), bs);
}

bool FlashWriter::VerifyFlash(uint32_t size)
{
  const uint32_t bs = uint32_t(m_conn.blockSize());
  const uint32_t blocks = size / bs;
  if (!setAddressZero())
    return false;
  m_terminal.print("\n\rVerifying data", term::kGreen);
  BootTerminal::Batch batch(m_terminal);
  for (uint32_t b = 0; b < blocks; ++b) {
    if (stopHere())
      return false;
    showPercent(FlashPhase::Verifying, b, blocks);
    // No acknowledgement is awaited here, because the block's bytes are themselves the answer and
    // CompareBlock() waits for them.
    m_conn.BootWrite({'g', uint8_t(bs >> 8), uint8_t(bs), 'F'});
    if (b % 10 == 0)
      m_terminal.print(".", term::kGreen);
    if (!readBackBlock(b * bs))
      return false;
    m_terminal.showProgress(QString::asprintf("Progress: %3d%%", int(uint64_t(b) * 100 / blocks)));
  }
  // The remainder is requested and compared as a whole block, just as ProgramFlash() wrote it.
  if (blocks * bs < size) {
    if (stopHere())
      return false;
    m_conn.BootWrite({'g', uint8_t(bs >> 8), uint8_t(bs), 'F'});
    if (!readBackBlock(blocks * bs))
      return false;
    if (blocks % 10 == 0)
      m_terminal.print(".", term::kGreen);
  }
  m_progress(FlashPhase::Verifying, 100);
  return true;
}
