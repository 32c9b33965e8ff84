#pragma once
#include "common/Pty.h"

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <functional>

// A board's bootloader for the tests: answers on the master side of a pty,
// byte by byte, the way the boards do. Only what the tests need to break is
// configurable; everything else answers correctly.
class BootResponder : public QObject
{
  Q_OBJECT
public:
  struct Options
  {
    uint8_t deviceCode = 't';
    int blockSize = 256;
    char versionMajor = '1', versionMinor = '2';
    bool answerHandshake = true;
    bool reportBlockSize = true;
    bool secondIdByteZero = true;
    int crcErrorOnBlock = -1;   // this write block (counted from 0) is answered '"'
    int refusePackedChunk = -1; // this chunk is refused refusePackedTimes times
    int refusePackedTimes = 0;
    int corruptFlashAt = -1;   // the byte written at this address is stored inverted
    int closeAfterBlocks = -1; // the far end goes away after this many blocks
    bool answerAfterBaudSwitch = true;
    int partialHandshakes = 0; // the first pairs are answered with a lone 'V'
    bool oneByteId =
        false; // 't' is answered with the code alone  // false: silent after 'H', as a board that missed it
  };

  BootResponder(Pty& pty, Options o);
  ~BootResponder() override;

  QByteArray flash; // 256 KiB, 0xFF after an erase
  QByteArray eeprom;
  QByteArray received; // every byte the host sent
  int handshakePairs = 0;
  int blocksWritten = 0;
  int readBacks = 0;
  int packedChunks = 0;
  int eraseCount = 0;
  uint32_t eraseSize = 0;
  bool exited = false;
  bool baudSwitched = false;
  Options opt;

private:
  void onReadable();
  void feed(uint8_t b);
  void answer(const QByteArray& a);

  Pty& m_pty;
  QSocketNotifier* m_notifier;
  QByteArray m_cmd; // the command being collected
  bool m_session = false;
  bool m_packed = false;
  uint32_t m_address = 0;
};
