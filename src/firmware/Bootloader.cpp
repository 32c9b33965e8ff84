#include "firmware/Bootloader.h"

#include "core/Dialogs.h"
#include "core/Waiter.h"
#include "firmware/BootHost.h"
#include "link/ComLink.h"
#include "link/LinkSwitch.h"

#include <QFileInfo>
#include <QSerialPort>
#include <algorithm>
#include <cstring>

namespace {
constexpr uint8_t kAck = 0x0D;
constexpr uint8_t kCrcError = 0x22;
constexpr int kPollMs = 5;
constexpr int kDotEveryPolls = 100;
constexpr qint32 kFastBaud = 115200;
} // namespace

// The limits leave room for the boot section at the top of the flash (2 KiB
// on the AVRs) so that an image can never overwrite the bootloader itself.
// The ATmega168 has 16 KiB and the ATmega8 8 KiB of flash, the ATmega32 32 KiB.
const Bootloader::ControllerInfo Bootloader::kControllers[5] = {
    {'r', Controller::Mega32, "\n\rController: MEGA32", 0x77FF, nullptr},
    {'t', Controller::Mega644, "\n\rController: MEGA644", 0xF7FF, "MEGA644"},
    {'x', Controller::Mega168, "\n\rController: MEGA168", 0x37FF, "MEGA168"},
    {'v', Controller::Mega8, "\n\rController: MEGA8", 0x17FF, "MEGA8"},
    {0xE0, Controller::Str91x, "\n\rController: STR91x", 0x3FFFF, "STR9"},
};

const Bootloader::ControllerInfo* Bootloader::FindController(uint8_t deviceCode)
{
  for (const auto& row : kControllers)
    if (row.deviceCode == deviceCode)
      return &row;
  return nullptr;
}

const Bootloader::ControllerInfo* Bootloader::Info(Controller c)
{
  for (const auto& row : kControllers)
    if (row.controller == c)
      return &row;
  return nullptr;
}

bool Bootloader::IsPackedImage(const QString& fileName)
{
  return fileName.contains(".vlx") || fileName.contains(".VLX");
}

Bootloader::Bootloader(ComLink& link, BootHost& host, FirmwareImage& image, QObject* parent)
    : QObject(parent), m_link(link), m_waiter(link.waiter()), m_host(host), m_image(image)
{
  // The port says "closed" before it reports the loss: what is pending goes
  // out first, so the terminal keeps the order things happened in.
  connect(&m_link.port(), &ComPort::closed, this, [this] { flushText(); });
  connect(&m_link.port(), &ComPort::portLost, this, [this] {
    if (m_running)
      m_portLost = true;
  });
}

namespace {
constexpr qint64 kTextFlushMs = 250;

qint64 nowMs()
{
  static QElapsedTimer clock;
  if (!clock.isValid())
    clock.start();
  return clock.elapsed();
}
} // namespace

class Bootloader::TextBatch
{
public:
  explicit TextBatch(Bootloader& b) : m_b(b) { m_b.m_batching = true; }
  ~TextBatch()
  {
    m_b.flushText();
    m_b.m_batching = false;
  }

private:
  Bootloader& m_b;
};

void Bootloader::flushText()
{
  if (!m_pendingText.isEmpty())
    m_link.WriteTerminal(m_pendingText, m_pendingColour);
  m_pendingText.clear();
  m_lastFlushMs = nowMs();
}

void Bootloader::Notice(const QString& text, TermColour colour)
{
  flushText();
  m_link.WriteTerminal(text, colour);
}

void Bootloader::print(const QString& text, TermColour colour)
{
  if (!m_batching) {
    m_link.WriteTerminal(text, colour);
    return;
  }
  if (!m_pendingText.isEmpty() && colour != m_pendingColour)
    flushText();
  m_pendingText += text;
  m_pendingColour = colour;
  if (nowMs() - m_lastFlushMs >= kTextFlushMs)
    flushText();
}

void Bootloader::showProgressLine(const QString& text)
{
  if (text == m_displayLine)
    return;
  m_displayLine = text;
  m_host.SetDisplayLine(3, text);
}

bool Bootloader::portUsable() const
{
  return m_link.port().isOpen() && !m_link.writeDisabled();
}

