#include "core/Folders.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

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
  if (found.exists() && (found.isDir() ? FolderWritable(beside) : FolderWritable(programDir)))
    return QDir::cleanPath(beside);
  if (!found.exists() && ProgramFolderHoldsData(programDir))
    return QDir::cleanPath(beside);
  return QDir::cleanPath(QDir(userDir).filePath(name));
}
