#pragma once
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

class ComPort;
class Waiter;

// Why a serial port does not work, found on this machine: the device is
// missing, the user may not open it, another process holds it (ModemManager
// and brltty among them), a stale lock file, a board at another speed or
// another device on the line, or a line on which nothing arrives at all.
// Each finding carries the command that fixes it; the doctor runs none of
// them and writes no system file.

struct DoctorFinding
{
  // One of: missing, permission, relogin, no-access-rule, busy, stale-lock,
  // modemmanager, brltty, open-failed, no-frames, silent.
  QString cause;
  QString detail;         // what was seen, in words
  QString fix;            // the command that fixes it, ready to copy (a sentence where none can)
  bool needsRoot = false; // the fix must be run as root (it starts with sudo)
  // A risk rather than a cause: dropped when a board answers after all.
  bool onlyWithoutAnswer = false;
};

struct DoctorReport
{
  QString port;   // as asked
  QString device; // where it leads; empty when it leads nowhere
  qint32 baud = 0;
  bool listened = false; // the port was open and listened to
  int listenMs = 0;
  qint64 bytes = 0; // received while listening
  int frames = 0;   // packets with a good check
  int badFrames = 0;
  qint32 answeringBaud = 0; // another speed at which a board answered
  QStringList adapters;     // the serial adapters present, and their /dev/serial/by-id links
  QList<DoctorFinding> findings;

  // A board answered and nothing is wrong.
  bool works() const { return frames > 0 && findings.isEmpty(); }
  QString toText() const;
  QJsonObject toJsonObject() const;
  QByteArray toJson() const;
};

struct DoctorOptions
{
  qint32 baud = 57600;
  int listenMs = 3000;
  // The udev rule that comes with the program, when it is found on disk.
  QString udevRule;
  // The settings file holding the program's port speed (for the fix of a
  // speed that differs from the board's).
  QString settingsFile;
};

// Everything the machine says about the port without opening it: the
// device, its owner and mode against the user's groups, processes holding
// it, lock files, ModemManager and brltty.
DoctorReport ExamineMachine(const QString& port, const DoctorOptions& options);

// ExamineMachine, then listens for a few seconds, asking the boards for
// their version: counts bytes and good frames. An open port (the program's
// own, already in use) is listened to as it is; otherwise the port is opened
// for the time of the listening in a port object of its own, and when
// bytes come but no frame, the other usual speeds are tried. Waits go
// through the waiter, so a window stays responsive.
DoctorReport DiagnosePort(const QString& port, ComPort* openPort, Waiter& waiter,
                          const DoctorOptions& options);

// "120 ms", "3.0 s".
QString DoctorDuration(int ms);

// The report's first lines as the connection doctor's window shows them:
// that the line works, that nothing explains it, or how many causes were
// found; then what listening on the port saw.
QString DoctorSummary(const DoctorReport& report, const QString& port);

// Where the udev rule that comes with the program is, looked for beside the
// program (installed, or in the build tree); empty when it is not found.
QString FindShippedUdevRule(const QString& programDir);

// The options of this program: its stored port speed and settings file, the
// udev rule beside it.
DoctorOptions ProgramDoctorOptions();
