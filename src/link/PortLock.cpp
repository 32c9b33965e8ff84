#include "link/PortLock.h"

#include <QFile>

bool SerialDeviceLocked(const QString& device)
{
  QString base = device;
  base.remove(0, base.startsWith("/dev/") ? 5 : 0);
  base.replace('/', '_');
  for (const char* dir : {"/var/lock", "/run/lock", "/tmp"})
    if (QFile::exists(QString("%1/LCK..%2").arg(dir, base)))
      return true;
  return false;
}
