#pragma once
#include <QByteArray>
#include <QString>

// The device side of the simulator: a pseudo-terminal whose slave the
// program opens as its serial port while the simulator reads and writes the
// master. Built from SimPty.cpp where the system has pseudo-terminals, from
// SimPtyNone.cpp elsewhere (there the simulator cannot start and says why).
namespace simpty {

// Opens a pair, raw at 57600 baud, the master non-blocking. A pty whose
// name another process still holds a serial-port lock for is passed over.
// A pty named avoid (the one just given up) is passed over too, so a
// device plugged back comes back under a new path.
bool Open(int* master, int* slave, QString* path, QString* error, const QString& avoid = {});
void Close(int fd);
// Everything the program wrote that is waiting on the master.
QByteArray ReadAll(int master);
// Writes as much as the pty takes; returns the bytes written (0 when full).
qint64 Write(int master, const char* data, qint64 size);
// The speed the program set on its side, 0 when unknown.
int BaudRate(int slave);

} // namespace simpty
