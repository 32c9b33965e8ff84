#pragma once
#include "firmware/FirmwareImage.h"
#include "link/ComLink.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <cstdint>

class BootHost;
class ComLink;
class Waiter;

// The boards' serial bootloader, spoken byte by byte on the board link.
//
// Wire protocol (host -> board, board's answer):
//   0x1B, 0xAA            repeated every 100 ms after a reset; "VLBL" when found
//   't'                   device code, 0x00
//   'T' code              select the device (0x0D)
//   'V'                   two ASCII digits, major and minor
//   'H'                   STR91x: continue at 115200 baud
//   'b'                   'Y', block size high byte, low byte
//   'X' s2 s1 s0          STR91x: size to erase, 24 bits (0x0D)
//   'e'                   erase (0x0D)
//   'A' 0x00 0x00         address 0 (0x0D)
//   'B' hi lo 'F' data    write one block; STR91x adds CRC-16 high, low; 0x0D,
//                         or '"' when the CRC was wrong
//   'C', then L hi, L lo, L bytes per chunk   packed image (0x0D per chunk)
//   'g' hi lo 'F'         read one block back (the block's bytes)
//   'B' 0x00 0x04 'E' + 4 bytes               write 4 EEPROM bytes
//   'E'                   leave the bootloader (not answered)
//
// Everything runs on the window thread; every wait goes through the Waiter
// and keeps the event loop running, so the port's received bytes reach
// RxBuffer while a routine waits for them.
class Bootloader : public QObject
{
  Q_OBJECT
public:
  enum class Controller { None, Mega32, Mega644, Str91x, Mega168, Mega8 };
  enum class Phase { Idle, Connecting, Erasing, Writing, Verifying, Finished, Failed };

  struct ControllerInfo
  {
    uint8_t deviceCode;
    Controller controller;
    const char* line;     // terminal line when found
    uint32_t flashLimit;  // largest image accepted, in bytes
    const char* fileMark; // the firmware file's name must contain it; null: no test
  };
  // In the order the identification tests them.
  static const ControllerInfo kControllers[5];
  static const ControllerInfo* FindController(uint8_t deviceCode);
  static const ControllerInfo* Info(Controller c);

  // Longest block a read-back can take: RxBuffer holds 2000 bytes and a zero.
  static constexpr int kMaxReadBackBlock = 2000;

  Bootloader(ComLink& link, BootHost& host, FirmwareImage& image, QObject* parent = nullptr);

  // --- Connection ---
  // Finds the bootloader, identifies the controller, checks the image against
  // it and asks for the block size. False after a failure box was shown. The
  // caller always runs EndBootloader afterwards.
  bool ConnectBootloader(bool CheckFile);
  void EndBootloader();
  // Guarded write of a command: empties RxBuffer first; writes nothing while
  // RxOnly or WriteDisabled is set or the port is closed.
  void BootWrite(const uint8_t* data, int count);
  void BootWrite(std::initializer_list<uint8_t> bytes);
  // Waits for the 0x0D acknowledge (1 s, 5 s for the STR91x).
  bool WaitForAck();

  // --- Flashing ---
  bool EraseFlash();
  bool ProgramFlash(uint32_t size);
  bool SendPackedImage(uint32_t size);
  bool VerifyFlash(uint32_t size);
  bool CompareBlock(const uint8_t* expected, int count);

  // The whole update of one firmware file, from routing the link to the
  // board it is meant for to leaving the bootloader. False when it was refused
  // or any step failed. With verify the read-back is part of the success.
  bool FirmwareUpdate(const QString& fileName);
  // Writes the link switch sequence and the routing frames the file name asks for.
  void RouteLink(const QString& fileName);

  // --- Maintenance ---
  // Erases the flight controller's parameters through its bootloader; asks
  // first unless the navigation board answered last. False when not done.
  bool EepromReinit();

  // State of the last connection.
  Controller BootController = Controller::None;
  int BootBlockSize = 0;
  uint32_t FlashLimit = 0;
  // Modification time of the firmware file when the last update started
  // (milliseconds since the epoch, -1 when it did not exist).
  qint64 FirmwareFileAge = -1;
  QString FirmwareFileName;
  bool running() const { return m_running; }
  // A line of the program's own in the middle of a run: what the run has
  // batched for the terminal goes out first.
  void Notice(const QString& text, TermColour colour);
  Phase phase() const { return m_phase; }

  // ".vlx"/".VLX" files hold a packed image, sent in chunks.
  static bool IsPackedImage(const QString& fileName);

Q_SIGNALS:
  // The update's phase and its progress in percent (0..100).
  void progressChanged(Bootloader::Phase phase, int percent);

private:
  void print(const QString& text, TermColour colour);
  // While blocks go out, the terminal gets the progress text in pieces a
  // few times a second: repainting it for every block would cost more time
  // than a small block takes on the wire. Nothing is dropped or reordered.
  class TextBatch;
  void flushText();
  void showProgressLine(const QString& text);
  // Written only while the port is open and writes are enabled.
  void printIfOpen(const QString& text, TermColour colour);
  bool portUsable() const;
  // Data bytes go out without emptying RxBuffer (the answer comes after them).
  void writeData(const uint8_t* data, int count);
  void discardInput();
  void discardAll();
  void reopenAt(qint32 baud);
  bool closing() const;
  // One block of the image from offset, padded with 0xFF past the buffer's end.
  QByteArray imageBlock(uint32_t offset) const;
  bool writeBlock(uint32_t offset);
  bool portLostDuringUpdate();
  void setPhase(Phase p, int percent);

  ComLink& m_link;
  Waiter& m_waiter;
  BootHost& m_host;
  FirmwareImage& m_image;
  bool m_running = false;
  bool m_portLost = false;
  Phase m_phase = Phase::Idle;
  int m_percent = -1;
  bool m_batching = false;
  QString m_pendingText;
  TermColour m_pendingColour = TermColour::White;
  qint64 m_lastFlushMs = 0;
  QString m_displayLine;
};
