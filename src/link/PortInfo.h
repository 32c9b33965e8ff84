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
};
using PortSource = std::function<QList<PortEntry>()>;

// The ports QSerialPortInfo lists, named as the port list names them.
QList<PortEntry> SystemPortEntries();
// "/dev/ttyUSB0 — FT232R USB UART (A50285BI)"; the bare name when the system
// knows neither description nor serial number.
QString PortEntryLabel(const PortEntry& entry);
// The port name in such a label (or in a typed name: it is returned trimmed).
QString PortNameFromLabel(const QString& label);

// Who an adapter is. An adapter with a serial number is known by vendor,
// product and serial number wherever it shows up; without one (a pty, an
// adapter whose chip has no serial number) two of a kind cannot be told
// apart, so it is known by the path it was opened by.
struct PortIdentity
{
  QString path;   // the name the port was opened by (may be a symlink)
  QString device; // what that path led to then
  quint16 vendor = 0;
  quint16 product = 0;
  QString serial;
  QString description;

  bool byId() const { return !serial.isEmpty() && (vendor || product); }
  bool matches(const PortEntry& entry) const
  {
    return byId() && entry.vendor == vendor && entry.product == product && entry.serial == serial;
  }
  // How a user recognises it: "FT232R USB UART (A50285BI)", else the path.
  QString label() const;

  // The identity of the port opened by portName among the listed ports.
  static PortIdentity of(const QString& portName, const QList<PortEntry>& listed);
  // Where a path leads now; empty when it leads nowhere.
  static QString deviceOf(const QString& name);
};
