#include "core/CheckedFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// Data and the file's size on the disk; a file system that cannot sync
// (a pipe, some network mounts) is no failure.
int syncHandle(int fd)
{
  if (fd < 0)
    return 0;
#ifdef Q_OS_WIN
  return _commit(fd) == 0 ? 0 : errno;
#else
  if (::fsync(fd) == 0)
    return 0;
  const int e = errno;
  return (e == EINVAL || e == ENOTSUP || e == EROFS) ? 0 : e;
#endif
}

constexpr const char* kUnknown = "Unknown error";

} // namespace

QString SystemErrorText(int savedErrno, const QString& qtText)
{
  if (!qtText.isEmpty() && qtText != QLatin1String(kUnknown))
    return qtText;
  if (savedErrno != 0)
    return QString::fromLocal8Bit(std::strerror(savedErrno));
  return qtText.isEmpty() ? QString::fromLatin1(kUnknown) : qtText;
}

// ---- CheckedSave ----

CheckedSave::CheckedSave(const QString& path) : m_path(path), m_file(path) {}

CheckedSave::~CheckedSave()
{
  if (!m_done)
    cancel();
}

bool CheckedSave::fail(int savedErrno)
{
  if (m_reason.isEmpty())
    m_reason = SystemErrorText(savedErrno, m_file.errorString());
  cancel();
  return false;
}

bool CheckedSave::open()
{
  m_reason.clear();
  m_done = false;
  errno = 0;
  // Unbuffered: a write that does not reach the file fails there, not at a
  // flush that commit() would not look at.
  if (!m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
    return fail(errno);
  return true;
}

bool CheckedSave::write(const char* data, qint64 size)
{
  if (failed() || m_done || !m_file.isOpen())
    return false;
  while (size > 0) {
    errno = 0;
    const qint64 n = m_file.write(data, size);
    if (n <= 0)
      return fail(n == 0 && errno == 0 ? ENOSPC : errno);
    data += n;
    size -= n;
  }
  return true;
}

bool CheckedSave::commit()
{
  if (failed() || m_done || !m_file.isOpen())
    return false;
  if (const int e = syncHandle(m_file.handle()); e != 0)
    return fail(e);
  errno = 0;
  m_done = true;
  if (!m_file.commit()) {
    m_reason = SystemErrorText(errno, m_file.errorString());
    return false;
  }
  return true;
}

void CheckedSave::cancel()
{
  if (m_done)
    return;
  m_done = true;
  if (m_file.isOpen()) {
    // commit() after cancelWriting() removes the temporary file.
    m_file.cancelWriting();
    m_file.commit();
  }
}

bool SaveWholeFile(const QString& path, const QByteArray& bytes, QString* reason)
{
  CheckedSave f(path);
  if (f.open() && f.write(bytes) && f.commit())
    return true;
  if (reason)
    *reason = f.reason();
  return false;
}

// ---- CheckedAppend ----

bool CheckedAppend::fail(int savedErrno)
{
  if (m_reason.isEmpty())
    m_reason = SystemErrorText(savedErrno, m_file.errorString());
  return false;
}

bool CheckedAppend::open(const QString& path, Mode mode)
{
  close();
  m_reason.clear();
  m_path = path;
  m_size = 0;
  m_file.setFileName(path);
  errno = 0;
  const QIODevice::OpenMode how = QIODevice::WriteOnly | QIODevice::Unbuffered |
                                  (mode == Mode::Append ? QIODevice::Append : QIODevice::Truncate);
  if (!m_file.open(how))
    return fail(errno);
  m_size = m_file.size();
  return true;
}

bool CheckedAppend::write(const char* data, qint64 size)
{
  if (failed() || !m_file.isOpen())
    return false;
  qint64 left = size;
  while (left > 0) {
    errno = 0;
    const qint64 n = m_file.write(data, left);
    if (n <= 0) {
      const int e = n == 0 && errno == 0 ? ENOSPC : errno;
      fail(e);
      // Part of it may be in the file: cut it back to the last whole write,
      // so a reader never sees half of what was meant to go together.
      m_file.resize(m_size);
      return false;
    }
    data += n;
    left -= n;
  }
  m_size += size;
  return true;
}

bool CheckedAppend::sync()
{
  if (failed() || !m_file.isOpen())
    return false;
  if (const int e = syncHandle(m_file.handle()); e != 0)
    return fail(e);
  return true;
}

bool CheckedAppend::renameTo(const QString& path)
{
  if (failed() || !m_file.isOpen())
    return false;
  std::error_code ec;
  std::filesystem::rename(std::filesystem::path(m_path.toStdU16String()),
                          std::filesystem::path(path.toStdU16String()), ec);
  if (ec) {
    m_reason = QString::fromLocal8Bit(ec.message());
    return false;
  }
  m_path = path;
  return true;
}

void CheckedAppend::close()
{
  if (m_file.isOpen())
    m_file.close();
}

void CheckedAppend::remove()
{
  close();
  if (!m_path.isEmpty())
    QFile::remove(m_path);
}
