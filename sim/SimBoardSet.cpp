#include "sim/SimBoardSet.h"

#include "sim/SimPty.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <filesystem>

SimBoardSet::SimBoardSet(const SimOptions& options, QObject* parent)
    : QObject(parent), m_engine(std::make_unique<SimEngine>(options))
{
  m_clock.start();
  m_timer = new QTimer(this);
  m_timer->setSingleShot(true);
  m_timer->setTimerType(Qt::PreciseTimer);
  connect(m_timer, &QTimer::timeout, this, &SimBoardSet::onTimer);
}

SimBoardSet::~SimBoardSet()
{
  unplug();
}

bool SimBoardSet::start()
{
  if (m_master >= 0)
    return true;
  if (!options().gpsCapture.isEmpty() && !m_engine->gps().loadCapture(options().gpsCapture, &m_error))
    return false;
  return plugIn({});
}

bool SimBoardSet::plugIn(const QString& avoid)
{
  if (!simpty::Open(&m_master, &m_slave, &m_path, &m_error, avoid))
    return false;
  pointLink();
  m_readNotifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
  connect(m_readNotifier, &QSocketNotifier::activated, this, &SimBoardSet::onReadable);
  m_writeNotifier = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
  m_writeNotifier->setEnabled(false);
  connect(m_writeNotifier, &QSocketNotifier::activated, this, &SimBoardSet::onWritable);
  schedule();
  return true;
}

void SimBoardSet::unplug()
{
  delete m_readNotifier;
  delete m_writeNotifier;
  m_readNotifier = m_writeNotifier = nullptr;
  m_timer->stop();
  m_queue.clear();
  m_pendingWrite.clear();
  simpty::Close(m_master);
  simpty::Close(m_slave);
  m_master = m_slave = -1;
  removeLink();
}

void SimBoardSet::replug(int gapMs)
{
  const QString old = m_path;
  unplug();
  QTimer::singleShot(std::max(0, gapMs), this, [this, old] {
    if (m_master >= 0)
      return;
    if (plugIn(old))
      Q_EMIT replugged(m_path);
  });
}

bool SimBoardSet::setLinkPath(const QString& path)
{
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path p = path.toStdString();
  const auto st = fs::symlink_status(p, ec);
  if (fs::exists(st) && !fs::is_symlink(st)) {
    m_error = QString("%1 exists and is not a symbolic link; it is left alone").arg(path);
    return false;
  }
  removeLink();
  m_link = path;
  if (m_master >= 0)
    pointLink();
  return true;
}

void SimBoardSet::pointLink()
{
  if (m_link.isEmpty() || m_path.isEmpty())
    return;
  // Re-pointed in one step, as udev does it: the link never leads nowhere
  // while the device is there.
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path link = m_link.toStdString();
  const fs::path tmp = link.string() + ".new";
  fs::remove(tmp, ec);
  fs::create_symlink(m_path.toStdString(), tmp, ec);
  if (!ec)
    fs::rename(tmp, link, ec);
}

void SimBoardSet::removeLink()
{
  if (m_link.isEmpty())
    return;
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path link = m_link.toStdString();
  if (fs::is_symlink(fs::symlink_status(link, ec)))
    fs::remove(link, ec);
}

int SimBoardSet::hostBaudRate() const
{
  return simpty::BaudRate(m_slave);
}

bool SimBoardSet::baudMismatch() const
{
  if (m_engine->options().anyBaud)
    return false;
  const int host = hostBaudRate();
  return host != 0 && host != m_engine->baudRate();
}

void SimBoardSet::onReadable()
{
  const QByteArray in = simpty::ReadAll(m_master);
  if (in.isEmpty())
    return;
  m_bytesIn += quint64(in.size());
  Q_EMIT received(in);
  if (baudMismatch()) {
    // The boards' UARTs see framing errors, not bytes.
    return;
  }
  const qint64 now = nowUs();
  const bool timed = m_engine->options().wireTiming;
  const qint64 arrived = timed ? m_wire.inbound(now, in.size(), m_engine->baudRate()) : now;
  // The boards hear the bytes when the line has carried them, so a late
  // answer (a block being programmed) counts from then, not from when the
  // program wrote them.
  const QByteArray answer = m_engine->feed(in, arrived / 1000);
  if (!answer.isEmpty())
    emitAnswer(answer, arrived);
  schedule();
}

