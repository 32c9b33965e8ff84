/*
 * Turns a byte array into Intel HEX text. The record lambda formats and writes one line with its
 * checksum; the loop calls it for each 16-byte slice, and an end record closes the file.
 */
#pragma once
#include <QByteArray>
#include <QFile>
#include <QString>

// Writes bytes as an Intel HEX file the way compilers do: 16 data bytes per
// record, an extended segment address record (type 02) at every 64 KiB.
inline bool WriteHexFile(const QString& path, const QByteArray& data)
{
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
    return false;
  const auto record = [&](int type, uint16_t address, const QByteArray& bytes) {
    // The sum wraps at 8 bits and its negation ends the line, so a record's bytes add up to 0. The
    // end record sums to 1 and closes with FF: ":00000001FF".
    uint8_t sum = uint8_t(bytes.size()) + uint8_t(address >> 8) + uint8_t(address) + uint8_t(type);
    QByteArray line = ":" + QByteArray::number(bytes.size(), 16).rightJustified(2, '0') +
                      QByteArray::number(address, 16).rightJustified(4, '0') +
                      QByteArray::number(type, 16).rightJustified(2, '0');
    for (char b : bytes) {
      sum += uint8_t(b);
      line += QByteArray::number(uint8_t(b), 16).rightJustified(2, '0');
    }
    line += QByteArray::number(uint8_t(-sum), 16).rightJustified(2, '0');
    f.write(line.toUpper() + "\r\n");
  };
  for (int at = 0; at < data.size(); at += 16) {
    if (at % 0x10000 == 0 && at > 0) {
      // Segments count in 16-byte units: at 0x10000 this is 0x1000, and the data addresses start
      // again from 0.
      const uint16_t segment = uint16_t(at >> 4);
      record(2, 0, QByteArray(1, char(segment >> 8)) + char(segment & 0xFF));
    }
    record(0, uint16_t(at), data.mid(at, 16));
  }
  record(1, 0, {});
  return true;
}
