#pragma once
#include <QString>
#include <QStringList>

// Building avrdude's command line for writing a bootloader and its fuses
// through an in-system programmer. Pure functions: no process, no window.
namespace isp {

inline constexpr const char* kSettingsFileName = "avrdude_programmer.txt";
inline constexpr const char* kSettingsSection = "avrdude-config";
inline constexpr const char* kDefaultProgrammer = "ponyser";

// avrdude's program name on this platform ("avrdude.exe" on Windows).
QString ProgrammerProgramName();

struct Settings
{
  QString Programmer = kDefaultProgrammer;
  QString Port;
  QString Parameter;
};

// Reads the settings file; a missing file or key keeps its default. The
// default port is the one the main window shows.
Settings ReadSettings(const QString& iniPath, const QString& defaultPort);

// The folder that holds the settings file (fileName) or the bare-named copy
// of the chosen file (no fileName): where ProgramDataPlace puts it, the
// per-user folder for an installed program on Linux. Nothing is created.
QString WorkFolder(const QString& programDir, const QString& userFolder, const QString& fileName = {});

// Where ISP flashing keeps its files and looks for avrdude.
struct Locations
{
  QString programDir;  // the program's own folder
  QString settingsDir; // holds the settings file
  QString copyDir;     // holds the bare-named copy; avrdude runs here
  QStringList searchPath;
};
// The program's folder when it is writable; otherwise the per-user
// configuration folder for the settings and the per-user data folder for the
// copy. The search path is PATH.
Locations DefaultLocations();

// avrdude beside the program first, then along the search path. Empty when
// neither holds an executable of that name.
QString FindProgrammer(const QString& programDir, const QStringList& searchPath);

// The main window's port box may hold a bare device name (ttyUSB0), which
// avrdude would look for in its working folder.
QString ProgrammerPortName(const QString& portBoxText);

// Splits text into words as a POSIX shell does (blanks separate words, single
// quotes keep everything, double quotes keep all but \" \\ \$ \`, a backslash
// outside quotes takes the next character literally), without expanding
// anything. The words are handed to the program as they are; no shell ever
// sees them.
struct SplitResult
{
  QStringList words;
  bool ok = true;
  QString error;
};
SplitResult SplitWords(const QString& text);

enum class Board { None, Spinra, Polaro, Pilotra };

struct Command
{
  // The argument text as the user sees it in the terminal:
  // "-c <Programmer> -P <Port> <Parameter> -p <part> -U flash:w:<bare name>:i<fuses>".
  QString argumentText;
  // The same as separate arguments for the process; the file name is one
  // argument whatever characters it holds.
  QStringList arguments;
  QString part;            // "m8", "m644p", "m168", "m644"
  QString bareName;        // the file's name without its folder
  bool bootloader = false; // the name contains "Boot": fuses for a bootloader
  Board board = Board::None;
  // Empty when the arguments could be built; otherwise why not.
  QString error;
};

QString BoardName(Board b); // "Spinra", "Polaro", "Pilotra"; empty for None

// filePath is the chosen file's full path: the part and fuse tables match
// case-sensitive substrings of it, first match wins.
Command BuildCommand(const QString& filePath, const Settings& settings);

} // namespace isp
