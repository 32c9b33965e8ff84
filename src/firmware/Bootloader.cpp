#include "firmware/Bootloader.h"

#include "core/Waiter.h"
#include "firmware/BootHost.h"
#include "firmware/LinkRouting.h"
#include "link/ComLink.h"

#include <QFileInfo>
#include <algorithm>

Bootloader::Bootloader(ComLink& link, BootHost& host, FirmwareImage& image, QObject* parent)
    : QObject(parent), m_link(link), m_host(host), m_image(image), m_terminal(link, host),
      m_conn(link, host, m_terminal),
      m_writer(m_conn, m_terminal, image, [this](Phase p, int percent) { setPhase(p, percent); })
{
  // The port says "closed" before it reports the loss: what is pending goes
  // out first, so the terminal keeps the order things happened in.
  connect(&m_link.port(), &ComPort::closed, this, [this] { m_terminal.flush(); });
  connect(&m_link.port(), &ComPort::portLost, this, [this] {
    if (m_running)
      m_portLost = true;
  });
}

bool Bootloader::IsPackedImage(const QString& fileName)
{
  return fileName.contains(".vlx") || fileName.contains(".VLX");
}

void Bootloader::setPhase(Phase p, int percent)
{
  if (p == m_phase && percent == m_percent)
    return;
  m_phase = p;
  m_percent = percent;
  Q_EMIT progressChanged(p, percent);
}

void Bootloader::updateFailed(int percent)
{
  // The box waits for the user: what is behind it must already say so.
  setPhase(Phase::Failed, percent);
  Q_EMIT failed("ERROR", "Update failed.");
}

bool Bootloader::ConnectBootloader(bool CheckFile)
{
  setPhase(Phase::Connecting, 0);
  // The blocks of a packed image are its chunks, each with its own address.
  if (m_conn.ConnectBootloader(CheckFile, m_image.ProgramSize, FirmwareFileName) &&
      (!CheckFile || IsPackedImage(FirmwareFileName) || m_conn.LastBlockFits(m_image.ProgramSize)))
    return true;
  // A stop on request is no failure to box: the run says what the board holds.
  if (m_conn.stopRequested())
    return false;
  updateFailed(m_percent);
  return false;
}

void Bootloader::EndBootloader()
{
  m_conn.EndBootloader();
}

bool Bootloader::ProgramFlash(uint32_t size)
{
  return IsPackedImage(FirmwareFileName) ? m_writer.SendPackedImage(size) : m_writer.ProgramFlash(size);
}

void Bootloader::beginRun()
{
  m_terminal.forgetProgress();
  m_running = true;
  m_portLost = false;
  m_stoppedOnRequest = false;
  m_flashChanged = false;
  m_written = false;
  m_phase = Phase::Idle;
  m_percent = -1;
}

bool Bootloader::portLostDuringUpdate()
{
  if (!m_portLost)
    return false;
  m_terminal.print("\n\rThe port was lost during the update: the board keeps what was written so far. "
                   "Reconnect it, open the port and start the update again.",
                   term::kLightRed);
  return true;
}

bool Bootloader::readImage(const QString& fileName)
{
  const FirmwareRead read = ReadFirmwareFile(fileName, m_image);
  for (const FirmwareReadLine& line : read.lines)
    m_terminal.print(line.text, line.colour);
  if (read.confirm)
    m_terminal.printIfOpen("OK", term::kYellow);
  if (!read.ok) {
    // Not a firmware file (text, a picture, a cut-off download): the same
    // box as for an empty one, and the board was never touched.
    m_terminal.print("\n\rERROR: The file is no firmware image - the board was not touched.",
                     term::kLightRed);
    updateFailed(0);
    return false;
  }
  m_terminal.print(QString::asprintf("\n\rProgramsize: %u Bytes", m_image.ProgramSize), term::kGreen);
  if (m_image.ProgramSize > 0)
    return true;
  // Connecting would erase the board and then have nothing to write: a
  // board without its firmware, reported as a success.
  m_terminal.print("\n\rERROR: The file holds no data - the board was not touched.", term::kLightRed);
  updateFailed(0);
  return false;
}

bool Bootloader::stepFailed()
{
  if (m_writer.stoppedOnRequest())
    return stopNow();
  m_terminal.printIfOpen("ERROR", term::kLightRed);
  return false;
}

bool Bootloader::stopNow()
{
  m_stoppedOnRequest = true;
  return false;
}

QString Bootloader::StopReport() const
{
  const QString file = QFileInfo(FirmwareFileName).fileName();
  if (!m_flashChanged)
    return "the board was not changed: it keeps its firmware and has left its bootloader.";
  const QString stays = "; it stays in its bootloader.";
  if (m_written)
    return QString("the board holds all of %1 (%2 bytes), written but not verified")
               .arg(file)
               .arg(m_image.ProgramSize) +
           stays;
  const uint32_t done = m_writer.unitsDone();
  if (done == 0)
    return "the board's flash is erased, it holds no firmware" + stays;
  if (IsPackedImage(FirmwareFileName))
    return QString("the board holds %1 of the %2 bytes of the packed image %3, the rest of its flash is "
                   "erased")
               .arg(done)
               .arg(m_writer.units())
               .arg(file) +
           stays;
  const uint32_t bytes = std::min<uint32_t>(done * uint32_t(blockSize()), m_image.ProgramSize);
  return QString("the board holds the first %1 of %2 blocks (%3 of %4 bytes) of %5, the rest of its flash "
                 "is erased")
             .arg(done)
             .arg(m_writer.units())
             .arg(bytes)
             .arg(m_image.ProgramSize)
             .arg(file) +
         stays;
}

