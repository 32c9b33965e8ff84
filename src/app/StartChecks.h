#pragma once
#include <QString>

struct CommandLine;

// True when the windows can open: the platform Qt will use has a display
// to show them on. Qt itself would abort without one. Otherwise false with
// the reason, for one line on standard error.
bool DisplayAvailable(QString* why);

// The session files --record and --replay name can be used: the recording
// can be read, the folder of a new recording exists. Otherwise false with
// the reason.
bool CheckSessionFiles(const CommandLine& cl, QString* why);
