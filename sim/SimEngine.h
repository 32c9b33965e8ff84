#pragma once
#include "sim/SimBoard.h"
#include "sim/SimBootloader.h"
#include "sim/SimGps.h"
#include "sim/SimOptions.h"

#include <QByteArray>
#include <memory>
#include <random>

// The board set behind one serial line as a byte machine, without I/O or
// timers: bytes from the host go in with the time they arrived, the bytes the
// boards send back come out. The navigation board sits on the line and can
// pass it through to the flight controller, the compass board or the GPS
// receiver; frames reach the board at the end of that route.
class SimEngine
{
public:
  // Where the line currently ends.
  enum class Route { Navigation, FlightController, Compass, Gps };

  explicit SimEngine(const SimOptions& options);
  // The five raw bytes that bring the line back to the navigation board.
  ~SimEngine();

  // Bytes from the host; returns the answer bytes.
  QByteArray feed(const QByteArray& in, qint64 nowMs);
  // Bytes the boards send on their own by nowMs (streams).
  QByteArray poll(qint64 nowMs);
  // Bootloader answers held back until now (late acknowledges). Apart from
  // poll(): a busy line may skip stream data, never an acknowledge.
  QByteArray takeLateAnswers(qint64 nowMs);
  // When poll next has something to send; -1 for nothing planned.
  qint64 nextDue() const;

  // Line speed the boards currently talk at: the bootloader of the board on
  // the line may have switched it.
  int baudRate() const;

  Route route() const { return m_route; }
  SimGps& gps() { return m_gps; }
  // Times the navigation board took the line back on the switch sequence.
  int switchBacks() const { return m_switchBacks; }
  SimBoard* board(uint8_t address);
  // The bootloader of board 1..3 with its flash.
  SimBootloader* bootloader(uint8_t address);
  // Controller for a name of SimOptions::controller; Mega644 for an unknown one.
  static SimController controllerFromName(const QString& name);
  SimOptions& options() { return m_options; }

  quint64 framesReceived() const { return m_framesReceived; }
  quint64 badFramesReceived() const { return m_badFrames; }
  quint64 framesDropped() const { return m_framesDropped; }

private:
  SimBoard* linkedBoard();
  SimBootloader* linkedBootloader();
  void markEeprom(uint8_t address);
  void bootloaderLeft(uint8_t address);
  void setRoute(Route r, qint64 nowMs);
  // The navigation board watches the passed-through bytes for the switch
  // sequence; returns how many bytes of in belong to the old route.
  qsizetype scanForSwitchBack(const QByteArray& in);
  void routeBytes(const QByteArray& in, qint64 nowMs, QByteArray& out);
  void takeFrameBytes(const QByteArray& in, qint64 nowMs, QByteArray& out);
  void handlePacket(const QByteArray& packet, qint64 nowMs, QByteArray& out);
  // Applies the fault options to one outgoing frame.
  void send(const QByteArray& frame, QByteArray& out);

  SimOptions m_options;
  int m_blocksSeen[4] = {};
  std::mt19937 m_rng;
  std::unique_ptr<SimBoard> m_boards[4];
  std::unique_ptr<SimBootloader> m_boot[4];
  Route m_route;
  QByteArray m_packet;
  bool m_inFrame = false;
  SimGps m_gps;
  QByteArray m_switchWindow;
  // The board's serial console: typed text outside frames is echoed, and
  // Enter gives a prompt naming the board at the end of the line.
  void consoleByte(char c, QByteArray& out);
  QByteArray m_consoleLine;
  // Escape sequences are no typing: 1 after ESC, 2 inside "ESC [";
  // m_consoleRaw bytes of the link switch after "ESC ESC U" are skipped.
  int m_consoleEsc = 0;
  int m_consoleRaw = 0;
  int m_switchBacks = 0;
  quint64 m_framesReceived = 0, m_badFrames = 0, m_framesDropped = 0;
};
