#pragma once
#include <QString>
#include <cstdint>

class ComLink;

// The in-memory flash image, indexed by flash address. It is zero at start
// and never cleared: reading a file overwrites only the bytes the file names.
struct FirmwareImage
{
  static constexpr uint32_t kSize = 0x40000; // 256 KiB, the largest controller
  uint8_t FlashImage[kSize] = {};
  uint32_t ProgramSize = 0;
};

// Reads an Intel HEX file, or a packed image when the name contains ".vlx" or
// ".VLX", into image. Progress and errors go to the terminal through link.
// Returns false when reading stopped at an error: a file that cannot be
// opened, a line that is no record (wrong first character, a character that
// is no hex digit, too short for its byte count), a checksum error, or data
// beyond the image. The image then holds the good records before the bad
// line and ProgramSize covers them. Intel HEX data records (type 0), end
// records (1, reading goes on after it) and extended segment addresses (2)
// are used; other types are reported and ignored.
bool ReadFirmwareFile(const QString& path, FirmwareImage& image, ComLink& link);

// One step of CRC-16/CCITT-FALSE (polynomial 0x1021, MSB first); start 0xFFFF.
uint16_t Crc16Update(uint8_t byte, uint16_t crc);
