#include "sim/SimBoardSet.h"

#include "link/PortLock.h"

#include <QFile>
#include <QList>
#include <QPair>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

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
  char name[256] = {};
  termios tio{};
  cfmakeraw(&tio);
  // A terminal program that does not set a speed finds the boards' one.
  cfsetspeed(&tio, B57600);
  // The serial port library locks a device by a file named after it. A
  // process that just let go of a pty of the same number may not have
  // removed its lock yet, so a pty whose name is still locked is passed over.
  QList<QPair<int, int>> skipped;
  for (;;) {
    if (::openpty(&m_master, &m_slave, name, &tio, nullptr) != 0) {
      m_error =
          QString("cannot open a pseudo-terminal: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
      m_master = m_slave = -1;
      break;
    }
    if (skipped.size() >= 8 || !SerialDeviceLocked(QString::fromLocal8Bit(name)))
      break;
    skipped.append({m_master, m_slave});
  }
  for (const auto& [master, slave] : skipped) {
    ::close(master);
    ::close(slave);
  }
  if (m_master < 0)
    return false;
  ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
  ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
  ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
  m_path = QString::fromLocal8Bit(name);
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
  if (m_master >= 0)
    ::close(m_master);
  if (m_slave >= 0)
    ::close(m_slave);
  m_master = m_slave = -1;
}

int SimBoardSet::hostBaudRate() const
{
  termios tio{};
  if (m_slave < 0 || ::tcgetattr(m_slave, &tio) != 0)
    return 0;
  switch (cfgetospeed(&tio)) {
  case B1200:
    return 1200;
  case B2400:
    return 2400;
  case B4800:
    return 4800;
  case B9600:
    return 9600;
  case B19200:
    return 19200;
  case B38400:
    return 38400;
  case B57600:
    return 57600;
  case B115200:
    return 115200;
  case B230400:
    return 230400;
  case B460800:
    return 460800;
  case B500000:
    return 500000;
  case B921600:
    return 921600;
  case B1000000:
    return 1000000;
  default:
    return 0;
  }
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
  char buf[4096];
  QByteArray in;
  for (;;) {
    const ssize_t n = ::read(m_master, buf, sizeof buf);
    if (n > 0) {
      in.append(buf, int(n));
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    break; // EAGAIN: all read; EIO cannot happen while we hold the slave
  }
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
  const QByteArray answer = m_engine->feed(in, now / 1000);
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
    const ssize_t n = ::write(m_master, m_pendingWrite.constData(), size_t(m_pendingWrite.size()));
    if (n > 0) {
      m_bytesOut += quint64(n);
      m_pendingWrite.remove(0, n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break; // the program is not reading; go on when the pty has room
    }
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
