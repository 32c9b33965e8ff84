#pragma once
#include "core/BoardAddr.h"
#include "core/TermColour.h"
#include "link/ComDataPacket.h"
#include "link/ComPort.h"

#include <QObject>
#include <QString>
#include <cstdint>

class Waiter;

// The board link as every window sees it: the port with its packet reader,
// the frame encoder, the raw receive path and the flags that stop writing.
// Failures are reported by signals; the window or the headless front end
// shows them. The packet reader's packets go to whoever connects to it
// (the program's receive dispatcher).
class ComLink : public QObject
{
  Q_OBJECT
public:
  explicit ComLink(Waiter& waiter, QObject* parent = nullptr);

  ComPort& port() { return m_port; }
  TComDataPacket& packetReader() { return m_packets; }
  Waiter& waiter() { return m_waiter; }

  // Encodes one frame and writes it in one call. Writes nothing while the
  // port is closed, RxOnly is set or WriteDisabled is set. Empties the raw
  // receive buffer whenever the port is open. Always ends by handling pending
  // events once, so replies may be dispatched before it returns.
  void SendFrame(char command, BoardAddr address, const uint8_t* data, unsigned count);
  void SendFrame(char command, BoardAddr address, const QByteArray& data = {});

  // Who may write raw bytes while "RX only" is set.
  enum class RxOnlyRule {
    Respect, // bootloader commands and data: nothing goes out
    Ignore,  // the link switch sequence and the GPS set-up message go out
  };
  // The one raw write: nothing while the port is closed or writing is
  // disabled (or, by the rule, RX only is set). A write the device refuses
  // disables writing for the rest of the run and is reported once through
  // writeFailed. True when the bytes went out.
  bool writeRaw(const QByteArray& bytes, RxOnlyRule rule = RxOnlyRule::Respect);
  // Keys typed into the terminal: they go out as they are, also while RX
  // only or WriteDisabled is set, but only while the terminal is attached
  // (the bootloader owns the port otherwise). True when they went out.
  bool writeTyped(const QByteArray& bytes);

  // Writes a status text into the terminal in the given colour, then white.
  void WriteTerminal(const QString& text, TermColour colour);
  // A line about the link itself (lost, waited for, reconnected, another
  // board on it): written into the terminal and raised as linkState for the
  // windows that cover the terminal.
  void ReportLinkState(const QString& text, TermColour colour);

  // Raw receive path (while the readers are detached): the bytes received
  // since the last clearRx(), with a zero byte after them.
  const uint8_t* rxBytes() const { return m_port.rxBytes(); }
  uint32_t rxCount() const { return m_port.rxCount(); }
  void clearRx() { m_port.clearRx(); }
  // Waits in 200 ms steps, at most tries of them, until rxCount() reaches n.
  // Wakes as soon as the bytes are there; ends at once when the port is gone.
  void WaitForBytes(uint32_t n, int tries);

  // Set after a failed write or a port I/O error; never cleared.
  bool writeDisabled() const { return m_writeDisabled; }
  void disableWrites() { m_writeDisabled = true; }
  // The navigation window's "RX only": frames and bootloader bytes stay back.
  bool rxOnly() const { return m_rxOnly; }
  void setRxOnly(bool on) { m_rxOnly = on; }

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

Q_SIGNALS:
  // Text for the terminal, with the colour to show it in.
  void terminalText(const QString& text, TermColour colour);
  // Raw bytes received while the terminal is attached.
  void terminalBytes(const QByteArray& bytes);
  void frameWritten(const QByteArray& frame);
  // The text of a ReportLinkState line, without its line ends.
  void linkState(const QString& text, TermColour colour);
  // A write failed or the port reported an I/O error: the front end shows
  // it as an error box with this caption and text, at once.
  void writeFailed(const QString& caption, const QString& text);

private:
  void onPortLost(const QString& reason);
  void reportWriteFailure();

  Waiter& m_waiter;
  ComPort m_port;
  TComDataPacket m_packets;
  int m_packetReaderId = 0;
  int m_terminalReaderId = 0;
  bool m_writeDisabled = false;
  bool m_rxOnly = false;
};
