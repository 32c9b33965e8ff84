#pragma once
#include <QString>

// Whether files can be made in dir. The mode bits alone do not tell about a
// read-only mount or an ACL, so it tries: a temporary file is made and
// removed again.
bool FolderWritable(const QString& dir);

// Whether the program in programDir runs from its build tree (a CMake build
// folder a few levels up), not from an installation.
bool RunFromBuildTree(const QString& programDir);

// Whether the program's own folder may hold its data (see below).
bool ProgramFolderHoldsData(const QString& programDir);

// Where the program keeps a file or folder `name` of its own (downloads, the
// programmer's settings, the copies it hands to avrdude). One that already
// exists beside the program is found there. Otherwise it goes beside the
// program only where that folder may hold data: on Linux the program's folder
// is a bin/ that holds programs, so only a program run from its build tree
// keeps its data there; an installed one uses userDir. Nothing is created.
QString ProgramDataPlace(const QString& programDir, const QString& name, const QString& userDir);

// Why the settings file cannot be written (its folder cannot be made, is
// read-only, or the file itself refuses writing), with the system's reason;
// empty when it can be. Settings changed meanwhile would silently be lost.
QString SettingsNotWritable(const QString& settingsFile);
