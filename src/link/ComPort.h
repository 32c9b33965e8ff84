#pragma once
#include "link/PortLock.h"
#include "link/SessionReplay.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>
#include <map>
#include <memory>

class QSerialPort;
class QSocketNotifier;

// The one place that touches the serial port. It keeps the board link's
// settings (8N1, no flow control, DTR/RTS off), hands each received batch to
// every attached reader (packet reader, terminal, GPS splitter) and, while
// none is attached, collects the bytes in the raw receive buffer that the
// bootloader code reads.
class ComPort : public QObject
{
  Q_OBJECT
public:
  static constexpr int kRxBufferSize = 2001; // 2000 bytes and a terminating zero
  static constexpr int kInputBuffer = 64536;

  explicit ComPort(QObject* parent = nullptr);
  ~ComPort() override;

  // "COM1" on Windows, the first USB adapter elsewhere.
  static QString defaultPortName();
  QString portName() const { return m_name; }
  void setPortName(const QString& name);
  qint32 baudRate() const { return m_baud; }
  // Changes the speed; an open port takes it at once.
  bool setBaudRate(qint32 baud);

  // Opens with the stored name and speed. On failure returns false and
  // errorText() says why in words a user can act on.
  bool open();
  void close();
  bool isOpen() const;
  QString errorText() const { return m_errorText; }

  // Writes all bytes and hands them to the operating system at once, so a
  // device that fails is seen by this call and not later in the event loop.
  enum class WriteResult { Ok, Closed, Failed };
  WriteResult writeNow(const QByteArray& bytes);
  // Writes all bytes; false when the port refused them.
  bool write(const QByteArray& bytes);
  bool write(const char* data, qint64 n) { return write(QByteArray(data, int(n))); }
  // Waits until the operating system has taken the written bytes.
  void flush();
  // Drops everything waiting in the driver's input buffer.
  void discardInput();
  // Drops what is written and not yet sent.
  void discardOutput();
  // Received bytes waiting in the port's own buffer, not yet handed on.
  qint64 bytesWaiting() const;
  // The input buffer, kInputBuffer bytes; rx80Full() is raised when more
  // than 80 % of it waits. Tests make it small to reach that mark.
  void setInputBufferSize(int bytes);
  int inputBufferSize() const { return m_inputBuffer; }

  // Readers: each attached reader gets every received batch.
  using Reader = std::function<void(const QByteArray&)>;
  int attachReader(Reader reader);
  void detachReader(int id);
  int readerCount() const { return int(m_readers.size()); }

  // Raw receive path, used while no reader is attached: the bytes received
  // since the last clearRx(), followed by a zero byte.
  const uint8_t* rxBytes() const { return m_rx; }
  uint32_t rxCount() const { return m_rxCount; }
  void clearRx()
  {
    m_rxCount = 0;
    m_rx[0] = 0;
  }
  // When the batch being handed on now was received, in µs: for a device the
  // link's clock (session::ClockUs()) at its read, for a replay the time the
  // recording gives it. Readers that keep times (the chart) take it here.
  qint64 receivedAtUs() const { return m_receivedAtUs; }

  // Bytes given up because the raw buffer was full (the newest are dropped).
  quint64 rxDropped() const { return m_rxDropped; }

  // While bytes trickle in (a board streaming at the line's pace, a few
  // bytes a millisecond), reads are gathered for the readers: a small batch
  // that comes within kGatherMs of the last one handed on waits for the
  // rest of that time, and the device is not read meanwhile, so a second of
  // streaming costs a few hundred wake-ups instead of a thousand. A batch
  // after a pause (the echo of a typed key) and a large one (a flood) are
  // handed on at once; the raw receive path is never held.
  static constexpr int kGatherMs = 8;
  static constexpr qint64 kGatherBelow = 256;
  // Batches that waited to be handed on with the ones after them.
  quint64 gatheredBatches() const { return m_gathered; }

  // True when the device reports an I/O error that has not been dealt with:
  // an error Qt has flagged and not yet cleared (read, write or resource
  // error), or, on Linux, the descriptor polling with POLLERR or POLLNVAL
  // (the far end is gone or the adapter failed).
  bool hasPendingIoError() const;

