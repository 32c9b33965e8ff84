#pragma once
#include <QByteArray>
#include <QList>
#include <QtGlobal>
#include <cstdint>

// The board side of the serial bootloader, as a pure byte machine: bytes from
// the host go in through feed(), the answers come back from it. It has no
// port, no timer and no clock of its own; the caller passes the time in
// milliseconds (any monotonic clock) with every call.
//
// Life of one board:
//   reset(now)       the board restarts; for handshakeWindowMs the bootloader
//                    listens for ESC (0x1B) followed by 0xAA and answers "VLBL".
//                    Without a handshake the window closes, the application
//                    runs and feed() ignores everything until the next reset.
//   session          after the handshake the machine speaks the command
//                    protocol below until 'E'; then exited() is true and the
//                    application runs again.
//
// Commands of a session (the host's bytes, the answer):
//   ESC 0xAA                 "VLBL" (a repeated handshake is answered again;
//                            a lone ESC is ignored)
//                            (faults: answersHandshake false leaves it
//                            unanswered, partialHandshakes answers the first
//                            pairs with a lone 'V')
//   't'                      device code, 0x00 (or options.identAnswer)
//   'T' code                 0x0D when the code is this board's (the first byte
//                            of the 't' answer), else '?'
//   'V'                      versionMajor, versionMinor
//   'H'                      STR91x: nothing; the machine now runs at 115200 baud
//                            (takeBaudSwitch() reports it once, baudRate() says so;
//                            a pump that models the line drops bytes while the
//                            host's speed differs); the AVR boards answer '?'
//   'b'                      'Y', block size high byte, low byte
//   'A' hi lo                0x0D; sets the address in 2-byte words for the
//                            flash and in bytes for the EEPROM
//   'B' hi lo 'F' data[n]    0x0D; programs n bytes at the address, which then
//     [crc hi, crc lo]       moves on by n. The STR91x expects the CRC-16
//                            (0x1021, start 0xFFFF) of the data after them and
//                            answers '"' on a mismatch, storing nothing. A block
//                            larger than the block size is taken off the wire
//                            and answered '?'.
//   'B' hi lo 'E' data[n]    0x0D; writes the EEPROM (AVR boards only)
//   'g' hi lo 'F' | 'E'      n bytes read from the flash or the EEPROM; the
//                            address moves on by n
//   'e'                      0x0D; erases the flash to 0xFF; on the STR91x only
//                            the 64 KiB sectors that hold the size announced by
//                            'X', when one was
//   'X' b2 b1 b0             0x0D; STR91x: size to erase, most significant first
//   'C'                      0x0D; packed image mode, see below
//   'E'                      0x0D; leaves the bootloader
//   anything else            '?'
//
// Programming behaves like real flash: it can only clear bits (the stored byte
// becomes old AND new), so an image written without an erase shows up on
// read-back. Flash sizes: Mega32 32 KiB, Mega644 64 KiB, Mega8 128 KiB,
// Mega168 and STR91x 256 KiB; all start erased (0xFF).
//
// Packed image mode. After 'C' the host sends chunks, each a 16-bit length L
// (high byte first) and L bytes:
//     address (3 bytes, byte address in the flash, most significant first)
//     data (L - 5 bytes)
//     CRC-16 (2 bytes, high first) over the two length bytes, the address and the data
// A chunk that checks is programmed and answered 0x0D; one that does not is
// answered '"' and changes nothing, so the host can send it again. A chunk
// without data (L = 5) ends the packed image and is answered 0x0D. A length
// below 5 or above block size + 5 is no chunk: the machine leaves packed mode
// and reads that byte as a command (so an 'E' after an image without its end
// chunk still ends the session).
//
// Delayed answers. With ackDelayMs > 0 every acknowledge (0x0D, '"', '?') is
// held back that long; with identTailDelayMs > 0 the "LBL" of the handshake
// answer is. Answers behind a held one keep their order. feed() and
// takeDue() return only what is due at the given time; nextDueMs() says when
// the next held answer falls due (-1 when none is waiting). A pump writes what
// feed() returns, and when nextDueMs() is not -1 it calls takeDue() at that time.
enum class SimController { Mega644, Mega168, Mega8, Str91x, Mega32 };

struct SimBootloaderOptions
{
  int blockSize = 256;
  int crcErrorOnBlock = -1;   // this flash block (0 = the first of the session) is answered '"'
  int refusePackedChunk = -1; // this packed chunk (0 = the first accepted position) is refused ...
  int refusePackedTimes = 0;  // ... this many times, with '"'
  int ackDelayMs = 0;
  // Holds the acknowledge of each written block as long as the chip would
  // need to program it (programMs below). The erase is answered at once.
  bool flashTiming = false;
  int handshakeWindowMs = 4000;
  char versionMajor = '1', versionMinor = '2';
  // Faults of the identification, for the host's error paths:
  QByteArray identAnswer;        // when set, the answer to 't' instead of code, 0x00
  bool reportsBlockSize = true;  // false: 'b' is answered '?'
  bool acceptsBaudSwitch = true; // false: 'H' is answered '?' and the speed stays
  int identTailDelayMs = 0;      // "LBL" follows the 'V' of "VLBL" this much later
  // Faults of a board that does not play along:
  bool answersHandshake = true;  // false: the bootloader never answers the ESC/0xAA pair
  int partialHandshakes = 0;     // the first pairs after a reset get a lone 'V', no "LBL"
  bool missesBaudSwitch = false; // STR91x: after 'H' the board hears nothing until the next reset
  int corruptFlashAt = -1;       // the byte programmed at this address is stored inverted
};

