/*
 * Plays an STK500 version 1 programmer with an AVR chip behind it, on the master side of a pty.
 * The socket notifier triggers a read that collects bytes in m_in; these are cut into complete
 * commands, carried out against in-memory flash, EEPROM, fuses and lock, and answered on the same
 * descriptor. A command cut short by a read stays queued until the rest arrives. Counters, the
 * command list and two signals let the owner follow what the other side did.
 */
#include "isp/Stk500Responder.h"

#include <QSocketNotifier>
#include <cerrno>
#include <unistd.h>

namespace {
constexpr uint8_t STK_OK = 0x10;
constexpr uint8_t STK_FAILED = 0x11;
constexpr uint8_t STK_UNKNOWN = 0x12;
constexpr uint8_t STK_INSYNC = 0x14;
constexpr uint8_t STK_NOSYNC = 0x15;
// Ends every command, but 0x20 may also occur inside page data, so known commands are framed by
// length and not by searching for this byte.
constexpr uint8_t CRC_EOP = 0x20;

constexpr uint8_t GET_SYNC = 0x30;
constexpr uint8_t GET_SIGN_ON = 0x31;
constexpr uint8_t SET_PARAMETER = 0x40;
constexpr uint8_t GET_PARAMETER = 0x41;
constexpr uint8_t SET_DEVICE = 0x42;
constexpr uint8_t SET_DEVICE_EXT = 0x45;
constexpr uint8_t ENTER_PROGMODE = 0x50;
constexpr uint8_t LEAVE_PROGMODE = 0x51;
constexpr uint8_t CHIP_ERASE = 0x52;
constexpr uint8_t CHECK_AUTOINC = 0x53;
constexpr uint8_t LOAD_ADDRESS = 0x55;
constexpr uint8_t UNIVERSAL = 0x56;
constexpr uint8_t PROG_PAGE = 0x64;
constexpr uint8_t READ_PAGE = 0x74;
constexpr uint8_t READ_SIGN = 0x75;
} // namespace

Stk500Responder::Stk500Responder(int masterFd, Chip chip, QObject* parent)
    : QObject(parent), m_fd(masterFd), m_chip(chip),
      m_notifier(new QSocketNotifier(masterFd, QSocketNotifier::Read, this))
{
  // Both memories start erased, at 0xFF. An image is laid over this, so bytes never programmed
  // read back as 0xFF.
  flash = QByteArray(chip.flashSize, char(0xFF));
  eeprom = QByteArray(chip.eepromSize, char(0xFF));
  connect(m_notifier, &QSocketNotifier::activated, this, &Stk500Responder::onReadable);
}

Stk500Responder::~Stk500Responder() = default;

void Stk500Responder::onReadable()
{
  char buf[1024];
  // Reads until nothing is left, which needs a non-blocking descriptor: on a blocking one the read
  // after the last byte would hang the event loop.
  for (;;) {
    const ssize_t n = ::read(m_fd, buf, sizeof buf);
    if (n > 0) {
      bytesReceived += n;
      // While stalled, bytes are counted but dropped, so commands sent then get no answer later
      // either.
      if (!stall)
        m_in.append(buf, int(n));
      continue;
    }
    // EIO: nobody holds the slave side open right now.
    break;
  }
  Q_EMIT bytesArrived();
  while (!m_in.isEmpty() && handleOne()) {
  }
}

void Stk500Responder::answer(const QByteArray& payload)
{
  QByteArray out;
  out.append(char(STK_INSYNC));
  out.append(payload);
  out.append(char(STK_OK));
  qsizetype off = 0;
  // A write may take only part of the answer. A full buffer (EAGAIN) is retried at once, until the
  // other side reads; other errors drop the rest.
  while (off < out.size()) {
    const ssize_t n = ::write(m_fd, out.constData() + off, size_t(out.size() - off));
    if (n > 0)
      off += n;
    else if (errno != EAGAIN && errno != EINTR)
      return;
  }
}

uint8_t Stk500Responder::parameter(uint8_t p) const
{
  switch (p) {
  case 0x80:
    return 2; // hardware version
  case 0x81:
    return 1; // firmware major
  case 0x82:
    return 18; // firmware minor: new enough for the extended device block
  case 0x84:
    return 50; // target voltage, 5.0 V
  case 0x85:
    return 50;
  case 0x86:
    return 0;
  case 0x87:
    return 1;
  case 0x89:
    return 1; // SCK duration
  case 0x98:
    return 0xFF; // no top card
  default:
    return 0;
  }
}

// The AVR serial programming instructions that reach the chip through the
// programmer's universal command.
uint8_t Stk500Responder::universal(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
  const uint16_t word = uint16_t((b << 8) | c);
  switch (a) {
  case 0xAC:
    if (b == 0x53)
      return 0x53;
    if (b == 0x80) {
      ++chipErases;
      // The EEPROM and the fuses keep their contents; just flash and lock bits return to 0xFF.
      flash.fill(char(0xFF));
      lock = 0xFF;
      return d;
    }
    // Lock bits (0xE0) are logged in fuseWrites too, in the order written.
    if (b == 0xA0 || b == 0xA8 || b == 0xA4 || b == 0xE0) {
      fuseWrites.append({b, d});
      (b == 0xA0 ? lfuse : b == 0xA8 ? hfuse : b == 0xA4 ? efuse : lock) = d;
      return d;
    }
    return 0;
  case 0x30:
    return m_chip.signature[c % 3];
  case 0x50:
    return b == 0x08 ? efuse : lfuse;
  case 0x58:
    return b == 0x08 ? hfuse : lock;
  case 0x38:
    return 0x9A; // oscillator calibration byte
  case 0x20:
  case 0x28: {
    // Flash is addressed in 16-bit words: word 0x0100 is byte 0x200 with 0x20 (low byte) and 0x201
    // with 0x28 (high byte).
    const int at = word * 2 + (a == 0x28 ? 1 : 0);
    return at < flash.size() ? uint8_t(flash[at]) : 0xFF;
  }
  case 0xA0:
    return word < eeprom.size() ? uint8_t(eeprom[word]) : 0xFF;
  case 0xC0:
    if (word < eeprom.size())
      eeprom[word] = char(d);
    return d;
  case 0xF0:
    return 0; // never busy
  default:
    return 0;
  }
}

