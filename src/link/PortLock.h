#pragma once
#include <QString>

// True when a lock file for the serial device exists, as the serial port
// library writes it on open (LCK..ttyUSB0, LCK..pts_7). A process that has
// just closed a pty may not have removed its lock yet; whoever hands out
// ptys passes over a name that is still locked.
bool SerialDeviceLocked(const QString& device);