class SimBootloader
{
public:
  explicit SimBootloader(SimController c, SimBootloaderOptions o = {});

  void reset(qint64 nowMs);
  bool active(qint64 nowMs) const;
  bool inSession() const { return m_state != State::Idle && m_state != State::Listening; }
  QByteArray feed(const QByteArray& in, qint64 nowMs);
  QByteArray takeDue(qint64 nowMs);
  qint64 nextDueMs() const;

  bool takeBaudSwitch();
  qint32 baudRate() const { return m_baud; }
  bool exited() const { return m_exited; }

  QByteArray& flash() { return m_flash; }
  const QByteArray& flash() const { return m_flash; }
  QByteArray& eeprom() { return m_eeprom; }
  SimController controller() const { return m_controller; }
  const SimBootloaderOptions& options() const { return m_options; }
  SimBootloaderOptions& options() { return m_options; }

  int blocksWritten() const { return m_blocksWritten; } // flash blocks stored
  int blocksRefused() const { return m_blocksRefused; } // CRC errors and oversized blocks
  int blocksRead() const { return m_blocksRead; }
  int packedChunksWritten() const { return m_chunksWritten; }
  int packedChunksRefused() const { return m_chunksRefused; }
  bool packedImageComplete() const { return m_packedComplete; }
  int erases() const { return m_erases; }
  uint32_t eraseSize() const { return m_eraseSize; } // last 'X' size, 0 when none
  // Every command letter of the session in the order received, arguments and
  // data left out; a handshake shows as 0x1B, a packed chunk as 'c'.
  const QByteArray& commands() const { return m_commands; }

  static uint8_t deviceCode(SimController c);
  static int flashSize(SimController c);
  static int eepromSize(SimController c);
  // How long the chip needs to program bytes into its flash, of the order
  // its data sheet gives: an AVR writes a whole page at a time (4.5 ms a
  // page of 256 bytes on the Mega644, 128 on the Mega168 and Mega32, 64 on
  // the Mega8); the STR91x programs 32-bit words, about 20 us each.
  static double programMs(SimController c, int bytes);
  static uint16_t crc16(const uint8_t* data, int n, uint16_t crc = 0xFFFF);

  // A packed image of data placed at address: chunks of at most chunkData
  // bytes each (no more than the block size, or the board refuses them), then
  // the end chunk: the bytes the host sends after 'C', as described above.
  static QByteArray packImage(const QByteArray& data, uint32_t address = 0, int chunkData = 256);
  // Those bytes as the text of a ".vlx" file: hex digit pairs, 32 to a line.
  static QByteArray packedFileText(const QByteArray& packed);
  static constexpr int kStr91xSector = 0x10000;

private:
  enum class State { Idle, Listening, Command, Args, Data, PackedLength, PackedBody };

  void handleByte(uint8_t b, qint64 now);
  void startCommand(uint8_t c, qint64 now);
  void listen(uint8_t b, qint64 now);       // the handshake window
  void packedLength(uint8_t b, qint64 now); // a packed chunk's length, high byte first
  void switchBaud(bool str, qint64 now);
  void erase(bool str, qint64 now);
  void finishArgs(qint64 now);
  void finishData(qint64 now);
  void finishChunk(qint64 now);
  void program(uint32_t address, const char* data, int n);
  void answer(const QByteArray& bytes, qint64 now);
  void ack(char c, qint64 now);
  void ackAfterFlash(double flashMs, qint64 now);
  void answerAt(const QByteArray& bytes, qint64 due);
  void answerHandshake(qint64 now);
  uint8_t identCode() const;

  SimController m_controller;
  SimBootloaderOptions m_options;
  QByteArray m_flash;
  QByteArray m_eeprom;

  State m_state = State::Idle;
  qint64 m_windowEnd = 0;
  bool m_escSeen = false;
  bool m_exited = false;
  bool m_baudSwitch = false;
  qint32 m_baud = 57600;

  uint8_t m_cmd = 0;
  QByteArray m_args;
  int m_argsNeeded = 0;
  QByteArray m_data;
  int m_dataNeeded = 0;
  uint32_t m_address = 0; // in bytes

  int m_chunkLength = 0;
  int m_chunkIndex = 0;
  int m_refusalsLeft = 0;
  int m_partialLeft = 0;

  int m_blockIndex = 0;
  int m_blocksWritten = 0;
  int m_blocksRefused = 0;
  int m_blocksRead = 0;
  int m_chunksWritten = 0;
  int m_chunksRefused = 0;
  bool m_packedComplete = false;
  int m_erases = 0;
  uint32_t m_eraseSize = 0;
  QByteArray m_commands;

  struct Pending
  {
    qint64 due;
    QByteArray bytes;
  };
  QList<Pending> m_out;
};