void Bootloader::printIfOpen(const QString& text, TermColour colour)
{
  if (portUsable())
    print(text, colour);
}

bool Bootloader::closing() const
{
  return m_host.ApplicationClosing();
}

void Bootloader::discardInput()
{
  m_link.port().discardInput();
}

void Bootloader::discardAll()
{
  m_link.port().discardInput();
  m_link.port().discardOutput();
}

void Bootloader::reopenAt(qint32 baud)
{
  ComPort& port = m_link.port();
  port.close();
  port.setBaudRate(baud);
  port.open();
}

void Bootloader::setPhase(Phase p, int percent)
{
  if (p == m_phase && percent == m_percent)
    return;
  m_phase = p;
  m_percent = percent;
  Q_EMIT progressChanged(p, percent);
}

void Bootloader::BootWrite(std::initializer_list<uint8_t> bytes)
{
  BootWrite(bytes.begin(), int(bytes.size()));
}

void Bootloader::BootWrite(const uint8_t* data, int count)
{
  m_link.clearRx();
  writeData(data, count);
}

void Bootloader::writeData(const uint8_t* data, int count)
{
  m_link.writeRaw(QByteArray(reinterpret_cast<const char*>(data), count));
}

bool Bootloader::WaitForAck()
{
  const int limitPolls = BootController == Controller::Str91x ? 1000 : 200;
  ComPort& port = m_link.port();
  const auto answered = [&] { return m_link.rxBytes()[0] == kAck || m_link.rxBytes()[0] == kCrcError; };
  // Nothing can arrive any more once the port is gone: no point in waiting.
  const auto stop = [&] { return answered() || closing() || !port.isOpen(); };
  m_waiter.ProcessMessages();
  // The waits wake the moment the answer is in RxBuffer; the 5 ms polls of
  // the limit only count time, a dot for every 100 of them.
  for (int polls = 0; polls < limitPolls && !stop(); polls += kDotEveryPolls) {
    const int step = std::min(kDotEveryPolls, limitPolls - polls);
    if (m_waiter.WaitUntil(stop, step * kPollMs))
      break;
    if (step == kDotEveryPolls)
      print(".", term::kGreen);
  }
  if (m_link.rxBytes()[0] == kCrcError)
    print(".CRC-ERROR.", term::kGreen);
  return m_link.rxBytes()[0] == kAck;
}

