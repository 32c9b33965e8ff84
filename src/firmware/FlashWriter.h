#pragma once
#include <QByteArray>
#include <cstdint>
#include <functional>

class BootConnection;
class BootTerminal;
struct FirmwareImage;

// Where a firmware update is, for its progress display.
enum class FlashPhase { Idle, Connecting, Erasing, Writing, Verifying, Finished, Failed };

// Erasing, writing and reading back the flash over an open bootloader
// connection.
//
// Wire protocol of this part (host -> board, board's answer):
//   'X' s2 s1 s0          STR91x: size to erase, 24 bits (0x0D)
//   'e'                   erase (0x0D)
//   'A' 0x00 0x00         address 0 (0x0D)
//   'B' hi lo 'F' data    write one block; STR91x adds CRC-16 high, low; 0x0D,
//                         or '"' when the CRC was wrong
//   'C', then L hi, L lo, L bytes per chunk   packed image (0x0D per chunk)
//   'g' hi lo 'F'         read one block back (the block's bytes)
class FlashWriter
{
public:
  using Progress = std::function<void(FlashPhase phase, int percent)>;

  FlashWriter(BootConnection& connection, BootTerminal& terminal, FirmwareImage& image, Progress progress);

  bool EraseFlash();
  bool ProgramFlash(uint32_t size);
  bool SendPackedImage(uint32_t size);
  bool VerifyFlash(uint32_t size);
  bool CompareBlock(const uint8_t* expected, int count);

  // A stop request (BootConnection::requestStop) ends writing and reading
  // back at the next block boundary: a block that went out is always
  // acknowledged first. The step then fails with stoppedOnRequest() true.
  bool stoppedOnRequest() const { return m_stoppedOnRequest; }
  // How far the last ProgramFlash got: blocks acknowledged and the blocks
  // of the image (for a packed image: bytes of it acknowledged, and its size).
  uint32_t unitsDone() const { return m_unitsDone; }
  uint32_t units() const { return m_units; }

private:
  bool stopHere();
  // One block of the image from offset, padded with 0xFF past the buffer's end.
  QByteArray imageBlock(uint32_t offset) const;
  bool writeBlock(uint32_t offset);
  bool readBackBlock(uint32_t offset);
  bool setAddressZero();
  // The length of the packed chunk at pos, its two length bytes included; 0
  // when it runs past the image (the file is damaged).
  uint32_t chunkLength(uint32_t pos, uint32_t end) const;
  void showPercent(FlashPhase phase, uint32_t done, uint32_t all);

  BootConnection& m_conn;
  BootTerminal& m_terminal;
  FirmwareImage& m_image;
  Progress m_progress;
  bool m_stoppedOnRequest = false;
  uint32_t m_unitsDone = 0;
  uint32_t m_units = 0;
};
