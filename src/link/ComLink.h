#pragma once
#include "link/ComDataPacket.h"
#include "link/ComPort.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <cstdint>

class Waiter;
class Dialogs;

// Status-line colours of the terminal.
namespace term {
inline const QColor kWhite{255, 255, 255};
inline const QColor kGreen{0, 255, 0};
inline const QColor kYellow{255, 255, 0};
inline const QColor kLightRed{255, 80, 80};
} // namespace term

// The board link as every window sees it: the port with its packet reader,
// the frame encoder, the raw receive path and the flags that stop writing.
// Owned by the main window; other windows get a reference.
class ComLink : public QObject
{
  Q_OBJECT
public:
  ComLink(Waiter& waiter, Dialogs& dialogs, QObject* parent = nullptr);

  ComPort& port() { return m_port; }
  TComDataPacket& packetReader() { return m_packets; }
  Waiter& waiter() { return m_waiter; }
  Dialogs& dialogs() { return m_dialogs; }

  // Encodes one frame and writes it in one call. Writes nothing while the
  // port is closed, RxOnly is set or WriteDisabled is set. Empties the raw
  // receive buffer whenever the port is open. Always ends by handling pending
  // events once, so replies may be dispatched before it returns.
  void SendFrame(char command, uint8_t address, const uint8_t* data, unsigned count);
  void SendFrame(char command, uint8_t address, const QByteArray& data = {});

  // Writes a status text into the terminal in the given colour, then white.
  void WriteTerminal(const QString& text, const QColor& colour);

  // Waits in 200 ms steps, at most tries of them, until RxCount reaches n.
  // Wakes as soon as the bytes are there.
  void WaitForBytes(uint32_t n, int tries);

  // Packet reader and terminal on the port, or off for the raw path.
  void attachReaders();
  void detachReaders();
  bool readersAttached() const { return m_packetReaderId != 0; }

  static int BaudRateNumber(qint32 baud);

  // Port events. The carrier-detect event comes right after every opening
  // and right before every closing: a device with a pending I/O error
  // disables writing for the rest of the run and says "IO errro".
  void ComPort1RLSDChange();
  // The input buffer passed 80 %: everything waiting is dropped, silently.
  void ComPort1Rx80Full();

  bool WriteDisabled = false;
  bool RxOnly = false;
  uint8_t RxPayload[2048] = {};

Q_SIGNALS:
  // Text for the terminal, with the colour to show it in.
  void terminalText(const QString& text, const QColor& colour);
  // Raw bytes received while the terminal is attached.
  void terminalBytes(const QByteArray& bytes);
  // Every packet between '#' and '\r', for the receive dispatcher.
  void packetReceived(const QByteArray& packet);
  void frameWritten(const QByteArray& frame);

private:
  void onPortLost(const QString& reason);

  Waiter& m_waiter;
  Dialogs& m_dialogs;
  ComPort m_port;
  TComDataPacket m_packets;
  int m_packetReaderId = 0;
  int m_terminalReaderId = 0;
};