bool Bootloader::ConnectBootloader(bool CheckFile)
{
  ComPort& port = m_link.port();
  BootController = Controller::None;
  BootBlockSize = 0;
  m_host.SetBootButtonsEnabled(false);
  if (!port.isOpen())
    port.open();

  m_link.detachReaders();
  m_waiter.Delay(100);
  discardAll();
  m_waiter.Delay(100);

  m_link.SendFrame('R', 0);
  m_waiter.Delay(50);

  m_host.SetDisplayLine(2, "Connecting...");
  setPhase(Phase::Connecting, 0);
  print("\r\nConnecting (ggf. Resetten).", term::kGreen);

  bool found = false;
  int n = 0;
  do {
    discardInput();
    do {
      BootWrite({0x1B});
      m_waiter.ProcessMessages();
      m_waiter.Delay(20);
      BootWrite({0xAA});
      m_waiter.ProcessMessages();
      m_waiter.Delay(80);
      // A port that is gone (or would not open) cannot bring an answer.
      if (closing() || !port.isOpen())
        break;
      if (n % 10 == 0)
        print(".", term::kGreen);
      if (m_link.rxBytes()[0] == 'V')
        break;
    } while (n++ < 100);
    m_waiter.Delay(10);
    print(".", term::kGreen);
    found = std::strstr(reinterpret_cast<const char*>(m_link.rxBytes()), "VLBL") != nullptr;
  } while (!found && !closing() && port.isOpen() && n++ < 100);

  bool result = false;
  if (!found) {
    print("\n\rTIMEOUT!", term::kGreen);
  } else {
    BootController = Controller::None;
    FlashLimit = 0;
    BootBlockSize = 0;
    printIfOpen("OK", term::kYellow);
    m_waiter.ProcessMessages();

    uint8_t deviceCode = 0;
    for (int attempt = 0; attempt < 5 && BootController == Controller::None && !closing(); ++attempt) {
      m_link.clearRx();
      discardInput();
      m_waiter.Delay(350);
      m_link.clearRx();
      BootWrite({'t'});
      m_link.WaitForBytes(2, 20);
      const ControllerInfo* row = m_link.rxBytes()[1] == 0x00 ? FindController(m_link.rxBytes()[0]) : nullptr;
      if (row) {
        BootController = row->controller;
        FlashLimit = row->flashLimit;
        deviceCode = row->deviceCode;
        print(row->line, term::kGreen);
      } else {
        print(".", term::kGreen);
      }
    }
    if (BootController == Controller::None)
      print(QString::asprintf("\n\rController: %02X unknown - ABORT", m_link.rxBytes()[0]), term::kGreen);

    if (m_image.ProgramSize > FlashLimit) {
      printIfOpen(QString::asprintf("\n\rERROR: Programsize > %u Bytes !!!", FlashLimit + 1),
                  term::kLightRed);
      BootController = Controller::None;
    }
    if (CheckFile && BootController != Controller::None) {
      const ControllerInfo* row = Info(BootController);
      if (row->fileMark && !FirmwareFileName.contains(QLatin1String(row->fileMark), Qt::CaseSensitive)) {
        BootController = Controller::None;
        printIfOpen("\n\rERROR: Controllertype mismatch !", term::kLightRed);
      }
    }

    if (BootController != Controller::None) {
      discardInput();
      m_waiter.Delay(50);
      BootWrite({'T'});
      BootWrite({deviceCode});
      discardInput();
      m_waiter.Delay(50);
      BootWrite({'V'});
      m_link.WaitForBytes(2, 10);
      // A board that acknowledges 'T' late sends that 0x0D after the input
      // was emptied, ahead of the two digits.
      int digits = 0;
      if (m_link.rxBytes()[0] == kAck) {
        m_link.WaitForBytes(3, 10);
        digits = 1;
      }
      const uint8_t major = m_link.rxBytes()[digits], minor = m_link.rxBytes()[digits + 1];
      print(QString("\n\rBootloader V") + QChar(major) + "." + QChar(minor), term::kGreen);

      if (m_host.StrxSpeedUp() && BootController == Controller::Str91x && minor > '1') {
        print("\n\rSwitching to higher baudrate...", term::kGreen);
        discardInput();
        m_waiter.Delay(50);
        BootWrite({'H'});
        m_waiter.Delay(150);
        reopenAt(kFastBaud);
        discardAll();
        m_waiter.Delay(50);
        BootWrite({'T'});
        BootWrite({deviceCode});
        if (WaitForAck()) {
          printIfOpen("OK", term::kYellow);
        } else {
          reopenAt(m_host.SavedBaudRate());
          m_waiter.Delay(50);
          discardAll();
          m_waiter.Delay(50);
          printIfOpen("ERROR", term::kLightRed);
        }
      }

      discardInput();
      m_waiter.Delay(50);
      BootWrite({'b'});
      m_link.WaitForBytes(3, 10);
      const int size = m_link.rxBytes()[0] == 'Y' ? m_link.rxBytes()[1] * 256 + m_link.rxBytes()[2] : 0;
      // A block of 0 bytes would never move the write position on.
      if (size > 0) {
        BootBlockSize = size;
        print(QString("\n\rBuffer: %1 Bytes").arg(BootBlockSize), term::kGreen);
        result = true;
      } else {
        BootBlockSize = 0;
        print("\n\rTransmit-Buffer: nicht unterstützt - ABBRUCH", term::kGreen);
      }
    }
  }
  if (!result) {
    // The box waits for the user: what is behind it must already say so.
    setPhase(Phase::Failed, m_percent);
    m_link.dialogs().MsgBox("ERROR", "Update failed.", MsgIcon::Error);
  }
  return result;
}

void Bootloader::EndBootloader()
{
  ComPort& port = m_link.port();
  m_waiter.Delay(100);
  BootWrite({'E'});
  m_waiter.Delay(200);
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
  m_host.SetUpdateInProgress(false);
}

