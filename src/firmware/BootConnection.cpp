/*
 * Moves a board from its application into its bootloader, learns its controller, version and block
 * size, and later restores the normal link. connectSteps() runs the stages in a fixed order and
 * gives up at the first failure, except that a failed baud switch falls back to the saved rate.
 * Answers are read from the start of the link's raw buffer, which BootWrite() empties before
 * sending. m_controller carries the verdict between stages, None meaning unidentified or refused.
 * EndBootloader() must follow success and failure alike, because connecting detaches the readers
 * and disables the buttons.
 */
#include "firmware/BootConnection.h"

#include "core/Waiter.h"
#include "firmware/BootHost.h"
#include "firmware/BootTerminal.h"
#include "link/ComLink.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr uint8_t kAck = 0x0D;
constexpr uint8_t kCrcError = 0x22;
constexpr int kPollMs = 5;
// Counted in polls: 100 polls of 5 ms make one dot per 500 ms in WaitForAck().
constexpr int kDotEveryPolls = 100;
constexpr qint32 kFastBaud = 115200;
// Bounds the counter shared by handshake() and sendPairsUntilAnswer(). A silent board gets 101
// pairs (n = 0 to 100), about 10 s.
constexpr int kHandshakeAttempts = 100;
constexpr int kIdentAttempts = 5;
} // namespace

// The limits leave room for the boot section at the top of the flash so that
// an image can never overwrite the bootloader itself: 2 KiB on the Mega644,
// Mega168 and Mega32, 1 KiB on the Mega8 (its fuse, hfuse 0xDA, puts the boot
// section at 0x1C00). The ATmega168 has 16 KiB and the ATmega8 8 KiB of
// flash, the ATmega32 32 KiB.
const BootConnection::ControllerInfo BootConnection::kControllers[5] = {
    {'r', Controller::Mega32, "\n\rController: MEGA32", 0x77FF, nullptr},
    {'t', Controller::Mega644, "\n\rController: MEGA644", 0xF7FF, "MEGA644"},
    {'x', Controller::Mega168, "\n\rController: MEGA168", 0x37FF, "MEGA168"},
    {'v', Controller::Mega8, "\n\rController: MEGA8", 0x1BFF, "MEGA8"},
    {0xE0, Controller::Str91x, "\n\rController: STR91x", 0x3FFFF, "STR9"},
};

const BootConnection::ControllerInfo* BootConnection::FindController(uint8_t deviceCode)
{
  for (const auto& row : kControllers)
    if (row.deviceCode == deviceCode)
      return &row;
  return nullptr;
}

// Null for None, which has no row. The other five values each have one, so checkImage() may
// dereference the result once None is ruled out.
const BootConnection::ControllerInfo* BootConnection::Info(Controller c)
{
  for (const auto& row : kControllers)
    if (row.controller == c)
      return &row;
  return nullptr;
}

BootConnection::BootConnection(ComLink& link, BootHost& host, BootTerminal& terminal)
    : m_link(link), m_waiter(link.waiter()), m_host(host), m_terminal(terminal)
{
}

bool BootConnection::closing() const
{
  return m_host.ApplicationClosing();
}

bool BootConnection::portGone() const
{
  return !m_link.port().isOpen();
}

// A stop request counts only inside ConnectBootloader(); later waits, such as those for
// acknowledges, run on, and callers learn of the request through stopRequested().
bool BootConnection::stopped() const
{
  return closing() || portGone() || (m_connecting && m_stopRequested);
}

void BootConnection::pause(int ms)
{
  m_waiter.WaitUntil([this] { return stopped(); }, ms);
}

void BootConnection::discardInput()
{
  m_link.port().discardInput();
}

void BootConnection::discardAll()
{
  m_link.port().discardInput();
  m_link.port().discardOutput();
}

// A failed open is not reported here; it shows as portGone(), which ends the waits that follow.
void BootConnection::reopenAt(qint32 baud)
{
  ComPort& port = m_link.port();
  port.close();
  port.setBaudRate(baud);
  port.open();
}

void BootConnection::BootWrite(std::initializer_list<uint8_t> bytes)
{
  BootWrite(bytes.begin(), int(bytes.size()));
}

// Emptying first puts the answer's first byte at rx[0], where the callers look for it.
void BootConnection::BootWrite(const uint8_t* data, int count)
{
  m_link.clearRx();
  writeData(data, count);
}

void BootConnection::writeData(const uint8_t* data, int count)
{
  m_link.writeRaw(QByteArray(reinterpret_cast<const char*>(data), count));
}

