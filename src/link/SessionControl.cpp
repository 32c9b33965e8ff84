/*
 * Captures the traffic of the link's port into a file, or puts a recorded file in the device's
 * place. While recording, a tap on the port hands bytes to take() or takeReceived(), which lead
 * through takeAt() into the writer's buffer; a timer started there flushes it shortly after. A
 * failed append or timed flush ends in recordingBroke(). Recording and replay refuse to start
 * while the other runs, and the port must let go of a replay before that object is destroyed.
 */
#include "link/SessionControl.h"

#include "link/ComLink.h"
#include "link/SessionReplay.h"

#include <QDir>
#include <QFileInfo>

SessionControl::SessionControl(ComLink& link, QObject* parent) : QObject(parent), m_link(link)
{
  // Single shot, started by takeAt() when idle, so the wait counts from the first record after a
  // flush. With 100 ms, a record at 0 starts it, one at 60 leaves it alone, and both are flushed
  // at 100.
  m_flush.setSingleShot(true);
  m_flush.setInterval(kFlushMs);
  connect(&m_flush, &QTimer::timeout, this, [this] {
    if (m_writer.isOpen() && !m_writer.flush())
      recordingBroke();
  });
  // The port's openings and closings as notes, for whoever reads the file.
  connect(&m_link.port(), &ComPort::opened, this, [this] {
    if (recording())
      take(session::Kind::Note, QString("opened %1 at %2 baud")
                                    .arg(m_link.port().portName())
                                    .arg(m_link.port().baudRate())
                                    .toUtf8());
  });
  connect(&m_link.port(), &ComPort::closed, this, [this] {
    if (recording())
      take(session::Kind::Note, QByteArray("closed"));
  });
}

SessionControl::~SessionControl()
{
  // The tap captures this and the port points at the replay m_replay owns, so both are taken back
  // before the members are destroyed.
  if (recording())
    m_link.port().setTap({});
  m_writer.close();
  if (replaying())
    m_link.port().setReplay(nullptr);
}

bool SessionControl::startRecording(const QString& path)
{
  m_error.clear();
  if (replaying()) {
    m_error = "A replay is running: stop it before recording a session.";
    return false;
  }
  // A recording already running ends here, while its byte counts can still be reported; open()
  // resets them.
  stopRecording();
  if (!m_writer.open(path)) {
    m_error = m_writer.error();
    return false;
  }
  m_recordPath = path;
  // An already open port sends no opened signal now, so this note tells the file's reader its name
  // and baud rate.
  if (m_link.port().isOpen())
    take(session::Kind::Note, QString("recording on %1 at %2 baud, port open")
                                  .arg(m_link.port().portName())
                                  .arg(m_link.port().baudRate())
                                  .toUtf8());
  m_link.port().setTap([this](ComPort::Direction d, const QByteArray& bytes) {
    if (d == ComPort::Direction::Received)
      takeReceived(bytes, m_link.port().receivedAtUs());
    else
      take(session::Kind::Sent, bytes);
  });
  m_link.WriteTerminal(QString("\n\rRecording the session to %1\n\r").arg(QDir::toNativeSeparators(path)),
                       term::kGreen);
  Q_EMIT stateChanged();
  return true;
}

void SessionControl::stopRecording()
{
  if (!recording())
    return;
  m_link.port().setTap({});
  m_flush.stop();
  // The counts include bytes still pending, but not record heads or notes.
  const qint64 rx = m_writer.bytesOf(session::Kind::Received);
  const qint64 tx = m_writer.bytesOf(session::Kind::Sent);
  m_writer.close();
  m_link.WriteTerminal(QString("\n\rSession recorded to %1: %2 bytes received, %3 sent.\n\r")
                           .arg(QDir::toNativeSeparators(m_recordPath))
                           .arg(rx)
                           .arg(tx),
                       term::kGreen);
  Q_EMIT stateChanged();
}

void SessionControl::take(session::Kind kind, const QByteArray& bytes)
{
  takeAt(kind, bytes, session::ClockUs());
}

