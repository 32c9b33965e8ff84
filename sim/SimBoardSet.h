#pragma once
#include "sim/SimEngine.h"
#include "sim/SimOptions.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <algorithm>
#include <deque>
#include <memory>

class QSocketNotifier;
class QTimer;

// The timing of a real serial line, full duplex, 8N1: every byte takes ten
// bit times, bytes in one direction follow each other, and an answer cannot
// start before the last byte of its request has arrived. Times in
// microseconds of any monotonic clock.
class SimWire
{
public:
  static qint64 bytesUs(qsizetype bytes, int baud) { return qint64(bytes) * 10 * 1000000 / baud; }

  // The host's bytes reached the pty at nowUs; returns when the last of them
  // would have arrived on the line.
  qint64 inbound(qint64 nowUs, qsizetype bytes, int baud)
  {
    m_rxFree = std::max(m_rxFree, nowUs) + bytesUs(bytes, baud);
    return m_rxFree;
  }
  // An answer that may start at earliestUs; returns when its last byte would
  // have been sent.
  qint64 outbound(qint64 earliestUs, qsizetype bytes, int baud)
  {
    m_txFree = std::max(m_txFree, earliestUs) + bytesUs(bytes, baud);
    return m_txFree;
  }
  qint64 rxFree() const { return m_rxFree; }
  qint64 txFree() const { return m_txFree; }

private:
  qint64 m_rxFree = 0;
  qint64 m_txFree = 0;
};

// A simulated Velkaro board set on a pseudo-terminal, running in this
// process on the thread that created it:
//
//   SimBoardSet sim;                 // or SimBoardSet sim(options);
//   ASSERT_TRUE(sim.start());
//   link.port().setPortName(sim.devicePath());
//
// The program opens devicePath() like any serial port. The simulator keeps
// the slave side open as well, so the program may close and reopen the port
// without the line going away; unplug() takes it away for good.
class SimBoardSet : public QObject
{
  Q_OBJECT
public:
  explicit SimBoardSet(const SimOptions& options = {}, QObject* parent = nullptr);
  ~SimBoardSet() override;

  // Opens the pseudo-terminal; false with errorText() on failure.
  bool start();
  QString devicePath() const { return m_path; }
  QString errorText() const { return m_error; }
  bool running() const { return m_master >= 0; }

  // The board set's state, for tests. Changing options() takes effect with
  // the next byte, except for the bootloader options, which each board's
  // bootloader(address)->options() holds.
  SimEngine& engine() { return *m_engine; }
  SimOptions& options() { return m_engine->options(); }
  SimBoard* board(uint8_t address) { return m_engine->board(address); }
  // Board 1..3's bootloader; its flash() is what the program wrote.
  SimBootloader* bootloader(uint8_t address) { return m_engine->bootloader(address); }

  // The device goes away as when a USB adapter is pulled: the program's port
  // sees a read error. The simulator answers nothing afterwards.
  void unplug();
  // The device goes away as unplug() does and comes back gapMs later under a
  // new path, the boards as they were (they kept their power).
  void replug(int gapMs);
  // A stable path, as /dev/serial/by-id/… is for an adapter: a symlink kept
  // pointing at the current device and removed while it is away. False with
  // errorText() when something other than a symlink is in the way.
  bool setLinkPath(const QString& path);
  QString linkPath() const { return m_link; }

  // The speed the program has set on its side of the pty; 0 when unknown.
  int hostBaudRate() const;
  // True while that speed differs from the boards' (and anyBaud is off).
  bool baudMismatch() const;

  quint64 bytesReceived() const { return m_bytesIn; }
  quint64 bytesSent() const { return m_bytesOut; }
  // Bytes given up because the program did not read them (port closed).
  quint64 bytesLost() const { return m_bytesLost; }
  // Stream bytes not sent because the line was still busy (wire timing).
  quint64 streamBytesSkipped() const { return m_streamBytesSkipped; }

Q_SIGNALS:
  // Every batch of bytes the program wrote, as it arrived.
  void received(const QByteArray& bytes);
  // The device is back after replug() under path.
  void replugged(const QString& path);

private:
  qint64 nowUs() const { return m_clock.nsecsElapsed() / 1000; }
  void onReadable();
  void onWritable();
  void onTimer();
  // Queues answer bytes to leave once the line would have carried them.
  void emitAnswer(const QByteArray& bytes, qint64 earliestUs);
  void flushDue();
  void writeOut(const QByteArray& bytes);
  void schedule();
  bool plugIn(const QString& avoid);
  void pointLink();
  void removeLink();

  std::unique_ptr<SimEngine> m_engine;
  QElapsedTimer m_clock;
  int m_master = -1;
  int m_slave = -1;
  QString m_path;
  QString m_link;
  QString m_error;
  QSocketNotifier* m_readNotifier = nullptr;
  QSocketNotifier* m_writeNotifier = nullptr;
  QTimer* m_timer = nullptr;
  QByteArray m_pendingWrite; // what the pty did not take yet

  struct Timed
  {
    qint64 dueUs;
    QByteArray bytes;
  };
  std::deque<Timed> m_queue; // answers held for wire timing, in order
  SimWire m_wire;
  quint64 m_bytesIn = 0, m_bytesOut = 0, m_bytesLost = 0, m_streamBytesSkipped = 0;
};
