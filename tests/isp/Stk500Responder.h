#pragma once
#include <QByteArray>
#include <QObject>
#include <QVector>
#include <array>
#include <cstdint>
#include <map>

class QSocketNotifier;

// A target as avrdude's "arduino" programmer sees it: an STK500 version 1
// speaker on the master side of a pty, in this process, answering from the
// event loop. It keeps flash, EEPROM, fuses and lock bits of one AVR so a
// test can check what avrdude wrote. Every command is a command byte, its
// operands and CRC_EOP (0x20); every answer starts with INSYNC (0x14) and ends
// with OK (0x10).
class Stk500Responder : public QObject
{
  Q_OBJECT
public:
  struct Chip
  {
    std::array<uint8_t, 3> signature;
    int flashSize;
    int eepromSize;
  };
  static Chip Mega168() { return {{0x1E, 0x94, 0x06}, 16 * 1024, 512}; }
  static Chip Mega644() { return {{0x1E, 0x96, 0x09}, 64 * 1024, 2048}; }

  // masterFd must be non-blocking; it stays owned by the caller.
  Stk500Responder(int masterFd, Chip chip, QObject* parent = nullptr);
  ~Stk500Responder() override;

  // While stalling, everything is read and nothing answered: a target that
  // does not react, so the programmer keeps retrying.
  bool stall = false;

  QByteArray flash;
  QByteArray eeprom;
  uint8_t lfuse = 0x62, hfuse = 0xDF, efuse = 0xF9, lock = 0xFF;
  // Fuse writes in the order they arrived: ISP instruction byte 2 (0xA0
  // low, 0xA8 high, 0xA4 extended, 0xE0 lock) and the value.
  QVector<std::pair<uint8_t, uint8_t>> fuseWrites;
  QVector<uint8_t> commands; // every command byte seen
  int pagesWritten = 0;
  int chipErases = 0;
  bool inProgMode = false;
  qint64 bytesReceived = 0;

Q_SIGNALS:
  void bytesArrived();
  void commandHandled(uint8_t command);

private:
  void onReadable();
  // Handles one complete command at the front of m_in; false when more
  // bytes are needed first.
  bool handleOne();
  void answer(const QByteArray& payload);
  uint8_t universal(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
  uint8_t parameter(uint8_t p) const;

  int m_fd;
  Chip m_chip;
  QSocketNotifier* m_notifier;
  QByteArray m_in;
  uint32_t m_address = 0; // in words for flash, bytes for EEPROM, as the programmer loads it
};
