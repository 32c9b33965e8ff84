/*
 * Emulates the board end of a serial bootloader, one byte at a time. feed() passes each byte to
 * handleByte(), which picks a handler by m_state; a command that needs more input parks the
 * machine in a collecting state, and a finish method runs once the expected count is reached.
 * Handlers change the flash and EEPROM arrays and queue their answers with a due time, so nothing
 * is returned until takeDue() finds it due. reset() must come first: a new object is idle and
 * ignores input.
 */
#include "sim/SimBootloader.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace {
constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kHandshake = 0xAA;
constexpr char kAck = 0x0D;
constexpr char kCrcError = '"';
constexpr char kUnknown = '?';
constexpr int kChunkHeader = 5; // address (3) and CRC (2)

// Takes the length from the list, so zero bytes survive: {code, '\0'} gives two bytes, where a
// plain C string would end at the zero.
QByteArray chars(std::initializer_list<char> list)
{
  return QByteArray(list.begin(), qsizetype(list.size()));
}
} // namespace

SimBootloader::SimBootloader(SimController c, SimBootloaderOptions o)
    : m_controller(c), m_options(o), m_flash(flashSize(c), char(0xFF)), m_eeprom(eepromSize(c), char(0xFF))
{
}

uint8_t SimBootloader::deviceCode(SimController c)
{
  switch (c) {
  case SimController::Mega32:
    return 'r';
  case SimController::Mega644:
    return 't';
  case SimController::Mega168:
    return 'x';
  case SimController::Mega8:
    return 'v';
  case SimController::Str91x:
    return 0xE0;
  }
  return 0;
}

int SimBootloader::flashSize(SimController c)
{
  switch (c) {
  case SimController::Mega32:
    return 0x8000;
  case SimController::Mega644:
    return 0x10000;
  case SimController::Mega8:
    return 0x20000;
  case SimController::Mega168:
    return 0x40000;
  case SimController::Str91x:
    return 0x40000;
  }
  return 0;
}

namespace {
int avrPageBytes(SimController c)
{
  switch (c) {
  case SimController::Mega644:
    return 256;
  case SimController::Mega8:
    return 64;
  default:
    return 128;
  }
}
constexpr double kAvrPageMs = 4.5;
constexpr double kStrWordMs = 0.02;
} // namespace

// Both divisions round up, because a partly filled word or page costs as much as a full one. On
// the Mega8, 100 bytes give (100 + 63) / 64 = 2 pages, or 9 ms; on the STR91x, 5 bytes give 2
// words, or 0.04 ms.
double SimBootloader::programMs(SimController c, int bytes)
{
  if (c == SimController::Str91x)
    return ((bytes + 3) / 4) * kStrWordMs;
  const int page = avrPageBytes(c);
  return ((bytes + page - 1) / page) * kAvrPageMs;
}

int SimBootloader::eepromSize(SimController c)
{
  switch (c) {
  case SimController::Mega32:
    return 1024;
  case SimController::Mega644:
    return 2048;
  case SimController::Mega8:
    return 512;
  case SimController::Mega168:
    return 4096;
  case SimController::Str91x:
    return 0; // parameters live in the flash
  }
  return 0;
}

// Works bit by bit from the high end, without a table. Passing an earlier result as crc continues
// the sum over further data, and n = 0 returns crc unchanged.
uint16_t SimBootloader::crc16(const uint8_t* data, int n, uint16_t crc)
{
  for (int i = 0; i < n; ++i) {
    crc ^= uint16_t(data[i]) << 8;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
  }
  return crc;
}

// 600 bytes with chunkData 256 become chunks of 256, 256 and 88 bytes plus the end chunk; empty
// data gives the end chunk alone. chunkData must be above 0, since the loop advances by it, and
// small enough for length + 5 to fit 16 bits.
QByteArray SimBootloader::packImage(const QByteArray& data, uint32_t address, int chunkData)
{
  QByteArray out;
  auto addChunk = [&out](uint32_t at, const QByteArray& bytes) {
    const int length = int(bytes.size()) + kChunkHeader;
    QByteArray chunk =
        chars({char(length >> 8), char(length), char(at >> 16), char(at >> 8), char(at)}) + bytes;
    // Computed before the CRC is appended but after the length bytes are in place, which is the
    // range finishChunk() checks.
    const uint16_t crc = crc16(reinterpret_cast<const uint8_t*>(chunk.constData()), int(chunk.size()));
    out += chunk + chars({char(crc >> 8), char(crc)});
  };
  for (qsizetype pos = 0; pos < data.size(); pos += chunkData)
    addChunk(address + uint32_t(pos), data.mid(pos, chunkData));
  addChunk(0, {});
  return out;
}