bool Bootloader::EraseFlash()
{
  if (BootController == Controller::Str91x) {
    const uint32_t s = m_image.ProgramSize;
    BootWrite({'X', uint8_t(s >> 16), uint8_t(s >> 8), uint8_t(s)});
    if (!WaitForAck())
      return false;
  }
  BootWrite({'e'});
  return WaitForAck();
}

QByteArray Bootloader::imageBlock(uint32_t offset) const
{
  // The last block is always sent whole; past the end of the image buffer
  // there is nothing to send, so it is filled as erased flash reads.
  QByteArray block(BootBlockSize, char(0xFF));
  if (offset < FirmwareImage::kSize) {
    const uint32_t n = std::min<uint32_t>(uint32_t(BootBlockSize), FirmwareImage::kSize - offset);
    std::memcpy(block.data(), m_image.FlashImage + offset, n);
  }
  return block;
}

bool Bootloader::writeBlock(uint32_t offset)
{
  const QByteArray block = imageBlock(offset);
  BootWrite({'B', uint8_t(BootBlockSize >> 8), uint8_t(BootBlockSize), 'F'});
  writeData(reinterpret_cast<const uint8_t*>(block.constData()), int(block.size()));
  if (BootController == Controller::Str91x) {
    uint16_t crc = 0xFFFF;
    for (char c : block)
      crc = Crc16Update(uint8_t(c), crc);
    BootWrite({uint8_t(crc >> 8), uint8_t(crc)});
  }
  return WaitForAck();
}

bool Bootloader::ProgramFlash(uint32_t size)
{
  if (IsPackedImage(FirmwareFileName))
    return SendPackedImage(size);
  BootWrite({'A', 0x00, 0x00});
  if (!WaitForAck())
    return false;
  print("\n", term::kGreen);
  const uint32_t bs = uint32_t(BootBlockSize);
  const uint32_t blocks = size / bs;
  TextBatch batch(*this);
  for (uint32_t b = 0; b < blocks; ++b) {
    const int percent = int(uint64_t(b) * 100 / blocks);
    print(QString::asprintf("\r                              \rTransmitting data... %d%%", percent),
          term::kGreen);
    setPhase(Phase::Writing, percent);
    if (!writeBlock(b * bs))
      return false;
    if (b % 10 == 0)
      print(".", term::kGreen);
    showProgressLine(QString::asprintf("Progress: %3d%%", percent));
  }
  if (blocks * bs < size) {
    if (!writeBlock(blocks * bs))
      return false;
    if (blocks % 10 == 0)
      print(".", term::kGreen);
  }
  setPhase(Phase::Writing, 100);
  return true;
}

bool Bootloader::SendPackedImage(uint32_t size)
{
  BootWrite({'C'});
  m_waiter.Delay(250);
  if (!WaitForAck())
    return false;
  discardInput();
  m_waiter.Delay(50);
  const uint32_t end = std::min<uint32_t>(size, FirmwareImage::kSize);
  uint32_t pos = 0, sent = 0;
  int retries = 0;
  TextBatch batch(*this);
  while (pos < size) {
    // A chunk whose length runs past the image would send bytes that are
    // not part of the file: the file is damaged.
    if (pos + 2 > end) {
      print("\n\rCRC error. File damaged.\n", term::kGreen);
      return false;
    }
    const uint32_t len = m_image.FlashImage[pos] * 256u + m_image.FlashImage[pos + 1] + 2;
    if (pos + len > end) {
      print("\n\rCRC error. File damaged.\n", term::kGreen);
      return false;
    }
    const int percent = int(uint64_t(sent) * 100 / size);
    print(QString::asprintf("\r                              \rTransmitting data... %d%%", percent),
          term::kGreen);
    setPhase(Phase::Writing, percent);
    BootWrite(m_image.FlashImage + pos, int(len));
    if (WaitForAck()) {
      sent += len;
      pos += len;
      retries = 0;
    } else {
      if (!m_link.port().isOpen() || closing())
        return false;
      if (++retries == 2) {
        print("\n\rCRC error. File damaged.\n", term::kGreen);
        return false;
      }
    }
  }
  setPhase(Phase::Writing, 100);
  return true;
}

