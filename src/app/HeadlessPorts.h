#pragma once
#include "app/CommandLine.h"
#include "link/PortInfo.h"

#include <QJsonObject>
#include <QList>

// vl-tool --list-ports: the serial ports the system knows, one a line:
// name, adapter description, vendor:product and serial number, separated
// by tabs, "n/a" where the system does not know (as pyserial's list_ports
// says). With --json one object {"ports": [...]}.
int RunListPorts(int argc, char* argv[], const CommandLine& cl);

// The line and the JSON of one port.
QString PortListLine(const PortEntry& entry);
QJsonObject PortListJson(const QList<PortEntry>& entries);
