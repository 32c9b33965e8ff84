#pragma once
#include "link/SessionFile.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

// Plays a session recording back as a device would deliver it: the bytes
// received in the recorded session, each batch at its recorded time divided
// by the speed (2: twice as fast). Bytes the program sent in the recorded
// session are not played. ComPort takes it in place of its device.
class SessionReplay : public QObject
{
  Q_OBJECT
public:
  explicit SessionReplay(QObject* parent = nullptr);

  // The most one pass from the event loop hands on; then the loop runs.
  static constexpr qint64 kPassBytes = 16 * 1024;

  // Checks the file's header; false with errorText() naming the file and
  // what is wrong with it. Speeds at or below 0 count as 1.
  bool load(const QString& path, double speed = 1.0);
  QString path() const { return m_path; }
  double speed() const { return m_speed; }

  // From the first record; false with errorText() when the file cannot be
  // read (any more).
  bool start();
  void stop();
  bool running() const { return m_running; }
  // Every whole record has been played; the port stays open and silent.
  bool finished() const { return m_finished; }
  QString errorText() const { return m_error; }

  // After the end: records and received bytes played, and why it ended
  // before the file's end, if it did (the file ends inside a record, or a
  // record is damaged).
  qint64 recordsPlayed() const { return m_records; }
  qint64 bytesPlayed() const { return m_bytes; }
  bool truncated() const { return m_truncated; }
  // The recorded time of the batch being handed on, µs after the start.
  quint64 receivedAtUs() const { return m_handingUs; }
  // The recorded length, as far as played: the last record's time, in ms.
  qint64 lastRecordMs() const { return qint64(m_lastUs / 1000); }

Q_SIGNALS:
  // One batch of received bytes, at its time.
  void received(const QByteArray& bytes);
  // Every whole record has been played (see truncated() and errorText()).
  void replayFinished();

private:
  void step();
  bool readAhead();
  qint64 dueMs(const session::Record& r) const;

  QString m_path;
  double m_speed = 1.0;
  session::Reader m_reader;
  session::Record m_next;
  qsizetype m_nextOffset = 0; // what of m_next was handed on
  bool m_haveNext = false;
  bool m_running = false;
  bool m_finished = false;
  bool m_truncated = false;
  QString m_error;
  qint64 m_records = 0;
  qint64 m_bytes = 0;
  quint64 m_lastUs = 0;
  quint64 m_handingUs = 0;
  QElapsedTimer m_clock;
  QTimer m_timer;
};
