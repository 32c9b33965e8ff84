#pragma once
#include "firmware/BootConnection.h"
#include "firmware/BootTerminal.h"
#include "firmware/FirmwareImage.h"
#include "firmware/FlashWriter.h"

#include <QObject>
#include <QString>
#include <cstdint>

class BootHost;
class ComLink;

// The firmware update of one file as the user starts it (route the link,
// read the file, connect, erase, write, read back, leave the bootloader) and
// the maintenance command that goes through the bootloader. The connection
// (BootConnection) and the flash steps (FlashWriter) are its parts; failures
// that need a box are reported through failed(), which the window and the
// headless front end show.
class Bootloader : public QObject
{
  Q_OBJECT
public:
  using Controller = BootConnection::Controller;
  using ControllerInfo = BootConnection::ControllerInfo;
  using Phase = FlashPhase;
  static constexpr int kMaxReadBackBlock = BootConnection::kMaxReadBackBlock;

  Bootloader(ComLink& link, BootHost& host, FirmwareImage& image, QObject* parent = nullptr);

  // --- Connection ---
  // False after the failure was reported ("Update failed."). The caller
  // always runs EndBootloader afterwards.
  bool ConnectBootloader(bool CheckFile);
  void EndBootloader();
  void BootWrite(std::initializer_list<uint8_t> bytes) { m_conn.BootWrite(bytes); }
  bool WaitForAck() { return m_conn.WaitForAck(); }
  Controller controller() const { return m_conn.controller(); }
  int blockSize() const { return m_conn.blockSize(); }
  uint32_t flashLimit() const { return m_conn.flashLimit(); }

  // --- Flashing ---
  bool EraseFlash() { return m_writer.EraseFlash(); }
  // A packed image (".vlx") goes out in chunks, anything else block by block.
  bool ProgramFlash(uint32_t size);
  bool VerifyFlash(uint32_t size) { return m_writer.VerifyFlash(size); }

  // The whole update of one firmware file. False when it was refused or any
  // step failed. With verify the read-back is part of the success.
  bool FirmwareUpdate(const QString& fileName);

  // --- Stopping on request (a signal, a logout) ---
  // Asks the running update to stop at its next safe point: at once while it
  // connects or before the erase (the board is not changed), else after the
  // block that is on its way, or between two read-back blocks. The update
  // then returns false; stoppedOnRequest() and StopReport() tell what the
  // board holds. A board whose flash was changed is not sent the command
  // that leaves the bootloader: it stays there, where the next update finds
  // it. Holds for the rest of the program's life.
  void RequestStop() { m_conn.requestStop(); }
  bool stopRequested() const { return m_conn.stopRequested(); }
  // The last run ended early on a stop request.
  bool stoppedOnRequest() const { return m_stoppedOnRequest; }
  // The last run sent the erase: the board's old firmware is gone.
  bool flashChanged() const { return m_flashChanged; }
  // What the board holds after a run stopped on request, as a sentence part:
  // "the board holds the first 12 of 80 blocks (3072 of 20000 bytes) of
  // F.hex, the rest of its flash is erased; it stays in its bootloader."
  QString StopReport() const;

  // --- Maintenance ---
  // Erases the flight controller's parameters through its bootloader; asks
  // the host first unless the navigation board answered last. False when
  // not done.
  bool EepromReinit();

  // Modification time of the firmware file when the last update started
  // (milliseconds since the epoch, -1 when it did not exist).
  qint64 FirmwareFileAge = -1;
  QString FirmwareFileName;
  bool running() const { return m_running; }
  // A line of the program's own in the middle of a run: what the run has
  // batched for the terminal goes out first.
  void Notice(const QString& text, TermColour colour) { m_terminal.Notice(text, colour); }
  Phase phase() const { return m_phase; }

  // ".vlx"/".VLX" files hold a packed image, sent in chunks.
  static bool IsPackedImage(const QString& fileName);

Q_SIGNALS:
  // The update's phase and its progress in percent (0..100).
  void progressChanged(Bootloader::Phase phase, int percent);
  // An error box for the user, shown at once: caption and text.
  void failed(const QString& caption, const QString& text);
  // A run (an update or a maintenance command) has ended and the port is
  // the link's again; ok as the run returned.
  void runEnded(bool ok);

private:
  void beginRun();
  void endRun(bool ok);
  bool readImage(const QString& fileName);
  bool connectAndFlash(const QString& fileName);
  bool flashSteps(bool verify);
  bool stepFailed();
  bool stopNow();
  void updateFailed(int percent);
  bool portLostDuringUpdate();
  void setPhase(Phase p, int percent);

  ComLink& m_link;
  BootHost& m_host;
  FirmwareImage& m_image;
  BootTerminal m_terminal;
  BootConnection m_conn;
  FlashWriter m_writer;
  bool m_running = false;
  bool m_portLost = false;
  bool m_stoppedOnRequest = false;
  bool m_flashChanged = false;
  bool m_written = false;
  Phase m_phase = Phase::Idle;
  int m_percent = -1;
};
