#pragma once
#include <QByteArray>
#include <QString>

// Reads a whole file that the user chose, for the readers of the program's
// own file formats. Only regular files are read: a device (/dev/zero), a
// FIFO or a folder is refused before it is opened, so nothing blocks on a
// FIFO without a writer or fills memory from an endless device. A file
// larger than maxSize bytes is refused with its size; the read takes at most
// maxSize + 1 bytes, so a file that grows meanwhile cannot take more.
//
// False with *why, the reason without the file's name (the caller names the
// file in its own words): "not a regular file", "a folder, not a file",
// "it has 23000000 bytes, more than the 1048576 bytes such a file may have",
// or the system's reason.
bool ReadWholeFile(const QString& path, qint64 maxSize, QByteArray* bytes, QString* why);

// The same check without reading, for readers that stream a file: false
// with *why when path names something else than a regular file.
bool IsRegularFile(const QString& path, QString* why);
