#pragma once
#include "core/SignalNotifier.h"

#include <QString>
#include <QStringList>

// Exit codes of every form on the command line.
namespace exitcode {
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
// Ended early by Ctrl-C, SIGTERM or SIGHUP at a safe point.
constexpr int kInterrupted = SignalNotifier::kInterruptedExit;
} // namespace exitcode

// What the command line asks for. "/no_vl" is only recognised as the first
// argument, as the boards' tools always had it. Every option also takes its
// value as --opt=value.
struct CommandLine
{
  bool noVl = false;
  QString port; // --port NAME: overrides the stored port for this run
  bool simulate = false;
  QString flashFile; // --flash FILE: headless firmware update
  bool noVerify = false;
  bool keepParams = false; // --keep-params: the parameter sets backed up and restored around --flash
  bool fast = false;       // --fast: the STR91x bootloader at double speed ("STRx 2x speed")
  QString geotagFile;      // --geotag FILE: print or (with --edges) write a map's geo-reference
  QString geotagEdges;     // --edges TOP,BOTTOM,LEFT,RIGHT
  // --read-params BANK FILE / --write-params FILE BANK: a parameter set to or from a file.
  int readParamsBank = -1;
  QString readParamsFile;
  int writeParamsBank = -1;
  QString writeParamsFile;
  QStringList diffParams;    // --diff-params A B: the two files to compare
  bool diffDefaults = false; // --diff-params A --defaults: A against the loader's defaults
  QString recordFile;        // --record-csv FILE: headless recording of the debug values
  double recordSeconds = 0;  // --seconds S: its length; 0 until Ctrl-C
  bool gps = false;          // --gps: print the GPS receiver's solution and channels
  QString sessionFile;       // --record FILE: every byte on the port into a session recording
  QString replayFile;        // --replay FILE: a session recording in place of the port
  double replaySpeed = 1;    // --speed X: the replay X times as fast
  bool listVersions = false; // --list-versions: the online version list's rows
  QString downloadName;      // --download NAME: an entry of the online version list
  bool yes = false;          // --yes: with --download, also fetch the newer tool an entry needs
  QString updateLogin;       // --update-login USER: the update server's login into the keyring
  bool listPorts = false;    // --list-ports: the serial ports the system knows
  bool json = false;         // --json: results as JSON on standard output
  bool quiet = false;        // --quiet: nothing on standard error but the final error
  bool verbose = false;      // --verbose: more of what happens on standard error
  bool prefix = false;       // --prefix: every output line starts with the port's name
  QStringList compareFiles;  // --compare A B: two recordings side by side
  int compareChannel = -1;   // --channel N: only channel N of them
  bool doctor = false;       // --doctor [PORT]: why the port does not work, and the fixes
  QString doctorPort;
  bool help = false;
  bool version = false;
  QString error; // not empty: the arguments could not be understood

  bool onlineVersions() const { return listVersions || !downloadName.isEmpty() || !updateLogin.isEmpty(); }
  // A form that runs without windows (and so without a display).
  bool headless() const;

  static CommandLine parse(const QStringList& args); // args without the program name
  static QString usage();
};

// "Velkaro-Tool V1.63 (vl-tool, revision v1.63-4-g1a2b3c4)".
QString VersionLine(const QString& program);
