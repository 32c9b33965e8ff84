#include "link/ComPort.h"

#include <QFileInfo>
#include <QSerialPort>
#include <QSocketNotifier>
#include <algorithm>
#include <cstring>

#ifdef Q_OS_LINUX
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

QString ComPort::defaultPortName()
{
#ifdef Q_OS_WIN
  return QStringLiteral("COM1");
#else
  return QStringLiteral("/dev/ttyUSB0");
#endif
}

ComPort::ComPort(QObject* parent) : QObject(parent), m_port(new QSerialPort(this)), m_name(defaultPortName())
{
  connect(m_port, &QSerialPort::readyRead, this, &ComPort::onReadyRead);
  m_gather.setSingleShot(true);
  m_gather.setTimerType(Qt::PreciseTimer);
  connect(&m_gather, &QTimer::timeout, this, &ComPort::releaseGathered);
  connect(m_port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) { onError(e); });
  // While a handler waits inside a batch (a send that lets events run, a
  // message box), QSerialPort keeps filling its buffer but says nothing; once
  // that buffer is full it stops reading the device for good. A short tick
  // reads on for the waiting handler.
  m_nestedRead.setInterval(2);
  connect(&m_nestedRead, &QTimer::timeout, this, [this] {
    // A handler waits inside a batch read straight from the device: the
    // serial port reads for it again.
    if (m_unwatched && m_port->isOpen()) {
      m_unwatched = false;
      m_port->setReadBufferSize(m_inputBuffer);
    }
    if (bytesWaiting() > 0)
      drain();
  });
}

ComPort::~ComPort() = default;

void ComPort::setPortName(const QString& name)
{
  m_name = name;
}

bool ComPort::setBaudRate(qint32 baud)
{
  m_baud = baud;
  if (m_port->isOpen())
    return m_port->setBaudRate(baud);
  return true;
}

bool ComPort::isOpen() const
{
  return m_port->isOpen() || replaying();
}

bool ComPort::replaying() const
{
  return m_replay && m_replay->running();
}

void ComPort::setReplay(SessionReplay* replay)
{
  if (m_replay == replay)
    return;
  close();
  if (m_replay)
    disconnect(m_replay, nullptr, this, nullptr);
  m_replay = replay;
  if (m_replay)
    connect(m_replay, &SessionReplay::received, this, [this](const QByteArray& bytes) {
      m_receivedAtUs = qint64(m_replay->receivedAtUs());
      receive(bytes);
    });
}

bool ComPort::open()
{
  m_errorText.clear();
  if (isOpen())
    return true;
  if (m_replay)
    return openReplay();
  // A bare name such as ttyUSB0 or COM3 is what the port list holds; a path
  // (a pty, an adapter the list does not show) is opened as typed.
  // The serial port library locks the name it opens, and it takes over a
  // lock it thinks stale, one older than 30 s among them, although its
  // process still holds the device. A device another live process holds a
  // lock on, by whatever name, is left alone.
  const QString device = QFileInfo(m_name).canonicalFilePath();
  if (!device.isEmpty()) {
    const qint64 holder = PortLockHolder(device);
    if (holder != 0) {
      m_errorText = inUseText(holder, PortLockFolder() + "/" + PortLockFileName(device));
      return false;
    }
  }
  m_port->setPortName(m_name);
  m_port->setBaudRate(m_baud);
  m_port->setDataBits(QSerialPort::Data8);
  m_port->setParity(QSerialPort::NoParity);
  m_port->setStopBits(QSerialPort::OneStop);
  m_port->setFlowControl(QSerialPort::NoFlowControl);
  m_port->setReadBufferSize(m_inputBuffer);
  m_sinceDelivery.invalidate();
  if (!m_port->open(QIODevice::ReadWrite)) {
    m_errorText = openFailureText();
    m_port->clearError();
    return false;
  }
  if (!device.isEmpty() && !m_lock.acquire(device)) {
    // Locked by another process in the meantime.
    m_errorText = inUseText(m_lock.holder(), m_lock.file());
    m_closing = true;
    m_port->close();
    m_port->clearError();
    m_closing = false;
    return false;
  }
  // DTR and RTS stay off; a pty cannot set them, which is harmless.
  m_port->setDataTerminalReady(false);
  m_port->setRequestToSend(false);
  m_port->clearError();
  askForLowLatency();
  Q_EMIT opened();
  Q_EMIT rlsdChange();
  return true;
}

bool ComPort::openReplay()
{
  if (!m_replay->start()) {
    m_errorText = m_replay->errorText();
    return false;
  }
  Q_EMIT opened();
  Q_EMIT rlsdChange();
  return true;
}