bool Bootloader::CompareBlock(const uint8_t* expected, int count)
{
  ComPort& port = m_link.port();
  // The block must be complete within 140 polls of 5 ms.
  const bool complete = m_waiter.WaitUntil(
      [&] { return m_link.rxCount() >= uint32_t(count) || closing() || !port.isOpen(); }, 140 * kPollMs);
  if (!complete || m_link.rxCount() < uint32_t(count)) {
    print("TIMEOUT", term::kGreen);
    return false;
  }
  for (int i = 0; i < count; ++i) {
    if (m_link.rxBytes()[i] != expected[i]) {
      print(QString::asprintf(" Pos %d: %02X != %02X ", i, expected[i], m_link.rxBytes()[i]), term::kGreen);
      return false;
    }
  }
  return true;
}

bool Bootloader::VerifyFlash(uint32_t size)
{
  const uint32_t bs = uint32_t(BootBlockSize);
  const uint32_t blocks = size / bs;
  BootWrite({'A', 0x00, 0x00});
  if (!WaitForAck())
    return false;
  print("\n\rVerifying data", term::kGreen);
  TextBatch batch(*this);
  const auto readBack = [&](uint32_t b) {
    BootWrite({'g', uint8_t(bs >> 8), uint8_t(bs), 'F'});
    if (b % 10 == 0)
      print(".", term::kGreen);
    const QByteArray block = imageBlock(b * bs);
    return CompareBlock(reinterpret_cast<const uint8_t*>(block.constData()), int(bs));
  };
  for (uint32_t b = 0; b < blocks; ++b) {
    const int percent = int(uint64_t(b) * 100 / blocks);
    setPhase(Phase::Verifying, percent);
    if (!readBack(b))
      return false;
    showProgressLine(QString::asprintf("Progress: %3d%%", percent));
  }
  if (blocks * bs < size) {
    BootWrite({'g', uint8_t(bs >> 8), uint8_t(bs), 'F'});
    const QByteArray block = imageBlock(blocks * bs);
    if (!CompareBlock(reinterpret_cast<const uint8_t*>(block.constData()), int(bs)))
      return false;
    if (blocks % 10 == 0)
      print(".", term::kGreen);
  }
  setPhase(Phase::Verifying, 100);
  return true;
}

void Bootloader::RouteLink(const QString& fileName)
{
  // The switch sequence is raw bytes for the navigation board, not a
  // bootloader command: "RX only" does not hold it back. The carriage return
  // after it ends whatever the board behind was reading.
  const auto switchLink = [&] { m_link.writeRaw(LinkSwitchSequence + '\x0D', ComLink::RxOnlyRule::Ignore); };
  const auto route = [&](uint8_t target) {
    for (int i = 0; i < 2; ++i) {
      m_link.SendFrame('u', 2, &target, 1);
      m_waiter.Delay(150);
    }
  };
  if (fileName.contains("Pilotra")) {
    switchLink();
    m_waiter.Delay(250);
    route(0x00);
    m_host.SetBoardAddress(255);
  } else if (fileName.contains("Routra")) {
    switchLink();
    m_waiter.Delay(2000);
    m_host.SetBoardAddress(255);
    route(0xFF);
  } else if (fileName.contains("Polaro")) {
    switchLink();
    m_waiter.Delay(250);
    route(0x01);
    m_host.SetBoardAddress(255);
  }
}

bool Bootloader::portLostDuringUpdate()
{
  if (!m_portLost)
    return false;
  print("\n\rThe port was lost during the update: the board keeps what was written so far. "
        "Reconnect it, open the port and start the update again.",
        term::kLightRed);
  return true;
}

