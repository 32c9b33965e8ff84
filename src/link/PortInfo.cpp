#include "link/PortInfo.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <algorithm>
#include <future>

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
// The USB interface a tty device hangs off, from sysfs: the path up to the
// last component that names an interface ("1-2:1.0"); empty when the device
// is not on USB.
QString UsbPortOf(const QString& systemLocation)
{
#ifdef Q_OS_LINUX
  const QString device = DeviceOf(systemLocation);
  if (device.isEmpty())
    return {};
  const QString sys =
      QFileInfo("/sys/class/tty/" + QFileInfo(device).fileName() + "/device").canonicalFilePath();
  if (sys.isEmpty())
    return {};
  static const QRegularExpression kInterface(QStringLiteral("^\\d+-[\\d.]+:\\d+\\.\\d+$"));
  const QStringList parts = sys.split('/');
  for (qsizetype i = parts.size() - 1; i >= 0; --i)
    if (kInterface.match(parts[i]).hasMatch())
      return parts.mid(0, i + 1).join('/');
  return {};
#else
  Q_UNUSED(systemLocation);
  return {};
#endif
}

QList<PortEntry> ListSystemPorts()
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
    e.usbPort = UsbPortOf(info.systemLocation());
    out.append(e);
  }
  std::sort(out.begin(), out.end(), [](const PortEntry& a, const PortEntry& b) { return a.name < b.name; });
  return out;
}

// An early listing older than this is read again when it is asked for.
constexpr int kEarlyListingMs = 1000;

// The last listing and when it was taken; the one started early, if any.
struct LastListing
{
  QList<PortEntry> entries;
  QElapsedTimer taken;
  int count = 0;
  std::future<QList<PortEntry>> early;
  QElapsedTimer earlyStarted;
};
LastListing& Last()
{
  static LastListing last;
  return last;
}

} // namespace

QString UsbPortLabel(const QString& usbPort)
{
  const QString last = usbPort.section('/', -1);
  const qsizetype colon = last.indexOf(':');
  if (colon < 0)
    return last;
  // The first interface is the adapter's only one nearly always: the port
  // alone says it; another interface keeps its number.
  return last.endsWith(".0") ? last.left(colon) : last;
}

QList<PortEntry> SystemPortEntries()
{
  LastListing& last = Last();
  QList<PortEntry> out;
  // A listing started early serves only while it is fresh.
  if (last.early.valid() && !last.earlyStarted.hasExpired(kEarlyListingMs))
    out = last.early.get();
  else {
    if (last.early.valid())
      last.early.wait();
    last.early = {};
    out = ListSystemPorts();
  }
  last.entries = out;
  last.taken.start();
  ++last.count;
  return out;
}

void StartSystemPortListing()
{
  LastListing& last = Last();
  if (last.early.valid())
    return;
  last.earlyStarted.start();
  last.early = std::async(std::launch::async, ListSystemPorts);
}

QList<PortEntry> RecentSystemPortEntries(int maxAgeMs)
{
  const LastListing& last = Last();
  if (last.taken.isValid() && !last.taken.hasExpired(maxAgeMs))
    return last.entries;
  return SystemPortEntries();
}

bool SystemPortListingPending()
{
  return Last().early.valid();
}

int SystemPortListings()
{
  return Last().count;
}

bool IsSystemPortSource(const PortSource& source)
{
  using Lister = QList<PortEntry> (*)();
  const Lister* f = source.target<Lister>();
  return f && *f == &SystemPortEntries;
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
    id.usbPort = e.usbPort;
    break;
  }
  if (id.byId())
    id.follow = Follow::BySerial;
#ifdef Q_OS_WIN
  // Windows gives an adapter without a serial number its COM name by the
  // USB port it sits on: the name stands for the port.
  else
    id.follow = Follow::ByLink;
#else
  else if (QFileInfo(portName).isSymLink())
    id.follow = Follow::ByLink;
  else if (!id.usbPort.isEmpty() && (id.vendor || id.product))
    id.follow = Follow::ByUsbPort;
#endif
  return id;
}

QString PortIdentity::deviceOf(const QString& name)
{
  return DeviceOf(name);
}