QString ComPort::openFailureText() const
{
  const auto err = m_port->error();
  const QString detail = m_port->errorString();
  if (err == QSerialPort::PermissionError && detail.contains("lock", Qt::CaseInsensitive))
    return tr("%1 is in use by another program (%2). Close that program and try again.").arg(m_name, detail);
  if (err == QSerialPort::PermissionError)
#ifdef Q_OS_LINUX
    return tr("No permission to open %1 (%2). Add your user to the 'dialout' group "
              "(sudo adduser $USER dialout), then log out and in again.")
        .arg(m_name, detail);
#else
    return tr("%1 cannot be opened: access denied (%2). It may be in use by another program.")
        .arg(m_name, detail);
#endif
  if (err == QSerialPort::DeviceNotFoundError)
    return tr("%1 does not exist. Is the USB adapter plugged in?").arg(m_name);
  return tr("%1 cannot be opened: %2").arg(m_name, detail);
}

void ComPort::askForLowLatency()
{
#ifdef Q_OS_LINUX
  // USB adapters hold short replies up to their latency timer; ask for low
  // latency where the driver knows it.
  serial_struct ss{};
  if (::ioctl(int(m_port->handle()), TIOCGSERIAL, &ss) == 0) {
    ss.flags |= ASYNC_LOW_LATENCY;
    ::ioctl(int(m_port->handle()), TIOCSSERIAL, &ss);
  }
#endif
}

void ComPort::close()
{
  if (replaying()) {
    Q_EMIT rlsdChange();
    m_replay->stop();
    Q_EMIT closed();
    return;
  }
  if (!m_port->isOpen())
    return;
  // The handler may show a box and so run the event loop; the device may be
  // closed in the meantime (lost).
  Q_EMIT rlsdChange();
  if (!m_port->isOpen())
    return;
  m_closing = true;
  m_gather.stop();
  m_holding = false;
  m_unwatched = false;
  m_port->close();
  m_port->clearError();
  m_lock.release();
  m_closing = false;
  Q_EMIT closed();
}

QString ComPort::inUseText(qint64 holder, const QString& lockFile) const
{
  return tr("%1 is in use by another program (process %2 holds its lock %3). Close that program and try "
            "again.")
      .arg(m_name)
      .arg(holder)
      .arg(lockFile);
}

ComPort::WriteResult ComPort::writeNow(const QByteArray& bytes)
{
  if (replaying())
    return WriteResult::Ok; // a replay has nobody to talk to
  if (!m_port->isOpen())
    return WriteResult::Closed;
  m_inWrite = true;
  m_writeFailed = false;
  const qint64 n = m_port->write(bytes);
  if (m_tap && n > 0)
    m_tap(Direction::Sent, bytes.left(int(n)));
  // QSerialPort only queues the bytes; flushing hands them to the driver
  // now, and a failing device raises its WriteError inside this call.
  if (n == bytes.size() && m_port->isOpen())
    m_port->flush();
  m_inWrite = false;
  if (m_writeFailed && m_port->isOpen() && m_writeError == QSerialPort::ResourceError)
    closeLost(m_writeErrorText); // the device is gone (EIO), not just this write
  if (n != bytes.size() || m_writeFailed)
    return WriteResult::Failed;
  return WriteResult::Ok;
}

bool ComPort::write(const QByteArray& bytes)
{
  return writeNow(bytes) == WriteResult::Ok;
}

bool ComPort::hasPendingIoError() const
{
  if (!m_port->isOpen())
    return false;
  switch (m_port->error()) {
  case QSerialPort::ReadError:
  case QSerialPort::WriteError:
  case QSerialPort::ResourceError:
    return true;
  default:
    break;
  }
#ifdef Q_OS_LINUX
  pollfd p{int(m_port->handle()), 0, 0};
  if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)))
    return true;
#endif
  return false;
}

void ComPort::flush()
{
  if (m_port->isOpen())
    m_port->flush();
}

void ComPort::discardInput()
{
  if (m_port->isOpen()) {
    m_port->clear(QSerialPort::Input);
    m_port->readAll();
  }
}

void ComPort::discardOutput()
{
  if (m_port->isOpen())
    m_port->clear(QSerialPort::Output);
}

void ComPort::setInputBufferSize(int bytes)
{
  m_inputBuffer = bytes;
  m_port->setReadBufferSize(bytes);
}

qint64 ComPort::bytesWaiting() const
{
  return m_port->isOpen() ? m_port->bytesAvailable() : 0;
}

int ComPort::attachReader(Reader reader)
{
  const int id = m_nextReader++;
  m_readers.emplace(id, std::make_shared<ReaderSlot>(ReaderSlot{std::move(reader), {}}));
  return id;
}