QByteArray SimBootloader::packedFileText(const QByteArray& packed)
{
  QByteArray text;
  for (qsizetype pos = 0; pos < packed.size(); pos += 32)
    text += packed.mid(pos, 32).toHex(' ').toUpper() + "\r\n";
  return text;
}

// Drops answers still waiting and restarts the fault countdowns. Memory contents and the counters
// carry over: SimEngine::bootloaderLeft() compares blocksWritten() with the last count it saw to
// tell whether a session wrote flash.
void SimBootloader::reset(qint64 nowMs)
{
  m_state = State::Listening;
  m_windowEnd = nowMs + m_options.handshakeWindowMs;
  m_escSeen = false;
  m_exited = false;
  m_baudSwitch = false;
  m_baud = 57600;
  m_cmd = 0;
  m_args.clear();
  m_data.clear();
  m_address = 0;
  m_blockIndex = 0;
  m_chunkIndex = 0;
  m_refusalsLeft = m_options.refusePackedTimes;
  m_partialLeft = m_options.partialHandshakes;
  m_out.clear();
}

// An expired window counts as inactive even while m_state is still Listening; the state itself
// changes only when a late byte reaches listen(). Both treat nowMs equal to m_windowEnd as closed.
bool SimBootloader::active(qint64 nowMs) const
{
  if (m_state == State::Idle)
    return false;
  if (m_state == State::Listening)
    return nowMs < m_windowEnd;
  return true;
}

bool SimBootloader::takeBaudSwitch()
{
  bool seen = m_baudSwitch;
  m_baudSwitch = false;
  return seen;
}

QByteArray SimBootloader::feed(const QByteArray& in, qint64 nowMs)
{
  for (char c : in)
    handleByte(uint8_t(c), nowMs);
  return takeDue(nowMs);
}

// Stopping at the first entry that is not due is enough, because answerAt() keeps the due times in
// ascending order.
QByteArray SimBootloader::takeDue(qint64 nowMs)
{
  QByteArray due;
  while (!m_out.isEmpty() && m_out.first().due <= nowMs)
    due += m_out.takeFirst().bytes;
  return due;
}

qint64 SimBootloader::nextDueMs() const
{
  return m_out.isEmpty() ? -1 : m_out.first().due;
}

// An answer may not overtake one queued earlier. If "LBL" waits for 150 and an acknowledge would
// be due at 120, the acknowledge moves to 150 as well.
void SimBootloader::answerAt(const QByteArray& bytes, qint64 due)
{
  if (!m_out.isEmpty())
    due = std::max(due, m_out.last().due);
  m_out.append({due, bytes});
}

void SimBootloader::answer(const QByteArray& bytes, qint64 now)
{
  answerAt(bytes, now);
}

void SimBootloader::ack(char c, qint64 now)
{
  answerAt(QByteArray(1, c), now + m_options.ackDelayMs);
}

// Rounds up to whole milliseconds: a 256-byte block on the Mega644 takes 4.5 ms, so with
// flashTiming and ackDelayMs 10 the answer is due at now + 15.
void SimBootloader::ackAfterFlash(double flashMs, qint64 now)
{
  const qint64 busy = m_options.flashTiming ? qint64(std::ceil(flashMs)) : 0;
  answerAt(QByteArray(1, kAck), now + m_options.ackDelayMs + busy);
}

void SimBootloader::answerHandshake(qint64 now)
{
  m_commands += char(kEsc);
  if (m_options.identTailDelayMs > 0) {
    answer("V", now);
    answerAt("LBL", now + m_options.identTailDelayMs);
  } else {
    answer("VLBL", now);
  }
}

