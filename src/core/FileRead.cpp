#include "core/FileRead.h"

#include <QFile>
#include <QFileInfo>

bool IsRegularFile(const QString& path, QString* why)
{
  // stat() only: opening a FIFO for reading would wait for a writer.
  const QFileInfo info(path);
  if (!info.exists()) {
    *why = QStringLiteral("No such file or directory");
    return false;
  }
  if (info.isDir()) {
    *why = QStringLiteral("a folder, not a file");
    return false;
  }
  if (!info.isFile()) {
    *why = QStringLiteral("not a regular file");
    return false;
  }
  return true;
}

bool ReadWholeFile(const QString& path, qint64 maxSize, QByteArray* bytes, QString* why)
{
  if (!IsRegularFile(path, why))
    return false;
  QFile f(path);
  const auto tooLarge = [&](qint64 size) {
    *why = QString("it has %1 bytes, more than the %2 bytes such a file may have").arg(size).arg(maxSize);
    return false;
  };
  if (f.size() > maxSize)
    return tooLarge(f.size());
  if (!f.open(QIODevice::ReadOnly)) {
    *why = f.errorString();
    return false;
  }
  // The size the system reports is only a first guess (files under /proc
  // report 0, a file may grow): read on to the end, but never more than one
  // byte past the bound.
  QByteArray data;
  data.reserve(qsizetype(qMin(f.size(), maxSize) + 1));
  const qint64 limit = maxSize + 1;
  while (data.size() < limit) {
    const qint64 chunk = qMin<qint64>(limit - data.size(), 1 << 20);
    const qsizetype at = data.size();
    data.resize(at + qsizetype(chunk));
    const qint64 n = f.read(data.data() + at, chunk);
    if (n < 0) {
      *why = f.errorString();
      return false;
    }
    data.resize(at + qsizetype(n));
    if (n == 0)
      break;
  }
  if (data.size() > maxSize)
    return tooLarge(qMax(f.size(), qint64(data.size())));
  *bytes = std::move(data);
  return true;
}
