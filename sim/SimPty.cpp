#include "sim/SimPty.h"

#include "link/PortLock.h"

#include <QList>
#include <QPair>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace simpty {

bool Open(int* master, int* slave, QString* path, QString* error, const QString& avoid)
{
  char name[256] = {};
  termios tio{};
  cfmakeraw(&tio);
  // A terminal program that does not set a speed finds the boards' one.
  cfsetspeed(&tio, B57600);
  // The serial port library locks a device by a file named after it. A
  // process that just let go of a pty of the same number may not have
  // removed its lock yet, so a pty whose name is still locked is passed over.
  QList<QPair<int, int>> skipped;
  int lockedSkips = 0;
  *master = *slave = -1;
  for (;;) {
    if (::openpty(master, slave, name, &tio, nullptr) != 0) {
      *error = QString("cannot open a pseudo-terminal: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
      *master = *slave = -1;
      break;
    }
    const QString got = QString::fromLocal8Bit(name);
    // Up to 64 locked names are passed over; the name to avoid always is
    // (the skipped pairs stay open meanwhile, so it cannot come again).
    const bool locked = lockedSkips < 64 && SerialDeviceLocked(got);
    if ((got != avoid && !locked) || skipped.size() >= 72)
      break;
    lockedSkips += locked ? 1 : 0;
    skipped.append({*master, *slave});
  }
  for (const auto& [m, s] : skipped) {
    ::close(m);
    ::close(s);
  }
  if (*master < 0)
    return false;
  ::fcntl(*master, F_SETFL, ::fcntl(*master, F_GETFL) | O_NONBLOCK);
  ::fcntl(*master, F_SETFD, FD_CLOEXEC);
  ::fcntl(*slave, F_SETFD, FD_CLOEXEC);
  *path = QString::fromLocal8Bit(name);
  return true;
}

void Close(int fd)
{
  if (fd >= 0)
    ::close(fd);
}

QByteArray ReadAll(int master)
{
  char buf[4096];
  QByteArray in;
  for (;;) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) {
      in.append(buf, int(n));
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    break; // EAGAIN: all read; EIO cannot happen while we hold the slave
  }
  return in;
}

qint64 Write(int master, const char* data, qint64 size)
{
  for (;;) {
    const ssize_t n = ::write(master, data, size_t(size));
    if (n >= 0)
      return n;
    if (errno != EINTR)
      return 0; // the program is not reading; go on when the pty has room
  }
}

int BaudRate(int slave)
{
  termios tio{};
  if (slave < 0 || ::tcgetattr(slave, &tio) != 0)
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

} // namespace simpty
