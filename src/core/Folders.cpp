/*
 * Decides where the program's data goes and whether it can be written, by making real attempts
 * instead of reading permission bits. ProgramDataPlace prefers a place beside the program and
 * falls back to the user's folder, relying on FolderWritable and, on Linux, RunFromBuildTree.
 * SettingsNotWritable makes its own attempts because it has to return a reason, not just a yes or
 * no.
 */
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

bool RunFromBuildTree(const QString& programDir)
{
  if (programDir.isEmpty())
    return false;
  QDir dir(programDir);
  for (int up = 0; up < 4; ++up) {
    if (QFileInfo::exists(dir.filePath("CMakeCache.txt")))
      return true;
    if (!dir.cdUp())
      break;
  }
  return false;
}

bool ProgramFolderHoldsData(const QString& programDir)
{
#ifdef Q_OS_LINUX
  if (!RunFromBuildTree(programDir))
    return false;
#endif
  return FolderWritable(programDir);
}

QString ProgramDataPlace(const QString& programDir, const QString& name, const QString& userDir)
{
  const QString beside = QDir(programDir).filePath(name);
  const QFileInfo found(beside);
  // An existing folder must itself be writable; for a file its parent is tested. If that fails,
  // userDir is used although the entry exists.
  if (found.exists() && (found.isDir() ? FolderWritable(beside) : FolderWritable(programDir)))
    return QDir::cleanPath(beside);
  if (!found.exists() && ProgramFolderHoldsData(programDir))
    return QDir::cleanPath(beside);
  return QDir::cleanPath(QDir(userDir).filePath(name));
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
  // Cleared so that an errno left by an earlier call is not reported as this failure's reason.
  errno = 0;
  if (!QDir().mkpath(dir))
    return said.arg(shown, "its folder cannot be made (" + SystemErrorText(errno) + ")");
  errno = 0;
  if (fi.exists()) {
    // ReadWrite keeps the contents, where WriteOnly alone would truncate the settings.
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
