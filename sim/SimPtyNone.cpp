#include "sim/SimPty.h"

// A system without pseudo-terminals: the simulator has no device to offer.
namespace simpty {

bool Open(int* master, int* slave, QString*, QString* error, const QString&)
{
  *master = *slave = -1;
  *error = QStringLiteral("this system has no pseudo-terminals for the simulator");
  return false;
}

void Close(int) {}

QByteArray ReadAll(int)
{
  return {};
}

qint64 Write(int, const char*, qint64)
{
  return 0;
}

int BaudRate(int)
{
  return 0;
}

} // namespace simpty
