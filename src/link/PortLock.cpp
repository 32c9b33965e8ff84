#include "link/PortLock.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cstring>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

qint64 OwnPid()
{
#ifdef Q_OS_UNIX
  return qint64(::getpid());
#else
  return 0;
#endif
}

bool Alive(qint64 pid)
{
#ifdef Q_OS_UNIX
  if (pid <= 0)
    return false;
  return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
#else
  Q_UNUSED(pid);
  return false;
#endif
}

// Whether a lock file in dir keeps the serial port library from opening its
// device. A lock whose process is gone is taken over, but only where the
// file may be removed: one left by another user in the shared, sticky folder
// stays. A lock naming a live process counts even when that process is not
// the one that wrote it (process ids come round again, and the library
// takes a lock of a running program of the same name for a live one), and so
// does a lock that names no process at all.
bool LockBlocks(const QString& dir, const QString& name)
{
  const QString file = dir + "/" + name;
  const QFileInfo info(file);
  if (!info.exists())
    return false;
  const qint64 pid = PortLockFilePid(file);
  if (pid == 0 || Alive(pid))
    return true;
#ifdef Q_OS_UNIX
  const QByteArray folder = QFile::encodeName(dir);
  if (::access(folder.constData(), W_OK | X_OK) != 0)
    return true;
  struct stat st
  {
  };
  const bool sticky = ::stat(folder.constData(), &st) == 0 && (st.st_mode & S_ISVTX);
  const uint me = uint(::geteuid());
  if (sticky && me != 0 && info.ownerId() != me && uint(st.st_uid) != me)
    return true;
#endif
  return false;
}

} // namespace

QString PortLockFolder()
{
  const QString chosen = qEnvironmentVariable("VL_LOCK_DIR");
  if (!chosen.isEmpty())
    return QDir::cleanPath(chosen);
  return QStringLiteral("/var/lock");
}

QString PortLockFileName(const QString& device)
{
  QString base = device;
  base.remove(0, base.startsWith("/dev/") ? 5 : 0);
  base.replace('/', '_');
  return "LCK.." + base;
}

qint64 PortLockFilePid(const QString& file)
{
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly))
    return 0;
  const QByteArray bytes = f.read(128);
  const QByteArray first = bytes.left(bytes.indexOf('\n') < 0 ? bytes.size() : bytes.indexOf('\n')).trimmed();
  bool ok = false;
  const qint64 pid = first.toLongLong(&ok);
  if (ok)
    return pid > 0 ? pid : 0;
  // Old programs write the process id as four binary bytes.
  if (bytes.size() == 4) {
    qint32 binary = 0;
    std::memcpy(&binary, bytes.constData(), 4);
    return binary > 0 ? binary : 0;
  }
  return 0;
}

qint64 PortLockHolder(const QString& device, const QString& folder)
{
  const qint64 pid = PortLockFilePid(folder + "/" + PortLockFileName(device));
  return pid != OwnPid() && Alive(pid) ? pid : 0;
}

bool SerialDeviceLocked(const QString& device)
{
  QStringList folders{PortLockFolder()};
  for (const char* dir : {"/var/lock", "/run/lock", "/tmp"})
    if (!folders.contains(dir))
      folders << dir;
  for (const QString& dir : folders)
    if (LockBlocks(dir, PortLockFileName(device)))
      return true;
  return false;
}

bool PortLock::acquire(const QString& device)
{
  release();
  m_holder = 0;
#ifdef Q_OS_UNIX
  const QString folder = PortLockFolder();
  m_file = folder + "/" + PortLockFileName(device);
  const QByteArray path = QFile::encodeName(m_file);
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      // The process id as ten characters and a line end, as UUCP programs
      // write it.
      const QByteArray text = QByteArray::number(OwnPid()).rightJustified(10, ' ') + '\n';
      const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
      ::close(fd);
      if (!written) {
        ::unlink(path.constData());
        return true;
      }
      m_created = true;
      return true;
    }
    if (errno != EEXIST)
      return true; // no lock folder to write in: nothing to hold
    const qint64 pid = PortLockFilePid(m_file);
    if (pid == OwnPid())
      return true; // the serial port library's own lock, by the same name
    if (Alive(pid)) {
      m_holder = pid;
      return false;
    }
    // Stale: its process is gone.
    ::unlink(path.constData());
  }
  return true;
#else
  Q_UNUSED(device);
  return true;
#endif
}

void PortLock::release()
{
  if (m_created && PortLockFilePid(m_file) == OwnPid())
    QFile::remove(m_file);
  m_created = false;
}