void ComPort::detachReader(int id)
{
  m_readers.erase(id);
}

void ComPort::storeRaw(const QByteArray& bytes)
{
  const uint32_t room = uint32_t(kRxBufferSize - 1) - std::min<uint32_t>(m_rxCount, kRxBufferSize - 1);
  const uint32_t n = std::min<uint32_t>(room, uint32_t(bytes.size()));
  std::memcpy(m_rx + m_rxCount, bytes.constData(), n);
  m_rxCount += n;
  m_rx[m_rxCount] = 0;
  m_rxDropped += uint32_t(bytes.size()) - n;
}

void ComPort::onReadyRead()
{
  if (m_holding && !m_releasing)
    return; // gathered: the timer hands it on
  const bool trickle = m_handlerDepth == 0 && !m_releasing && !m_readers.empty() &&
                       m_sinceDelivery.isValid() && m_sinceDelivery.elapsed() < kGatherMs &&
                       m_port->bytesAvailable() < kGatherBelow;
  if (!trickle) {
    drain();
    return;
  }
  hold(kGatherMs - m_sinceDelivery.elapsed());
}

QSocketNotifier* ComPort::readNotifier() const
{
  // The serial port watches the device with a read notifier of its own.
  const qintptr fd = qintptr(m_port->handle());
  for (QSocketNotifier* n : m_port->findChildren<QSocketNotifier*>(Qt::FindDirectChildrenOnly))
    if (n->type() == QSocketNotifier::Read && n->socket() == fd)
      return n;
  return nullptr;
}

bool ComPort::hold(qint64 forMs)
{
  // The serial port reads no more from the device once its buffer holds
  // what it holds now; the bytes wait in the driver until the release. It
  // stops watching the device when the next bytes find its buffer full:
  // stopped now, it is not woken for them either.
  m_port->setReadBufferSize(std::max<qint64>(1, m_port->bytesAvailable()));
  QSocketNotifier* watch = readNotifier();
  if (watch) {
    watch->setEnabled(false);
    m_unwatched = true;
  } else if (m_port->bytesAvailable() == 0)
    return false; // without a batch to hold, every byte would wake the port
  m_holding = true;
  m_gather.start(int(std::clamp<qint64>(forMs, 1, kGatherMs)));
  return true;
}

void ComPort::releaseGathered()
{
  m_holding = false;
  if (!m_port->isOpen())
    return;
#ifdef Q_OS_LINUX
  if (m_unwatched && m_port->bytesAvailable() == 0 && releaseUnwatched())
    return;
#endif
  m_unwatched = false;
  m_port->setReadBufferSize(m_inputBuffer);
  m_releasing = true;
  const quint64 before = m_handedOn;
#ifdef Q_OS_LINUX
  // What came while gathering is read now, in the same call, so it goes
  // with what was held and no byte waits longer than the gathering time.
  int inDriver = 0;
  if (::ioctl(int(m_port->handle()), FIONREAD, &inDriver) == 0 && inDriver > 0)
    m_port->waitForReadyRead(0); // hands it on through readyRead
#endif
  if (m_port->isOpen())
    drain();
  m_releasing = false;
  // Still trickling in: what comes within the gathering time from now waits
  // for the next release without waking the port on its way in. Once a
  // gathering brings nothing, or a large batch, the port reads as it comes.
  const quint64 released = m_handedOn - before;
  if (released > 0)
    ++m_gathered;
  if (released > 0 && released < quint64(kGatherBelow) && m_port->isOpen() && m_handlerDepth == 0 &&
      !m_readers.empty() && !m_holding)
    (void)hold(kGatherMs);
}

bool ComPort::releaseUnwatched()
{
#ifdef Q_OS_LINUX
  // The serial port holds nothing and does not watch the device: a small
  // batch that came meanwhile is read from the device here and the next
  // gathering begins, the serial port left as it is. Nothing, a large batch
  // or an error goes the usual way, the serial port reading again.
  const int fd = int(m_port->handle());
  int inDriver = 0;
  if (::ioctl(fd, FIONREAD, &inDriver) != 0 || inDriver <= 0 || inDriver >= kGatherBelow)
    return false;
  QByteArray bytes(inDriver, Qt::Uninitialized);
  const ssize_t n = ::read(fd, bytes.data(), size_t(inDriver));
  if (n <= 0)
    return false;
  bytes.truncate(qsizetype(n));
  m_releasing = true;
  ++m_handlerDepth;
  m_nestedRead.start();
  handOn(bytes, inDriver);
  if (--m_handlerDepth == 0)
    m_nestedRead.stop();
  m_releasing = false;
  ++m_gathered;
  if (!m_unwatched || !m_port->isOpen() || m_handlerDepth != 0 || m_readers.empty() || m_holding)
    return !m_port->isOpen();
  m_holding = true;
  m_gather.start(kGatherMs);
  return true;
#else
  return false;
#endif
}