// Follows identAnswer when it is set, so a host that sends back the first byte it got from 't' is
// still acknowledged by 'T'.
uint8_t SimBootloader::identCode() const
{
  return m_options.identAnswer.isEmpty() ? deviceCode(m_controller) : uint8_t(m_options.identAnswer[0]);
}

void SimBootloader::handleByte(uint8_t b, qint64 now)
{
  switch (m_state) {
  case State::Idle:
    return;
  case State::Listening:
    listen(b, now);
    return;
  case State::Command:
    // A byte other than 0xAA after ESC cancels the pair and is then handled normally. In ESC ESC
    // 0xAA the second ESC sets the flag again, so the handshake still works.
    if (m_escSeen) {
      m_escSeen = false;
      if (b == kHandshake) {
        answerHandshake(now);
        return;
      }
    }
    if (b == kEsc) {
      m_escSeen = true;
      return;
    }
    startCommand(b, now);
    return;
  case State::Args:
    m_args += char(b);
    if (m_args.size() == m_argsNeeded)
      finishArgs(now);
    return;
  case State::Data:
    m_data += char(b);
    if (m_data.size() == m_dataNeeded)
      finishData(now);
    return;
  case State::PackedLength:
    packedLength(b, now);
    return;
  case State::PackedBody:
    m_data += char(b);
    if (m_data.size() == m_chunkLength)
      finishChunk(now);
    return;
  }
}

void SimBootloader::listen(uint8_t b, qint64 now)
{
  if (now >= m_windowEnd) {
    // The window has passed: the application runs and owns the port.
    m_state = State::Idle;
    return;
  }
  if (m_escSeen && b == kHandshake) {
    m_escSeen = false;
    if (!m_options.answersHandshake)
      return;
    // The state stays Listening, so the host has to send the pair again: with partialHandshakes 2,
    // the third pair gets the full answer.
    if (m_partialLeft > 0) {
      --m_partialLeft;
      answer("V", now);
      return;
    }
    answerHandshake(now);
    m_state = State::Command;
    return;
  }
  m_escSeen = (b == kEsc);
}

void SimBootloader::packedLength(uint8_t b, qint64 now)
{
  // The high byte alone can rule out a chunk. With block size 256 the limit is 261, so 'E' (0x45,
  // 17664 as a high byte) becomes a command at once, without waiting for a second byte.
  if (m_args.isEmpty() && int(b) * 256 > m_options.blockSize + kChunkHeader) {
    // No chunk can be that long: the host has gone back to commands.
    m_state = State::Command;
    startCommand(b, now);
    return;
  }
  m_args += char(b);
  if (m_args.size() != 2)
    return;
  int length = uint8_t(m_args[0]) * 256 + uint8_t(m_args[1]);
  // Here the high byte was plausible but the whole length is not, such as 0x0106 = 262 against
  // 261. Both bytes are replayed as commands from a copy, since startCommand() clears m_args, and
  // the state must be Command before that. For a valid length, m_args keeps the two bytes for the
  // CRC in finishChunk().
  if (length < kChunkHeader || length > m_options.blockSize + kChunkHeader) {
    QByteArray replay = m_args;
    m_args.clear();
    m_state = State::Command;
    for (char c : replay)
      handleByte(uint8_t(c), now);
    return;
  }
  m_chunkLength = length;
  m_data.clear();
  m_state = State::PackedBody;
}

void SimBootloader::startCommand(uint8_t c, qint64 now)
{
  m_commands += char(c);
  m_cmd = c;
  m_args.clear();
  const bool str = m_controller == SimController::Str91x;
  // The commands that take arguments: how many bytes of them.
  const int args = c == 'T' ? 1 : c == 'A' ? 2 : (c == 'B' || c == 'g' || (c == 'X' && str)) ? 3 : 0;
  if (args > 0) {
    m_argsNeeded = args;
    m_state = State::Args;
    return;
  }
  switch (c) {
  case 't':
    answer(m_options.identAnswer.isEmpty() ? chars({char(deviceCode(m_controller)), '\0'})
                                           : m_options.identAnswer,
           now);
    break;
  case 'V':
    answer(chars({m_options.versionMajor, m_options.versionMinor}), now);
    break;
  case 'H':
    switchBaud(str, now);
    break;
  case 'b':
    if (!m_options.reportsBlockSize) {
      ack(kUnknown, now);
      break;
    }
    answer(chars({'Y', char((m_options.blockSize >> 8) & 0xFF), char(m_options.blockSize & 0xFF)}), now);
    break;
  case 'e':
    erase(str, now);
    break;
  // m_args was cleared above; packedLength() relies on that to tell the high length byte from the
  // low one.
  case 'C':
    m_packedComplete = false;
    m_state = State::PackedLength;
    ack(kAck, now);
    break;
  // The acknowledge still goes out although the machine is idle, because takeDue() does not look
  // at the state.
  case 'E':
    m_exited = true;
    m_state = State::Idle;
    ack(kAck, now);
    break;
  default:
    ack(kUnknown, now); // 'X' of an AVR among them
    break;
  }
}

