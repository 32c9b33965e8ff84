#pragma once
#include <QString>

// Whether files can be made in dir. The mode bits alone do not tell about a
// read-only mount or an ACL, so it tries: a temporary file is made and
// removed again.
bool FolderWritable(const QString& dir);

// Why the settings file cannot be written (its folder cannot be made, is
// read-only, or the file itself refuses writing), with the system's reason;
// empty when it can be. Settings changed meanwhile would silently be lost.
QString SettingsNotWritable(const QString& settingsFile);
