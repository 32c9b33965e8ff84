#include "core/Folders.h"

#include "core/CheckedFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cerrno>

bool FolderWritable(const QString& dir)
{
  if (dir.isEmpty() || !QFileInfo(dir).isDir())
    return false;
  QTemporaryFile probe(QDir(dir).filePath(".vl-write-probe-XXXXXX"));
  return probe.open();
}

QString SettingsNotWritable(const QString& settingsFile)
{
  if (settingsFile.isEmpty())
    return {};
  const QFileInfo fi(settingsFile);
  const QString shown = QDir::toNativeSeparators(fi.absoluteFilePath());
  const QString said =
      QString("The settings cannot be saved to %1: %2. What is changed now is lost at the end.");
  const QString dir = fi.absolutePath();
  errno = 0;
  if (!QDir().mkpath(dir))
    return said.arg(shown, "its folder cannot be made (" + SystemErrorText(errno) + ")");
  errno = 0;
  if (fi.exists()) {
    QFile f(settingsFile);
    if (!f.open(QIODevice::ReadWrite))
      return said.arg(shown, SystemErrorText(errno, f.errorString()));
  }
  // The settings are written as a new file beside the old one and renamed.
  QTemporaryFile probe(QDir(dir).filePath(".vl-write-probe-XXXXXX"));
  if (!probe.open())
    return said.arg(shown, SystemErrorText(errno, probe.errorString()));
  return {};
}