// Success sends no answer; the host learns of a refusal by the '?'. With missesBaudSwitch the new
// speed is still reported, but the idle state discards all further input.
void SimBootloader::switchBaud(bool str, qint64 now)
{
  if (!str || !m_options.acceptsBaudSwitch) {
    ack(kUnknown, now);
    return;
  }
  m_baudSwitch = true;
  m_baud = 115200;
  if (m_options.missesBaudSwitch)
    m_state = State::Idle;
}

// Rounds the announced size up to whole sectors and caps it at the chip: 0x12000 gives 2 sectors,
// so 0x20000 bytes are cleared. The size stays in force for later erases until another 'X'
// replaces it.
void SimBootloader::erase(bool str, qint64 now)
{
  int end = m_flash.size();
  if (str && m_eraseSize > 0) {
    const uint32_t sectors = (m_eraseSize + kStr91xSector - 1) / kStr91xSector;
    end = int(std::min<uint32_t>(sectors * kStr91xSector, uint32_t(m_flash.size())));
  }
  std::fill(m_flash.begin(), m_flash.begin() + end, char(0xFF));
  ++m_erases;
  ack(kAck, now);
}

// Command is the default next state; only 'B' with data to collect overrides it. m_args must stay
// untouched until finishData(), which reads the memory letter from it.
void SimBootloader::finishArgs(qint64 now)
{
  m_state = State::Command;
  const auto arg = [this](int i) { return uint8_t(m_args[i]); };
  const bool str = m_controller == SimController::Str91x;
  switch (m_cmd) {
  case 'T':
    ack(arg(0) == identCode() ? kAck : kUnknown, now);
    break;
  case 'A':
    // The address counts 2-byte words; the EEPROM takes it as bytes.
    m_address = (uint32_t(arg(0)) << 8 | arg(1)) * 2;
    ack(kAck, now);
    break;
  case 'X':
    m_eraseSize = uint32_t(arg(0)) << 16 | uint32_t(arg(1)) << 8 | arg(2);
    ack(kAck, now);
    break;
  case 'B': {
    int size = arg(0) * 256 + arg(1);
    char memory = char(arg(2));
    if (memory == 'F')
      m_dataNeeded = size + (str ? 2 : 0);
    else if (memory == 'E' && !str)
      m_dataNeeded = size;
    else {
      ack(kUnknown, now);
      return;
    }
    m_data.clear();
    // An empty block has to finish here, since the Data state compares sizes only after a byte has
    // arrived.
    if (m_dataNeeded == 0)
      finishData(now);
    else
      m_state = State::Data;
    break;
  }
  case 'g': {
    int size = arg(0) * 256 + arg(1);
    char memory = char(arg(2));
    const QByteArray* source = memory == 'F' ? &m_flash : (memory == 'E' && !str ? &m_eeprom : nullptr);
    if (!source) {
      ack(kUnknown, now);
      return;
    }
    // m_address holds twice the value sent by 'A', so the EEPROM halves it: 0x0010 means flash
    // byte 0x20 but EEPROM byte 0x10. The EEPROM therefore also advances m_address by twice the
    // size.
    uint32_t address = memory == 'F' ? m_address : m_address / 2;
    // Prefilled so that a read past the end of the memory still returns the full size, with 0xFF
    // for the bytes beyond it.
    QByteArray out(size, char(0xFF));
    for (int i = 0; i < size && address + i < uint32_t(source->size()); ++i)
      out[i] = (*source)[int(address + i)];
    m_address += uint32_t(memory == 'F' ? size : size * 2);
    ++m_blocksRead;
    answer(out, now);
    break;
  }
  }
}

