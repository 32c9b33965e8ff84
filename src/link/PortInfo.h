#pragma once
#include <QList>
#include <QString>
#include <functional>

// One serial port as the system lists it. vendor and product are 0 when the
// system does not know them (a pty, a built-in UART).
struct PortEntry
{
  QString name; // what the port is opened by: /dev/ttyUSB0, COM3
  quint16 vendor = 0;
  quint16 product = 0;
  QString serial;
  QString description;
  // Where a USB adapter is plugged in: the sysfs path of its USB interface
  // (/sys/devices/…/usb1/1-2/1-2:1.0). Empty for anything not on USB.
  QString usbPort;
};
using PortSource = std::function<QList<PortEntry>()>;

// The ports QSerialPortInfo lists, named as the port list names them.
QList<PortEntry> SystemPortEntries();
// The ports as SystemPortEntries listed them at most maxAgeMs ago, or as it
// lists them now. A listing asks udev about every tty the kernel has (some 70
// on a desktop, 10 to 15 ms), and a port that opens is looked up in the list
// a moment after the list was read: the start, the LED and the replug watch
// all read the list and then open a port of it.
QList<PortEntry> RecentSystemPortEntries(int maxAgeMs);
// Starts a listing on a thread of its own, for the next SystemPortEntries to
// take (waiting for it if it is not done; read again if it is more than a
// second old): the start reads the list while it connects to the display.
void StartSystemPortListing();
// A listing started so is waiting to be taken.
bool SystemPortListingPending();
// How many times the system was asked for its ports in this process.
int SystemPortListings();
// A source that is SystemPortEntries itself (not a test's list).
bool IsSystemPortSource(const PortSource& source);
// "/dev/ttyUSB0 — FT232R USB UART (A50285BI)"; the bare name when the system
// knows neither description nor serial number.
QString PortEntryLabel(const PortEntry& entry);
// The port name in such a label (or in a typed name: it is returned trimmed).
QString PortNameFromLabel(const QString& label);

// The USB port of a sysfs interface path as a user reads it: "1-2" for
// /sys/devices/…/usb1/1-2/1-2:1.0, "3-1.4:1.1" for the second interface of
// a two-port adapter. Empty for an empty path.
QString UsbPortLabel(const QString& usbPort);

// Who an adapter is, and so how it may be found again after it was lost.
// An adapter with a serial number is known by vendor, product and serial
// number wherever it shows up. Without one (a pty, a chip without a serial
// number such as the CH340) two of a kind cannot be told apart, and names
// such as /dev/pts/7 or /dev/ttyUSB0 are given to the next device that
// comes: such a device is found again only through a stable name the user
// chose (a link such as /dev/serial/by-id/…), or, for a USB adapter, on the
// same USB port. A bare name without either is not followed at all.
struct PortIdentity
{
  enum class Follow {
    BySerial,  // vendor, product and serial number, under any name
    ByLink,    // the link the user opened it by, wherever it leads
    ByUsbPort, // an adapter of the same kind on the same USB port
    Never,     // nothing to tell it from another device under its name
  };

  QString path;   // the name the port was opened by (may be a symlink)
  QString device; // what that path led to then
  quint16 vendor = 0;
  quint16 product = 0;
  QString serial;
  QString description;
  QString usbPort;
  Follow follow = Follow::Never;

  bool byId() const { return !serial.isEmpty() && (vendor || product); }
  bool matches(const PortEntry& entry) const
  {
    return byId() && entry.vendor == vendor && entry.product == product && entry.serial == serial;
  }
  // How a user recognises it: "FT232R USB UART (A50285BI)", else the path.
  QString label() const;
  // An entry of the same kind on the same USB port.
  bool onSameUsbPort(const PortEntry& entry) const
  {
    return !usbPort.isEmpty() && entry.usbPort == usbPort && entry.vendor == vendor &&
           entry.product == product;
  }

  // The identity of the port opened by portName among the listed ports.
  static PortIdentity of(const QString& portName, const QList<PortEntry>& listed);
  // Where a path leads now; empty when it leads nowhere.
  static QString deviceOf(const QString& name);
};