  // Every byte that passes the port, each way, as it passes: what was read
  // from the device before any reader sees it, what the device took.
  enum class Direction { Received, Sent };
  using Tap = std::function<void(Direction, const QByteArray&)>;
  void setTap(Tap tap) { m_tap = std::move(tap); }

  // A recorded session in place of the device: while one is set, opening
  // starts it, its received bytes reach the readers (or the raw buffer) as
  // a device's would, and writes are taken and go nowhere. Null: the device
  // again. An open port is closed first.
  void setReplay(SessionReplay* replay);
  SessionReplay* replay() const { return m_replay; }

Q_SIGNALS:
  void opened();
  void closed();
  // The carrier-detect event: raised right after every opening and right
  // before every closing, for the I/O error check. Not raised when the port
  // is closed because the device went away (portLost says so instead).
  void rlsdChange();
  // The device went away while open (adapter unplugged, far end of a pty
  // closed). The port has already been closed when this is emitted.
  void portLost(const QString& reason);
  // Raised for each batch received while no reader is attached, after the
  // bytes were added to the raw buffer.
  void rxChar(int count);
  // The driver's input buffer passed 80 %.
  void rx80Full();

private:
  // A reader with the batches it has not had yet: every reader gets every
  // batch in the order received, also when another reader waits (and so
  // lets events run) in the middle of its batch.
  struct ReaderSlot
  {
    Reader reader;
    std::deque<QByteArray> pending;
  };

  // Reads everything buffered and hands it on, until nothing is left.
  void drain();
  // The port has read a batch: hands it on, or gathers it with the next.
  void onReadyRead();
  // The gathering time is over: what came meanwhile is read and handed on.
  void releaseGathered();
  // Gathers for up to forMs: the device is left unread and unwatched until
  // the release; false when that cannot be done.
  bool hold(qint64 forMs);
  QSocketNotifier* readNotifier() const;
  // The release while the serial port does not watch the device; false when
  // the usual release must follow.
  bool releaseUnwatched();
  // One batch read to the readers; waiting is what the input buffer holds
  // with it (rx80Full() above 80 %).
  void handOn(const QByteArray& bytes, qint64 waiting);
  void deliver(const QByteArray& bytes);
  // One received batch to the readers, or to the raw buffer without them.
  void receive(const QByteArray& bytes);
  bool replaying() const;
  bool openReplay();
  // Why the device would not open, in words a user can act on.
  QString openFailureText() const;
  void askForLowLatency();
  // error is a QSerialPort::SerialPortError; the serial port stays out of
  // this header, so linking the link does not bring it along.
  void onError(int error);
  void storeRaw(const QByteArray& bytes);

  QSerialPort* m_port;
  QString m_name;
  qint32 m_baud = 57600;
  int m_inputBuffer = kInputBuffer;
  QString m_errorText;
  std::map<int, std::shared_ptr<ReaderSlot>> m_readers;
  int m_nextReader = 1;
  uint8_t m_rx[kRxBufferSize] = {};
  uint32_t m_rxCount = 0;
  // Handlers running on the stack. QSerialPort raises no readyRead while one
  // of them runs; this timer reads for them while they wait.
  int m_handlerDepth = 0;
  QTimer m_nestedRead;
  quint64 m_rxDropped = 0;
  QTimer m_gather;
  QElapsedTimer m_sinceDelivery;
  bool m_holding = false;
  bool m_releasing = false;
  quint64 m_gathered = 0;
  quint64 m_handedOn = 0; // bytes read and handed on, from the start
  // The serial port's read notifier was stopped by hold() and not started
  // again since.
  bool m_unwatched = false;
  bool m_closing = false;
  bool m_inWrite = false;
  bool m_writeFailed = false;
  int m_writeError = 0; // QSerialPort::NoError
  QString m_writeErrorText;
  Tap m_tap;
  QPointer<SessionReplay> m_replay;
  qint64 m_receivedAtUs = 0;

  PortLock m_lock;

  void closeLost(const QString& reason);
  QString inUseText(qint64 holder, const QString& lockFile) const;
};
