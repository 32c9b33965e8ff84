#pragma once
#include <QString>

// Whether files can be made in dir. The mode bits alone do not tell about a
// read-only mount or an ACL, so it tries: a temporary file is made and
// removed again.
bool FolderWritable(const QString& dir);