// Only rx[0] is examined, so the buffer must hold nothing older than the awaited answer. CRC
// error, timeout and stop all return false.
bool BootConnection::WaitForAck()
{
  const int limitPolls = m_controller == Controller::Str91x ? 1000 : 200;
  // Fetched once and re-read by every test, so this relies on the buffer keeping its address while
  // events fill it.
  const uint8_t* rx = m_link.rxBytes();
  const auto done = [&] { return rx[0] == kAck || rx[0] == kCrcError || stopped(); };
  m_waiter.ProcessMessages();
  // The waits wake the moment the answer is in the raw buffer; the 5 ms
  // polls of the limit only count time, a dot for every 100 of them.
  for (int polls = 0; polls < limitPolls && !done(); polls += kDotEveryPolls) {
    const int step = std::min(kDotEveryPolls, limitPolls - polls);
    if (m_waiter.WaitUntil(done, step * kPollMs))
      break;
    if (step == kDotEveryPolls)
      m_terminal.print(".", term::kGreen);
  }
  if (rx[0] == kCrcError)
    m_terminal.print(".CRC-ERROR.", term::kGreen);
  return rx[0] == kAck;
}

// The readers are detached before the reset so that they do not take bootloader bytes for frames.
// 'R' itself still goes out as a frame.
void BootConnection::resetBoards()
{
  m_link.detachReaders();
  pause(100);
  discardAll();
  pause(100);
  m_link.SendFrame('R', BoardAddr::Attached);
  pause(50);
}

void BootConnection::sendPairsUntilAnswer(int& n)
{
  // One pair every 100 ms; n counts the pairs of both loops together.
  for (;;) {
    BootWrite({0x1B});
    m_waiter.ProcessMessages();
    pause(20);
    BootWrite({0xAA});
    m_waiter.ProcessMessages();
    pause(80);
    if (stopped())
      return;
    if (n % 10 == 0)
      m_terminal.print(".", term::kGreen);
    // Only the first letter is tested, as the rest may still be arriving; handshake() waits 10 ms
    // more and then looks for the whole word.
    if (m_link.rxBytes()[0] == 'V')
      return;
    if (n++ >= kHandshakeAttempts)
      return;
  }
}

bool BootConnection::handshake()
{
  int n = 0;
  for (;;) {
    discardInput();
    sendPairsUntilAnswer(n);
    pause(10);
    m_terminal.print(".", term::kGreen);
    if (std::strstr(reinterpret_cast<const char*>(m_link.rxBytes()), "VLBL"))
      return true;
    // An answer that began with 'V' but was not complete costs one extra count, and the pairs
    // start again.
    if (stopped() || n++ >= kHandshakeAttempts)
      return false;
  }
}

uint8_t BootConnection::identify()
{
  const uint8_t* rx = m_link.rxBytes();
  for (int attempt = 0; attempt < kIdentAttempts && m_controller == Controller::None && !stopped();
       ++attempt) {
    m_link.clearRx();
    discardInput();
    // Gives leftover handshake answers time to arrive, so that they are dropped and not read as a
    // device code.
    pause(350);
    m_link.clearRx();
    BootWrite({'t'});
    m_link.WaitForBytes(2, 20);
    // The bytes 't', 0x00 select the MEGA644 row with limit 0xF7FF; a second byte other than zero
    // rejects the answer whatever the code.
    const ControllerInfo* row = rx[1] == 0x00 ? FindController(rx[0]) : nullptr;
    if (!row) {
      m_terminal.print(".", term::kGreen);
      continue;
    }
    m_controller = row->controller;
    m_flashLimit = row->flashLimit;
    m_terminal.print(row->line, term::kGreen);
    return row->deviceCode;
  }
  if (!m_stopRequested)
    m_terminal.print(QString::asprintf("\n\rController: %02X unknown - ABORT", rx[0]), term::kGreen);
  return 0;
}

// The size is tested even when CheckFile is false. Too large an image sets m_controller to None,
// which also skips the name test.
bool BootConnection::checkImage(bool CheckFile, uint32_t programSize, const QString& fileName)
{
  if (programSize > m_flashLimit) {
    m_terminal.printIfOpen(QString::asprintf("\n\rERROR: Programsize > %u Bytes !!!", m_flashLimit + 1),
                           term::kLightRed);
    m_controller = Controller::None;
  }
  if (!CheckFile || m_controller == Controller::None)
    return m_controller != Controller::None;
  const ControllerInfo* row = Info(m_controller);
  if (row->fileMark && !fileName.contains(QLatin1String(row->fileMark), Qt::CaseSensitive)) {
    m_controller = Controller::None;
    m_terminal.printIfOpen("\n\rERROR: Controllertype mismatch !", term::kLightRed);
  }
  return m_controller != Controller::None;
}

uint8_t BootConnection::selectAndReadVersion(uint8_t deviceCode)
{
  discardInput();
  pause(50);
  BootWrite({'T'});
  BootWrite({deviceCode});
  discardInput();
  pause(50);
  BootWrite({'V'});
  m_link.WaitForBytes(2, 10);
  // A board that acknowledges 'T' late sends that 0x0D after the input was
  // emptied, ahead of the two digits.
  const uint8_t* rx = m_link.rxBytes();
  int digits = 0;
  if (rx[0] == kAck) {
    m_link.WaitForBytes(3, 10);
    digits = 1;
  }
  // With 0x0D '2' '1' in the buffer, digits is 1 and the version reads 2.1. The minor digit is
  // returned as a character, so connectSteps() compares it with '1', not 1.
  const uint8_t major = rx[digits], minor = rx[digits + 1];
  m_terminal.print(QString("\n\rBootloader V") + QChar(major) + "." + QChar(minor), term::kGreen);
  return minor;
}

