#include "common/Pty.h"

#include "link/PortLock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

Pty::Pty()
{
  char name[256] = {};
  termios tio{};
  cfmakeraw(&tio);
  // Pass over a pty whose name another process still holds a lock for.
  int skipped[2 * 8];
  int nSkipped = 0;
  for (;;) {
    if (::openpty(&m_master, &m_slave, name, &tio, nullptr) != 0)
      throw std::runtime_error("openpty failed");
    if (nSkipped == 8 || !SerialDeviceLocked(QString::fromLocal8Bit(name)))
      break;
    skipped[2 * nSkipped] = m_master;
    skipped[2 * nSkipped + 1] = m_slave;
    ++nSkipped;
  }
  for (int i = 0; i < 2 * nSkipped; ++i)
    ::close(skipped[i]);
  ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
  m_path = QString::fromLocal8Bit(name);
  // The slave stays open here too, so the program's close and reopen of the
  // port never makes the master see a hang-up.
}

Pty::~Pty()
{
  closeMaster();
  if (m_slave >= 0)
    ::close(m_slave);
}

void Pty::closeMaster()
{
  if (m_master >= 0)
    ::close(m_master);
  m_master = -1;
}

void Pty::write(const QByteArray& bytes)
{
  qsizetype off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::write(m_master, bytes.constData() + off, size_t(bytes.size() - off));
    if (n > 0)
      off += n;
    else if (errno != EAGAIN && errno != EINTR)
      return;
    else
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

QByteArray Pty::read(int min, int ms)
{
  QByteArray out;
  QDeadlineTimer deadline(ms);
  while (out.size() < min && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    char buf[4096];
    const ssize_t n = ::read(m_master, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, int(n));
      continue;
    }
    pollfd p{m_master, POLLIN, 0};
    ::poll(&p, 1, 2);
  }
  return out;
}

QByteArray Pty::drain(int ms)
{
  return read(1 << 30, ms);
}
