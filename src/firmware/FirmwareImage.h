#pragma once
#include "core/TermColour.h"

#include <QList>
#include <QString>
#include <cstdint>

// The in-memory flash image, indexed by flash address. Each read starts from
// a cleared image (0x00) and fills in the bytes the file names.
struct FirmwareImage
{
  static constexpr uint32_t kSize = 0x40000; // 256 KiB, the largest controller
  uint8_t FlashImage[kSize] = {};
  uint32_t ProgramSize = 0;
};

// What a read has to say, for the terminal, in order.
struct FirmwareReadLine
{
  QString text;
  TermColour colour;
};
struct FirmwareRead
{
  bool ok = false;
  QList<FirmwareReadLine> lines;
  // A HEX file read whole: the caller confirms it with "OK" (yellow) while
  // the port is open and writes are enabled.
  bool confirm = false;
};

// Reads an Intel HEX file, or a packed image when the name contains ".vlx" or
// ".VLX", into image, and returns what to show in the terminal. Only regular
// files are read. The image is cleared to 0x00 first; lines that hold only
// blanks are skipped. ok is false when reading stopped at an error: a file that
// cannot be opened, a line that is no record (wrong first character, a
// character that is no hex digit, too short for its byte count, longer than
// any record), a checksum error, data beyond the image, or a HEX file that
// ends without its end record. The image then holds the good records before
// the bad line and ProgramSize covers them. Intel HEX data records (type 0),
// end records (1, reading goes on after it), extended segment (2) and
// extended linear addresses (4) are used; other types are reported and
// ignored.
FirmwareRead ReadFirmwareFile(const QString& path, FirmwareImage& image);

// One step of CRC-16/CCITT-FALSE (polynomial 0x1021, MSB first); start 0xFFFF.
uint16_t Crc16Update(uint8_t byte, uint16_t crc);
