#include "common/Pty.h"

#include "link/PortLock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {
constexpr std::size_t kMaxSkipped = 64;
}

Pty::Pty()
{
  char name[256] = {};
  termios tio{};
  cfmakeraw(&tio);
  // Pass over a pty whose name has a lock file: the program's serial port
  // library would refuse it (a killed run leaves its locks behind in the
  // shared lock folder, and a process that let go of a pty of that number
  // may not have removed its lock yet). The skipped pairs stay open
  // meanwhile, so the same number cannot come again.
  std::vector<int> skipped;
  for (;;) {
    if (::openpty(&m_master, &m_slave, name, &tio, nullptr) != 0) {
      for (int fd : skipped)
        ::close(fd);
      throw std::runtime_error("openpty failed");
    }
    if (skipped.size() >= 2 * kMaxSkipped || !SerialDeviceLocked(QString::fromLocal8Bit(name)))
      break;
    skipped.push_back(m_master);
    skipped.push_back(m_slave);
  }
  for (int fd : skipped)
    ::close(fd);
  ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
  // A program the test starts (vl-tool, avrdude) must not keep either end
  // open: the test's closing of the master would not reach the port.
  ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
  ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
  m_path = QString::fromLocal8Bit(name);
  // The slave stays open here too, so the program's close and reopen of the
  // port never makes the master see a hang-up.
}

Pty::Pty(int master, int slave, const QString& path) : m_master(master), m_slave(slave), m_path(path)
{
  ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
  ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
  ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
}

std::unique_ptr<Pty> Pty::WithPath(const QString& path, int tries)
{
  termios tio{};
  cfmakeraw(&tio);
  std::vector<int> held;
  std::unique_ptr<Pty> got;
  for (int i = 0; i < tries && !got; ++i) {
    int master = -1, slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, &tio, nullptr) != 0)
      break;
    if (QString::fromLocal8Bit(name) == path) {
      got.reset(new Pty(master, slave, path));
    } else {
      // The system hands out the lowest free number: hold this one and ask
      // again.
      held.push_back(master);
      held.push_back(slave);
    }
  }
  for (int fd : held)
    ::close(fd);
  return got;
}

QString Pty::lockAs(qint64 pid) const
{
  const QString file = PortLockFolder() + "/" + PortLockFileName(m_path);
  QFile f(file);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
    return {};
  f.write(QByteArray::number(pid).rightJustified(10, ' ') + '\n');
  m_lockFile = file;
  return file;
}

Pty::~Pty()
{
  // The lock names a live process (the test's parent, often): left behind,
  // it would refuse the next device that gets this pty's number.
  if (!m_lockFile.isEmpty())
    QFile::remove(m_lockFile);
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
