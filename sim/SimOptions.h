#pragma once
#include <QString>
#include <QStringList>
#include <cstdint>

// What the simulated board set looks like and which faults it shows. The same
// options are taken by the vl-sim program, by `vl-tool --simulate` (from the
// environment variable VL_SIM_OPTIONS) and by tests, which fill the struct.
struct SimOptions
{
  enum class Topology {
    Full,                 // navigation board attached, flight controller and compass behind it
    FlightControllerOnly, // only the flight controller on the port
  };

  quint32 seed = 1;
  Topology topology = Topology::Full;

  // Holds every answer until its request and its own bytes would have
  // crossed a real line at the current baud rate (10 bits per byte).
  bool wireTiming = false;
  int baudRate = 57600;
  // Bytes reach the boards only while the program's port runs at the boards'
  // speed; at another speed both sides see garbage, as on a real line.
  bool anyBaud = false;

  // Faults.
  bool silent = false;          // answer nothing at all
  double dropFraction = 0.0;    // share of outgoing frames not sent
  double corruptFraction = 0.0; // share of outgoing frames with one payload character changed
  bool corruptCheck = false;    // every outgoing frame with wrong check characters
  int parameterRevision = 75;   // revision byte of the parameter sets the flight controller sends
  bool parameterSilent = false; // the flight controller ignores 'q', 's', 'n' and 'm'
  int mixerRevision = 1;        // revision byte of the mixer table it sends
  int parameterStoreFault = -1; // offset of a written set that the flight controller stores inverted
  // After its flash was written, the flight controller starts with its
  // default banks (a firmware that does not keep the old ones) ...
  bool flashResetsParams = false;
  // ... and sends its sets with this revision byte from then on (a new
  // layout); -1 keeps the revision.
  int flashSetsRevision = -1;

  // Bootloader per board: controller names as in SimControllerFromName
  // ("mega644", "str91x", "mega168", "mega8", "mega32").
  QString controller[4] = {{}, "mega644", "str91x", "mega168"};
  int blockSize = 256;
  int crcErrorOnBlock = -1;   // the bootloader reports a CRC error for this block (0 = first)
  int refusePackedChunk = -1; // packed chunk the bootloader refuses ...
  int refusePackedTimes = 0;  // ... this many times
  int ackDelayMs = 0;         // late acknowledge of each written block
  bool flashTiming = false;   // block writes take as long as the chips need to program them

  // GPS receiver: replay this UBX capture instead of synthesizing messages.
  QString gpsCapture;

  // Parses command-line style options (see usage()). Unknown options and bad
  // values are an error; the reason goes to error.
  static bool parse(const QStringList& args, SimOptions& out, QString* error);
  static QString usage();
};