void BootConnection::switchToFastBaud(uint8_t deviceCode)
{
  m_terminal.print("\n\rSwitching to higher baudrate...", term::kGreen);
  discardInput();
  pause(50);
  BootWrite({'H'});
  // 'H' goes out at the old rate and needs time to leave before the port is closed.
  pause(150);
  reopenAt(kFastBaud);
  discardAll();
  pause(50);
  BootWrite({'T'});
  BootWrite({deviceCode});
  // The device is selected again at the new rate; its acknowledge proves that both sides changed
  // over.
  if (WaitForAck()) {
    m_terminal.printIfOpen("OK", term::kYellow);
    return;
  }
  reopenAt(m_host.SavedBaudRate());
  pause(50);
  discardAll();
  pause(50);
  m_terminal.printIfOpen("ERROR", term::kLightRed);
}

bool BootConnection::readBlockSize()
{
  discardInput();
  pause(50);
  BootWrite({'b'});
  m_link.WaitForBytes(3, 10);
  const uint8_t* rx = m_link.rxBytes();
  // High byte first: 'Y', 0x01, 0x00 gives 256.
  const int size = rx[0] == 'Y' ? rx[1] * 256 + rx[2] : 0;
  // A block of 0 bytes would never move the write position on.
  if (size <= 0) {
    m_blockSize = 0;
    m_terminal.print("\n\rTransmit-Buffer: nicht unterstützt - ABBRUCH", term::kGreen);
    return false;
  }
  m_blockSize = size;
  m_terminal.print(QString("\n\rBuffer: %1 Bytes").arg(m_blockSize), term::kGreen);
  return true;
}

bool BootConnection::connectSteps(bool CheckFile, uint32_t programSize, const QString& fileName)
{
  // identify() asks only while this is None, so a result from an earlier run must go.
  m_controller = Controller::None;
  m_blockSize = 0;
  m_host.SetBootButtonsEnabled(false);
  if (portGone())
    m_link.port().open();
  resetBoards();

  m_terminal.showLine(2, "Connecting...");
  m_terminal.print("\r\nConnecting (ggf. Resetten).", term::kGreen);
  if (!handshake()) {
    if (!m_stopRequested)
      m_terminal.print("\n\rTIMEOUT!", term::kGreen);
    return false;
  }
  m_flashLimit = 0;
  m_terminal.printIfOpen("OK", term::kYellow);
  m_waiter.ProcessMessages();

  const uint8_t deviceCode = identify();
  if (m_stopRequested || !checkImage(CheckFile, programSize, fileName))
    return false;
  const uint8_t minor = selectAndReadVersion(deviceCode);
  if (m_stopRequested)
    return false;
  if (m_host.StrxSpeedUp() && m_controller == Controller::Str91x && minor > '1')
    switchToFastBaud(deviceCode);
  return !m_stopRequested && readBlockSize();
}

bool BootConnection::ConnectBootloader(bool CheckFile, uint32_t programSize, const QString& fileName)
{
  m_connecting = true;
  const bool ok = connectSteps(CheckFile, programSize, fileName);
  m_connecting = false;
  // Catches a stop request that came in during the last step.
  return ok && !m_stopRequested;
}

// Needs a successful readBlockSize() first, since it divides by the block size. Example with limit
// 0x1BFF: 7000 bytes in blocks of 512 round up to 7168, exactly limit + 1, and fit; blocks of 2048
// would end at 8192 and are refused.
bool BootConnection::LastBlockFits(uint32_t programSize)
{
  const uint64_t bs = uint64_t(m_blockSize);
  const uint64_t end = (programSize + bs - 1) / bs * bs;
  if (end <= uint64_t(m_flashLimit) + 1)
    return true;
  m_terminal.printIfOpen(QString::asprintf("\n\rERROR: Programsize > %u Bytes !!!", m_flashLimit + 1),
                         term::kLightRed);
  m_terminal.printIfOpen(QString::asprintf("\n\rThe last block of %d Bytes would end at 0x%llX, past the "
                                           "limit.",
                                           m_blockSize, static_cast<unsigned long long>(end)),
                         term::kLightRed);
  m_controller = Controller::None;
  return false;
}

void BootConnection::EndBootloader(bool leaveBootloader)
{
  ComPort& port = m_link.port();
  if (leaveBootloader) {
    pause(100);
    BootWrite({'E'});
    pause(200);
  }
  // Comes after 'E', which must go out at the rate the bootloader is using.
  if (port.baudRate() != m_host.SavedBaudRate()) {
    // A port that was lost stays closed until the user opens it again.
    if (port.isOpen())
      reopenAt(m_host.SavedBaudRate());
    else
      port.setBaudRate(m_host.SavedBaudRate());
  }
  m_link.attachReaders();
  m_host.SetBootButtonsEnabled(true);
  m_host.ResumeDebugWindow();
  // Cleared last, so the flag holds until the baud rate and readers are restored.
  m_host.SetUpdateInProgress(false);
}
