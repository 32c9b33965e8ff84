#include "link/PortInfo.h"

#include <QFileInfo>
#include <QSerialPortInfo>
#include <algorithm>

namespace {
// Between the port name and what the system says about the adapter.
const QString kSeparator = QStringLiteral(" — ");

// Where a path leads now (a symlink such as /dev/serial/by-id/… to its
// device); empty when it leads nowhere. Windows names are not paths.
QString DeviceOf(const QString& name)
{
#ifdef Q_OS_WIN
  return name;
#else
  return QFileInfo(name).canonicalFilePath();
#endif
}
} // namespace

QList<PortEntry> SystemPortEntries()
{
  QList<PortEntry> out;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    PortEntry e;
#ifdef Q_OS_WIN
    e.name = info.portName();
#else
    e.name = info.systemLocation();
#endif
    if (info.hasVendorIdentifier())
      e.vendor = info.vendorIdentifier();
    if (info.hasProductIdentifier())
      e.product = info.productIdentifier();
    e.serial = info.serialNumber().trimmed();
    e.description = info.description().trimmed();
    out.append(e);
  }
  std::sort(out.begin(), out.end(), [](const PortEntry& a, const PortEntry& b) { return a.name < b.name; });
  return out;
}

QString PortEntryLabel(const PortEntry& entry)
{
  QString about = entry.description;
  if (!entry.serial.isEmpty())
    about += (about.isEmpty() ? "(" : " (") + entry.serial + ")";
  return about.isEmpty() ? entry.name : entry.name + kSeparator + about;
}

QString PortNameFromLabel(const QString& label)
{
  const qsizetype at = label.indexOf(kSeparator);
  return (at >= 0 ? label.left(at) : label).trimmed();
}

QString PortIdentity::label() const
{
  if (!byId())
    return path;
  return description.isEmpty() ? QString("(%1)").arg(serial) : QString("%1 (%2)").arg(description, serial);
}

PortIdentity PortIdentity::of(const QString& portName, const QList<PortEntry>& listed)
{
  PortIdentity id;
  id.path = portName;
  id.device = DeviceOf(portName);
  for (const PortEntry& e : listed) {
    if (e.name != portName && (id.device.isEmpty() || DeviceOf(e.name) != id.device))
      continue;
    id.vendor = e.vendor;
    id.product = e.product;
    id.serial = e.serial;
    id.description = e.description;
    break;
  }
  return id;
}

QString PortIdentity::deviceOf(const QString& name)
{
  return DeviceOf(name);
}