bool Stk500Responder::handleOne()
{
  const uint8_t cmd = uint8_t(m_in[0]);
  auto need = [&](qsizetype n) { return m_in.size() >= n; };
  auto at = [&](qsizetype i) { return uint8_t(m_in[i]); };
  // Length of the whole frame, with the command byte and the end marker, so the shortest command
  // has 2.
  qsizetype length = 0;
  switch (cmd) {
  case GET_SYNC:
  case GET_SIGN_ON:
  case ENTER_PROGMODE:
  case LEAVE_PROGMODE:
  case CHIP_ERASE:
  case CHECK_AUTOINC:
  case READ_SIGN:
    length = 2;
    break;
  case GET_PARAMETER:
    length = 3;
    break;
  case SET_PARAMETER:
  case LOAD_ADDRESS:
    length = 4;
    break;
  case UNIVERSAL:
    length = 6;
    break;
  case SET_DEVICE:
    length = 22;
    break;
  case SET_DEVICE_EXT:
    if (!need(2))
      return false;
    // The length byte counts itself and the parameters after it.
    length = 2 + (at(1) - 1) + 1;
    break;
  case READ_PAGE:
    length = 5;
    break;
  case PROG_PAGE:
    if (!need(4))
      return false;
    // The size is sent high byte first: 0x00 0x80 is a 128-byte page, giving a frame of 4 + 128 +
    // 1 = 133 bytes.
    length = 4 + ((at(1) << 8) | at(2)) + 1;
    break;
  default:
    // Unknown or out of step: skip to the next end-of-command marker.
    {
      const qsizetype eop = m_in.indexOf(char(CRC_EOP));
      if (eop < 0) {
        m_in.clear();
        return false;
      }
      m_in.remove(0, eop + 1);
      const char reply[] = {char(STK_UNKNOWN)};
      ::write(m_fd, reply, 1);
      commands.append(cmd);
      return true;
    }
  }
  if (!need(length))
    return false;
  const QByteArray c = m_in.left(length);
  m_in.remove(0, length);
  commands.append(cmd);
  // The frame has already left the queue, so a bad one is consumed whole. It gets a lone
  // STK_NOSYNC and no commandHandled, though it is listed in commands.
  if (uint8_t(c.back()) != CRC_EOP) {
    const char reply[] = {char(STK_NOSYNC)};
    ::write(m_fd, reply, 1);
    return true;
  }

  switch (cmd) {
  case GET_SIGN_ON:
    answer("AVR STK");
    break;
  case GET_PARAMETER:
    answer(QByteArray(1, char(parameter(uint8_t(c[1])))));
    break;
  case ENTER_PROGMODE:
    // Just recorded: no command here is refused for being outside programming mode.
    inProgMode = true;
    answer({});
    break;
  case LEAVE_PROGMODE:
    inProgMode = false;
    answer({});
    break;
  case CHIP_ERASE:
    ++chipErases;
    flash.fill(char(0xFF));
    answer({});
    break;
  case LOAD_ADDRESS:
    // The address comes low byte first, unlike the page sizes. It does not advance after a page,
    // so each page needs its own LOAD_ADDRESS.
    m_address = uint8_t(c[1]) | (uint8_t(c[2]) << 8);
    answer({});
    break;
  case UNIVERSAL:
    answer(QByteArray(1, char(universal(uint8_t(c[1]), uint8_t(c[2]), uint8_t(c[3]), uint8_t(c[4])))));
    break;
  case READ_SIGN:
    answer(QByteArray(reinterpret_cast<const char*>(m_chip.signature.data()), 3));
    break;
  case PROG_PAGE: {
    const int n = (uint8_t(c[1]) << 8) | uint8_t(c[2]);
    const bool isFlash = c[3] == 'F';
    QByteArray& mem = isFlash ? flash : eeprom;
    // Word address for flash, byte address for EEPROM: 0x40 means byte 128 in flash but byte 64 in
    // EEPROM.
    const qsizetype start = isFlash ? qsizetype(m_address) * 2 : qsizetype(m_address);
    // A page that would run past the end is refused whole, leaving the memory and its size
    // unchanged.
    if (start + n > mem.size()) {
      QByteArray failed(1, char(STK_INSYNC));
      failed.append(char(STK_FAILED));
      ::write(m_fd, failed.constData(), size_t(failed.size()));
      break;
    }
    mem.replace(start, n, c.mid(4, n));
    if (isFlash)
      ++pagesWritten;
    answer({});
    break;
  }
  case READ_PAGE: {
    const int n = (uint8_t(c[1]) << 8) | uint8_t(c[2]);
    const bool isFlash = c[3] == 'F';
    const QByteArray& mem = isFlash ? flash : eeprom;
    const qsizetype start = isFlash ? qsizetype(m_address) * 2 : qsizetype(m_address);
    QByteArray data = mem.mid(start, n);
    // Reading past the end still returns n bytes, as the other side expects: 128 bytes from 64
    // before the end give 64 real ones and 64 of 0xFF.
    data.append(QByteArray(n - data.size(), char(0xFF)));
    answer(data);
    break;
  }
  default:
    answer({});
    break; // sync, parameters, device blocks
  }
  Q_EMIT commandHandled(cmd);
  return true;
}