bool Bootloader::FirmwareUpdate(const QString& fileName)
{
  if (fileName.contains("Boot")) {
    m_link.dialogs().MsgBox("FEHLER", "Ein Bootloader muss mit einem ISP-Programm übertragen werden!",
                            MsgIcon::Error);
    return false;
  }
  m_host.FirmwareFileAccepted(fileName);
  m_displayLine.clear();
  m_running = true;
  m_portLost = false;
  m_phase = Phase::Idle;
  m_percent = -1;
  FirmwareFileName = fileName;

  RouteLink(fileName);

  m_host.ShowAndClearTerminal();
  m_host.SetUpdateInProgress(true);
  const QFileInfo fi(fileName);
  FirmwareFileAge = fi.exists() ? fi.lastModified().toMSecsSinceEpoch() : -1;

  printIfOpen("Flashprogramm - Update", term::kLightRed);
  printIfOpen("\n\r============================", term::kLightRed);

  bool ok = false;
  if (ReadFirmwareFile(fileName, m_image, m_link)) {
    print(QString::asprintf("\n\rProgramsize: %u Bytes", m_image.ProgramSize), term::kGreen);
    if (m_image.ProgramSize == 0) {
      // Connecting would erase the board and then have nothing to write:
      // a board without its firmware, reported as a success.
      print("\n\rERROR: The file holds no data - the board was not touched.", term::kLightRed);
      setPhase(Phase::Failed, 0);
      m_link.dialogs().MsgBox("ERROR", "Update failed.", MsgIcon::Error);
    } else if (ConnectBootloader(true)) {
      // A packed image is not the flash's content: its chunks carry their
      // own check, and reading the flash back could only differ from them.
      const bool packed = IsPackedImage(fileName);
      const bool verify = m_host.Verify() && BootController != Controller::Str91x && !packed;
      const uint32_t size = m_image.ProgramSize;
      if (verify && BootBlockSize > kMaxReadBackBlock) {
        // A read-back block must fit RxBuffer whole; refuse before the
        // board is touched rather than after it was erased.
        printIfOpen(QString("\n\rERROR: Buffer of %1 Bytes is larger than the %2 Bytes a read-back "
                            "can take - switch off \"AVR Program Verify\" to update this board.")
                        .arg(BootBlockSize)
                        .arg(kMaxReadBackBlock),
                    term::kLightRed);
      } else {
        print("\n\rErasing flash...", term::kGreen);
        m_host.SetDisplayLine(2, "Erasing...");
        setPhase(Phase::Erasing, 0);
        if (!EraseFlash()) {
          printIfOpen("ERROR", term::kLightRed);
        } else {
          printIfOpen("OK", term::kYellow);
          m_host.SetDisplayLine(2, "Programming...");
          setPhase(Phase::Writing, 0);
          if (!ProgramFlash(size)) {
            printIfOpen("ERROR", term::kLightRed);
          } else {
            printIfOpen("\rTransmitting data........", term::kGreen);
            printIfOpen("OK", term::kYellow);
            if (verify) {
              m_host.SetDisplayLine(2, "Verifying...");
              setPhase(Phase::Verifying, 0);
              if (!VerifyFlash(size))
                printIfOpen("ERROR", term::kLightRed);
              else {
                printIfOpen("OK", term::kYellow);
                ok = true;
              }
            } else {
              ok = true;
            }
          }
        }
      }
    }
  }
  if (!ok)
    portLostDuringUpdate();
  print("\n\rReset...", term::kGreen);
  EndBootloader();
  setPhase(ok ? Phase::Finished : Phase::Failed, ok ? 100 : m_percent);
  m_running = false;
  return ok;
}

bool Bootloader::EepromReinit()
{
  if (m_host.BoardAddress() != 2) {
    const MsgResult r = m_link.dialogs().MsgBox(
        "EEPROM initalisieren...",
        "Wollen Sie wirklich das EEPROM neu initalisieren ?\n\nAlle Parameter werden auf Defaultwerte "
        "zurückgesetzt !",
        MsgIcon::Question, MsgButtons::YesNo);
    if (r != MsgResult::Yes)
      return false;
  }
  m_running = true;
  m_portLost = false;
  m_phase = Phase::Idle;
  m_percent = -1;
  m_host.ShowAndClearTerminal();
  printIfOpen("EEPROM neu initalisieren:", term::kLightRed);
  m_image.ProgramSize = 1;
  bool done = false;
  if (ConnectBootloader(false) && BootController != Controller::Str91x) {
    BootWrite({'B', 0x00, 0x04, 'E'});
    print("\n\rEEPROM init. vorbereiten...", term::kGreen);
    const uint8_t erased[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    writeData(erased, 4);
    done = portUsable();
  }
  print("\n\rReset...", term::kGreen);
  EndBootloader();
  EndBootloader();
  // Not an update: the progress display goes away again.
  setPhase(Phase::Idle, 0);
  m_running = false;
  return done;
}