bool Bootloader::flashSteps(bool verify)
{
  const uint32_t size = m_image.ProgramSize;
  // The erase is the point of no return: a stop that has arrived but not
  // been handed on yet (a signal waiting in the event loop) is seen first.
  m_link.waiter().ProcessMessages();
  if (m_conn.stopRequested())
    return stopNow();
  m_terminal.print("\n\rErasing flash...", term::kGreen);
  m_terminal.showLine(2, "Erasing...");
  setPhase(Phase::Erasing, 0);
  m_flashChanged = true;
  if (!EraseFlash())
    return stepFailed();
  m_terminal.printIfOpen("OK", term::kYellow);

  m_terminal.showLine(2, "Programming...");
  setPhase(Phase::Writing, 0);
  if (!ProgramFlash(size))
    return stepFailed();
  m_written = true;
  m_terminal.printIfOpen("\rTransmitting data........", term::kGreen);
  m_terminal.printIfOpen("OK", term::kYellow);
  if (!verify)
    return true;
  if (m_conn.stopRequested())
    return stopNow();

  m_terminal.showLine(2, "Verifying...");
  setPhase(Phase::Verifying, 0);
  if (!VerifyFlash(size))
    return stepFailed();
  m_terminal.printIfOpen("OK", term::kYellow);
  return true;
}

bool Bootloader::connectAndFlash(const QString& fileName)
{
  if (m_conn.stopRequested())
    return stopNow();
  if (!ConnectBootloader(true))
    return m_conn.stopRequested() ? stopNow() : false;
  // A packed image is not the flash's content: its chunks carry their own
  // check, and reading the flash back could only differ from them.
  const bool verify = m_host.Verify() && controller() != Controller::Str91x && !IsPackedImage(fileName);
  if (verify && blockSize() > kMaxReadBackBlock) {
    // A read-back block must fit the raw buffer whole; refuse before the
    // board is touched rather than after it was erased.
    m_terminal.printIfOpen(QString("\n\rERROR: Buffer of %1 Bytes is larger than the %2 Bytes a read-back "
                                   "can take - switch off \"AVR Program Verify\" to update this board.")
                               .arg(blockSize())
                               .arg(kMaxReadBackBlock),
                           term::kLightRed);
    return false;
  }
  return flashSteps(verify);
}

void Bootloader::endRun(bool ok)
{
  if (!ok && !m_stoppedOnRequest)
    portLostDuringUpdate();
  if (m_stoppedOnRequest) {
    QString text = "\n\rUpdate stopped on request: " + StopReport();
    if (m_flashChanged)
      text += " Start the same update again to recover it.";
    m_terminal.print(text, term::kLightRed);
  }
  // A half-written image must not be started: the board stays in its
  // bootloader until the next update.
  const bool leave = !(m_stoppedOnRequest && m_flashChanged);
  if (leave)
    m_terminal.print("\n\rReset...", term::kGreen);
  m_conn.EndBootloader(leave);
  setPhase(ok ? Phase::Finished : Phase::Failed, ok ? 100 : m_percent);
  m_running = false;
  Q_EMIT runEnded(ok);
}

bool Bootloader::FirmwareUpdate(const QString& fileName)
{
  if (fileName.contains("Boot")) {
    Q_EMIT failed("FEHLER", "Ein Bootloader muss mit einem ISP-Programm übertragen werden!");
    return false;
  }
  m_host.FirmwareFileAccepted(fileName);
  beginRun();
  FirmwareFileName = fileName;

  RouteLink(fileName, m_link, m_host);

  m_host.ShowAndClearTerminal();
  m_host.SetUpdateInProgress(true);
  const QFileInfo fi(fileName);
  FirmwareFileAge = fi.exists() ? fi.lastModified().toMSecsSinceEpoch() : -1;

  m_terminal.printIfOpen("Flashprogramm - Update", term::kLightRed);
  m_terminal.printIfOpen("\n\r============================", term::kLightRed);

  const bool ok = readImage(fileName) && connectAndFlash(fileName);
  endRun(ok);
  return ok;
}

bool Bootloader::EepromReinit()
{
  if (m_host.BoardAddress() != BoardAddr::Routra &&
      (!m_host.Confirm("EEPROM initalisieren...",
                       "Wollen Sie wirklich das EEPROM neu initalisieren ?\n\nAlle "
                       "Parameter werden auf Defaultwerte zurückgesetzt !") ||
       !m_host.BeforeEepromErase()))
    return false;
  beginRun();
  m_host.ShowAndClearTerminal();
  m_terminal.printIfOpen("EEPROM neu initalisieren:", term::kLightRed);
  m_image.ProgramSize = 1;
  bool done = false;
  if (ConnectBootloader(false) && controller() != Controller::Str91x) {
    // A 4-byte block for the EEPROM at the bootloader's current address; the
    // erased bytes make the firmware load its default parameters.
    m_conn.BootWrite({'B', 0x00, 0x04, 'E'});
    m_terminal.print("\n\rEEPROM init. vorbereiten...", term::kGreen);
    const uint8_t erased[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    m_conn.writeData(erased, 4);
    done = m_terminal.portUsable();
  }
  m_terminal.print("\n\rReset...", term::kGreen);
  EndBootloader();
  EndBootloader();
  // Not an update: the progress display goes away again.
  setPhase(Phase::Idle, 0);
  m_running = false;
  Q_EMIT runEnded(done);
  return done;
}