void SimBoardSet::emitAnswer(const QByteArray& bytes, qint64 earliestUs)
{
  if (!m_engine->options().wireTiming && m_queue.empty()) {
    writeOut(bytes);
    return;
  }
  m_queue.push_back(
      {m_wire.outbound(std::max(earliestUs, nowUs()), bytes.size(), m_engine->baudRate()), bytes});
}

void SimBoardSet::flushDue()
{
  const qint64 now = nowUs();
  while (!m_queue.empty() && (m_queue.front().dueUs <= now || !m_engine->options().wireTiming)) {
    writeOut(m_queue.front().bytes);
    m_queue.pop_front();
  }
}

void SimBoardSet::writeOut(const QByteArray& bytes)
{
  if (m_master < 0)
    return;
  if (baudMismatch()) {
    // At the wrong speed the program reads garbage; none of it can be a
    // frame marker, as on a real line it seldom is.
    QByteArray garbage = bytes;
    for (char& c : garbage)
      c = char((uint8_t(c) >> 1) | 0x80);
    m_pendingWrite.append(garbage);
  } else {
    m_pendingWrite.append(bytes);
  }
  onWritable();
  // Nobody reads while the program has the port closed; a real line would
  // lose those bytes, so only the newest stay waiting.
  constexpr qsizetype kMaxPending = 4096;
  if (m_pendingWrite.size() > kMaxPending) {
    m_bytesLost += quint64(m_pendingWrite.size() - kMaxPending);
    m_pendingWrite.remove(0, m_pendingWrite.size() - kMaxPending);
  }
}

void SimBoardSet::onWritable()
{
  while (!m_pendingWrite.isEmpty() && m_master >= 0) {
    const qint64 n = simpty::Write(m_master, m_pendingWrite.constData(), m_pendingWrite.size());
    if (n <= 0)
      break; // the program is not reading; go on when the pty has room
    m_bytesOut += quint64(n);
    m_pendingWrite.remove(0, n);
  }
  if (m_writeNotifier)
    m_writeNotifier->setEnabled(!m_pendingWrite.isEmpty());
}

void SimBoardSet::onTimer()
{
  const qint64 now = nowUs();
  const QByteArray streams = m_engine->poll(now / 1000);
  // A board whose transmit buffer is still full skips the stream data that
  // falls due meanwhile instead of queueing it without end: a fast
  // subscription cannot outrun the line.
  constexpr qint64 kBacklogUs = 200000;
  if (!streams.isEmpty() && m_engine->options().wireTiming && m_wire.txFree() - now > kBacklogUs)
    m_streamBytesSkipped += quint64(streams.size());
  else if (!streams.isEmpty())
    emitAnswer(streams, now);
  const QByteArray late = m_engine->takeLateAnswers(now / 1000);
  if (!late.isEmpty())
    emitAnswer(late, now);
  flushDue();
  schedule();
}

void SimBoardSet::schedule()
{
  if (m_master < 0)
    return;
  qint64 due = -1;
  const qint64 streamMs = m_engine->nextDue();
  if (streamMs >= 0)
    due = streamMs * 1000;
  if (!m_queue.empty() && (due < 0 || m_queue.front().dueUs < due))
    due = m_queue.front().dueUs;
  if (due < 0) {
    m_timer->stop();
    return;
  }
  // The timer counts whole milliseconds: it is set to fire up to 1 ms early
  // and then runs again at once until the due time, so answers leave within
  // a few microseconds of it instead of up to a millisecond late.
  const qint64 waitMs = std::max<qint64>(0, (due - nowUs()) / 1000);
  m_timer->start(int(std::min<qint64>(waitMs, 1 << 30)));
}
