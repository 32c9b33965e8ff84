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