void SessionControl::takeReceived(const QByteArray& bytes, qint64 atClockUs)
{
  takeAt(session::Kind::Received, bytes, atClockUs);
}

void SessionControl::takeAt(session::Kind kind, const QByteArray& bytes, qint64 atClockUs)
{
  if (!m_writer.append(kind, bytes, atClockUs)) {
    // Called from inside the port's read or write: the tap goes once that
    // call has returned.
    QTimer::singleShot(0, this, &SessionControl::recordingBroke);
    return;
  }
  if (!m_flush.isActive())
    m_flush.start();
}

void SessionControl::recordingBroke()
{
  // This may run late, from the event loop. If a new recording was opened since the failed append,
  // open() has cleared the error and the writer is open, so the new recording is left alone.
  if (m_writer.error().isEmpty() && m_writer.isOpen())
    return;
  const QString text = m_writer.error();
  m_link.port().setTap({});
  m_flush.stop();
  m_writer.close();
  if (text.isEmpty())
    return;
  m_error = text;
  m_link.WriteTerminal(QString("\n\rSession recording stopped: %1\n\r").arg(text), term::kLightRed);
  Q_EMIT recordingFailed(text);
  Q_EMIT stateChanged();
}

bool SessionControl::replaying() const
{
  // Holding a replay is not enough: the port must also be using this very one.
  return m_replay && m_link.port().replay() == m_replay.get();
}

bool SessionControl::startReplay(const QString& path, double speed, bool open)
{
  m_error.clear();
  if (recording()) {
    m_error = "A session is being recorded: stop the recording before a replay.";
    return false;
  }
  // Loaded into a local first, so a file that fails its check leaves a replay already in place
  // untouched.
  auto replay = std::make_unique<SessionReplay>();
  if (!replay->load(path, speed)) {
    m_error = replay->errorText();
    return false;
  }
  // When one replay follows another, the port's state is the old replay's, so what was noted about
  // the live port is kept.
  if (!replaying())
    m_liveWasOpen = m_link.port().isOpen();
  // Detached before the assignment below destroys the old replay, which the port would otherwise
  // still point to.
  m_link.port().setReplay(nullptr);
  m_replay = std::move(replay);
  connect(m_replay.get(), &SessionReplay::replayFinished, this, &SessionControl::onReplayFinished);
  m_link.port().setReplay(m_replay.get());
  m_link.WriteTerminal(QString("\n\rReplay of %1 at %2x: the recorded board's bytes; nothing is sent.\n\r")
                           .arg(QFileInfo(path).fileName())
                           .arg(m_replay->speed()),
                       term::kGreen);
  Q_EMIT stateChanged();
  // A failed open returns false but leaves the replay installed; stopReplay() is what goes back to
  // the device.
  if (open && !m_link.port().open()) {
    m_error = m_link.port().errorText();
    return false;
  }
  return true;
}

void SessionControl::stopReplay()
{
  if (!m_replay)
    return;
  m_link.port().setReplay(nullptr);
  m_replay.reset();
  m_link.WriteTerminal(QString("\n\rReplay ended; the port is %1 again.\n\r").arg(m_link.port().portName()),
                       term::kGreen);
  Q_EMIT stateChanged();
  if (m_liveWasOpen && !m_link.port().open())
    m_link.WriteTerminal(QString("\n\r%1\n\r").arg(m_link.port().errorText()), term::kLightRed);
}

void SessionControl::onReplayFinished()
{
  // Each front end says it in its own place: the window in its terminal and
  // on standard error, a run without windows on standard error, in its order.
  Q_EMIT replayFinished();
}

QString SessionControl::replayFinishedText() const
{
  // A finished replay is kept until stopReplay() or the next successful load, so its totals can
  // still be read after replayFinished().
  if (!m_replay)
    return {};
  const SessionReplay& r = *m_replay;
  return QString("replay finished: %1 records, %2 bytes%3")
      .arg(r.recordsPlayed())
      .arg(r.bytesPlayed())
      .arg(r.truncated() ? " (the file ends inside a record)" : "");
}