void ComPort::handOn(const QByteArray& bytes, qint64 waiting)
{
  if (waiting > qint64(m_inputBuffer) * 8 / 10) {
    Q_EMIT rx80Full();
    if (!m_port->isOpen())
      return;
  }
  m_receivedAtUs = session::ClockUs();
  if (m_tap)
    m_tap(Direction::Received, bytes);
  m_sinceDelivery.start();
  m_handedOn += quint64(bytes.size());
  receive(bytes);
}

void ComPort::drain()
{
  // Handlers may wait and so come back here from inside a batch; the depth
  // keeps the nested tick running exactly while one of them is on the stack.
  ++m_handlerDepth;
  m_nestedRead.start();
  while (m_port->isOpen() && m_port->bytesAvailable() > 0) {
    // What waits in Qt's buffer and in the driver together counts as the
    // input buffer.
    qint64 waiting = m_port->bytesAvailable();
#ifdef Q_OS_LINUX
    int inDriver = 0;
    if (::ioctl(int(m_port->handle()), FIONREAD, &inDriver) == 0)
      waiting += inDriver;
#endif
    if (waiting > qint64(m_inputBuffer) * 8 / 10) {
      Q_EMIT rx80Full();
      if (!m_port->isOpen())
        break;
    }
    const QByteArray bytes = m_port->readAll();
    if (bytes.isEmpty())
      break;
    handOn(bytes, 0); // the buffer was looked at above
  }
  if (--m_handlerDepth == 0)
    m_nestedRead.stop();
}

void ComPort::receive(const QByteArray& bytes)
{
  if (m_readers.empty()) {
    storeRaw(bytes);
    Q_EMIT rxChar(int(bytes.size()));
  } else {
    deliver(bytes);
  }
}

void ComPort::deliver(const QByteArray& bytes)
{
  // A reader may attach or detach others while it runs (the bootloader code
  // detaches everything from inside a wait): work on a copy, and hand a
  // reader nothing once it is detached.
  const auto readers = m_readers;
  for (const auto& [id, slot] : readers)
    slot->pending.push_back(bytes);
  for (const auto& [id, slot] : readers) {
    while (!slot->pending.empty()) {
      const auto now = m_readers.find(id);
      if (now == m_readers.end() || now->second != slot)
        break;
      const QByteArray batch = std::move(slot->pending.front());
      slot->pending.pop_front();
      slot->reader(batch);
    }
  }
}

void ComPort::closeLost(const QString& reason)
{
  m_closing = true;
  m_gather.stop();
  m_holding = false;
  m_unwatched = false;
  m_port->close();
  m_port->clearError();
  m_lock.release();
  m_closing = false;
  Q_EMIT closed();
  Q_EMIT portLost(reason);
}

void ComPort::onError(int error)
{
  if (m_closing || !m_port->isOpen())
    return;
  if (m_inWrite && error != QSerialPort::NoError) {
    // The caller of writeNow() sees the failure and decides; closing here,
    // inside QSerialPort's own write, is not safe.
    m_writeFailed = true;
    m_writeError = error;
    m_writeErrorText = m_port->errorString();
    return;
  }
#ifdef Q_OS_LINUX
  // A read that found nothing where the descriptor said there was something
  // is no lost device when the descriptor reports no hang-up or error:
  // another process reading the same device took the bytes first, and the
  // error text is whatever error number was set last ("Resource temporarily
  // unavailable", "Inappropriate ioctl for device"). A device that is gone
  // polls with a hang-up (the tty layer hangs up an unplugged adapter and
  // the far side of a closed pty).
  if (error == QSerialPort::ReadError || error == QSerialPort::ResourceError) {
    pollfd p{int(m_port->handle()), POLLIN, 0};
    if (::poll(&p, 1, 0) >= 0 && !(p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
      m_port->clearError();
      // The library stops watching the device after a resource error; a
      // read through it (of nothing: no byte is lost) makes it watch again,
      // and bytes that came meanwhile are read at once.
      m_port->read(0);
      QTimer::singleShot(0, this, [this] {
        if (m_port->isOpen())
          drain();
      });
      return;
    }
  }
#endif
  // On Linux an unplugged adapter or a closed pty shows up as a flood of
  // ReadError while isOpen() stays true: close on the first one. A write
  // error nobody waits for means the same.
  if (error == QSerialPort::ReadError || error == QSerialPort::ResourceError ||
      error == QSerialPort::WriteError)
    closeLost(m_port->errorString());
}
