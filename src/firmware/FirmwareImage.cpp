#include "firmware/FirmwareImage.h"

#include "link/ComLink.h"

// The reader is filled in with the image reader; until then every read fails.
bool ReadFirmwareFile(const QString& path, FirmwareImage& image, ComLink& link)
{
  image.ProgramSize = 0;
  link.WriteTerminal("\n\rCannot read " + path + "\n\r", term::kLightRed);
  return false;
}

uint16_t Crc16Update(uint8_t byte, uint16_t crc)
{
  crc ^= uint16_t(byte) << 8;
  for (int i = 0; i < 8; ++i)
    crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
  return crc;
}
