#pragma once
// Fuzz inputs that a reader takes from a file: each input is written to a
// fresh file in one private folder, so that no reader can serve an earlier
// input from a cache keyed on the name.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace fuzz_file {

// Writes the bytes to a new file whose name ends in suffix and returns its
// path; the file is removed by the next call.
inline QString Write(const uint8_t* data, size_t size, const QString& suffix)
{
  static QTemporaryDir dir;
  static quint64 n = 0;
  static QString last;
  if (!last.isEmpty())
    QFile::remove(last);
  last = dir.filePath(QString("input%1%2").arg(++n).arg(suffix));
  QFile f(last);
  if (f.open(QIODevice::WriteOnly))
    f.write(reinterpret_cast<const char*>(data), qint64(size));
  return last;
}

} // namespace fuzz_file