void SimBootloader::finishData(qint64 now)
{
  m_state = State::Command;
  const char memory = m_args[2];
  const bool str = m_controller == SimController::Str91x;
  if (memory == 'E') {
    uint32_t address = m_address / 2;
    for (int i = 0; i < m_data.size() && address + i < uint32_t(m_eeprom.size()); ++i)
      m_eeprom[int(address + i)] = m_data[i];
    m_address += uint32_t(m_data.size() * 2);
    ack(kAck, now);
    return;
  }

  const int size = m_data.size() - (str ? 2 : 0);
  // Refused blocks count too, so crcErrorOnBlock hits one attempt and the resent block, having the
  // next index, gets through.
  const int index = m_blockIndex++;
  const auto* bytes = reinterpret_cast<const uint8_t*>(m_data.constData());
  bool refuse = false;
  char reply = kCrcError;
  if (size > m_options.blockSize) {
    refuse = true;
    reply = kUnknown;
  } else if (str && crc16(bytes, size) != (uint16_t(bytes[size]) << 8 | bytes[size + 1])) {
    refuse = true;
  } else if (index == m_options.crcErrorOnBlock) {
    refuse = true;
  }
  // m_address is left alone on a refusal, so the host can resend the block without setting the
  // address again.
  if (refuse) {
    ++m_blocksRefused;
    ack(reply, now);
    return;
  }
  program(m_address, m_data.constData(), size);
  m_address += uint32_t(size);
  ++m_blocksWritten;
  ackAfterFlash(programMs(m_controller, size), now);
}

void SimBootloader::finishChunk(qint64 now)
{
  m_state = State::PackedLength;
  // Must be built before m_args is cleared, as the sum starts with the two length bytes.
  QByteArray checked = m_args + m_data.left(m_chunkLength - 2);
  m_args.clear();
  const auto* body = reinterpret_cast<const uint8_t*>(m_data.constData());
  uint16_t sent = uint16_t(body[m_chunkLength - 2]) << 8 | body[m_chunkLength - 1];
  uint16_t crc = crc16(reinterpret_cast<const uint8_t*>(checked.constData()), int(checked.size()));
  m_commands += 'c';

  // m_chunkIndex moves on only when a chunk is stored, so a resent chunk meets this test again
  // until m_refusalsLeft runs out: with refusePackedTimes 2, the third attempt passes.
  if (m_chunkIndex == m_options.refusePackedChunk && m_refusalsLeft > 0) {
    --m_refusalsLeft;
    ++m_chunksRefused;
    ack(kCrcError, now);
    return;
  }
  if (crc != sent) {
    ++m_chunksRefused;
    ack(kCrcError, now);
    return;
  }
  // Tested after the CRC, so a damaged end chunk is refused and packed mode goes on waiting for
  // it.
  if (m_chunkLength == kChunkHeader) {
    m_packedComplete = true;
    m_state = State::Command;
    ack(kAck, now);
    return;
  }
  // Each chunk carries its own address; m_address, used by 'B' and 'g', is not changed.
  uint32_t address = uint32_t(body[0]) << 16 | uint32_t(body[1]) << 8 | body[2];
  program(address, m_data.constData() + 3, m_chunkLength - kChunkHeader);
  ++m_chunksWritten;
  ++m_chunkIndex;
  ackAfterFlash(programMs(m_controller, m_chunkLength - kChunkHeader), now);
}

void SimBootloader::program(uint32_t address, const char* data, int n)
{
  // Flash cells only go from 1 to 0 when programmed; only an erase brings
  // them back. Bytes past the end of the chip are dropped.
  for (int i = 0; i < n && address + i < uint32_t(m_flash.size()); ++i) {
    // The inverted byte is still combined with the old content: writing 0x0F over an erased cell
    // stores 0xF0. The default of -1 matches no address.
    const char byte = int(address) + i == m_options.corruptFlashAt ? char(~data[i]) : data[i];
    m_flash[int(address + i)] = char(m_flash[int(address + i)] & byte);
  }
}
