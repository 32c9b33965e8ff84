/*
 * Takes the system's list of serial ports once and writes it either as tab-separated lines or as
 * one JSON object. Both forms treat a missing detail alike: "n/a" in a line, null in the JSON.
 */
#include "app/HeadlessPorts.h"

#include "app/CliOutput.h"

#include <QCoreApplication>
#include <QJsonArray>

namespace {
// Pads with zeros to four lower-case digits, so 0x403 becomes "0403".
QString hex4(quint16 v)
{
  return QString("%1").arg(v, 4, 16, QChar('0'));
}
// The ids count as unknown only when both are 0; a single 0 is still printed, as "0000".
bool known(const PortEntry& e)
{
  return e.vendor != 0 || e.product != 0;
}
} // namespace

QString PortListLine(const PortEntry& e)
{
  const QString na = "n/a";
  return QStringList{e.name, e.description.isEmpty() ? na : e.description,
                     known(e) ? hex4(e.vendor) + ':' + hex4(e.product) : na,
                     e.serial.isEmpty() ? na : e.serial}
      .join('\t');
}

QJsonObject PortListJson(const QList<PortEntry>& entries)
{
  QJsonArray ports;
  for (const PortEntry& e : entries) {
    QJsonObject o;
    o.insert("name", e.name);
    // A default QJsonValue is null, which keeps the key in the object.
    o.insert("description", e.description.isEmpty() ? QJsonValue() : QJsonValue(e.description));
    o.insert("vid", known(e) ? QJsonValue(hex4(e.vendor)) : QJsonValue());
    o.insert("pid", known(e) ? QJsonValue(hex4(e.product)) : QJsonValue());
    o.insert("serial", e.serial.isEmpty() ? QJsonValue() : QJsonValue(e.serial));
    ports.append(o);
  }
  return QJsonObject{{"ports", ports}};
}

int RunListPorts(int argc, char* argv[], const CommandLine& cl)
{
  QCoreApplication app(argc, argv);
  CliOutput out(cl);
  const QList<PortEntry> entries = SystemPortEntries();
  if (cl.json) {
    out.json(PortListJson(entries));
    return exitcode::kOk;
  }
  if (entries.isEmpty())
    out.info("No serial ports found.");
  for (const PortEntry& e : entries)
    out.result(PortListLine(e));
  return exitcode::kOk;
}
