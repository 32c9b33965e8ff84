#pragma once
#include "link/SessionFile.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

class ComLink;
class SessionReplay;

// Recording and replaying sessions on the board link. A recording takes
// every byte that passes the port, each way, with its time; a replay puts a
// recording in place of the device, so everything that reads the port sees
// the recorded board. One at a time. Texts go to the terminal; failures are
// returned or signalled, never shown here.
class SessionControl : public QObject
{
  Q_OBJECT
public:
  // Records are on the system's disk at most this long after they passed.
  static constexpr int kFlushMs = 100;

  explicit SessionControl(ComLink& link, QObject* parent = nullptr);
  ~SessionControl() override;

  // Creates or replaces the file and records from now on. False with
  // error() when the file cannot be written or a replay runs.
  bool startRecording(const QString& path);
  void stopRecording();
  bool recording() const { return m_writer.isOpen(); }
  QString recordingPath() const { return m_recordPath; }

  // Checks the file and puts it in place of the device; the live port is
  // closed. With open the replay starts at once, otherwise when the port is
  // next opened. False with error() when the file is no recording this
  // program reads, or a recording runs.
  bool startReplay(const QString& path, double speed, bool open = true);
  // Back to the device, opened again when it was open before the replay.
  void stopReplay();
  bool replaying() const;
  const SessionReplay* replay() const { return m_replay.get(); }
  SessionReplay* replay() { return m_replay.get(); }

  QString error() const { return m_error; }
  // "replay finished: N records, B bytes", with " (the file ends inside a
  // record)" after a cut recording: what every front end reports when the
  // replay has played its last record. Empty without a replay.
  QString replayFinishedText() const;

Q_SIGNALS:
  // A recording or a replay started or stopped.
  void stateChanged();
  // The replay has played its last whole record (nothing is written to the
  // terminal here; replayFinishedText() says it).
  void replayFinished();
  // The recording stopped because its file could not be written (text names
  // the file and the reason).
  void recordingFailed(const QString& text);

private:
  void take(session::Kind kind, const QByteArray& bytes);
  // A received batch at the time the port stamped it.
  void takeReceived(const QByteArray& bytes, qint64 atClockUs);
  void takeAt(session::Kind kind, const QByteArray& bytes, qint64 atClockUs);
  void recordingBroke();
  void onReplayFinished();

  ComLink& m_link;
  session::Writer m_writer;
  QString m_recordPath;
  QTimer m_flush;
  std::unique_ptr<SessionReplay> m_replay;
  bool m_liveWasOpen = false;
  QString m_error;
};
