#pragma once
#include <QString>
#include <cstdint>
#include <initializer_list>

class BootHost;
class BootTerminal;
class ComLink;
class Waiter;

// The conversation with a board's serial bootloader up to the point where
// blocks can be written: reset, handshake, identification, the image's size
// and name against the controller, device selection, version, the STR91x
// speed switch and the block size; and the way back to the framed link.
//
// Wire protocol of this part (host -> board, board's answer):
//   0x1B, 0xAA            repeated every 100 ms after a reset; "VLBL" when found
//   't'                   device code, 0x00
//   'T' code              select the device (0x0D)
//   'V'                   two ASCII digits, major and minor
//   'H'                   STR91x: continue at 115200 baud
//   'b'                   'Y', block size high byte, low byte
//   'E'                   leave the bootloader (not answered)
//
// Every wait lets events run, so the port's received bytes reach the raw
// buffer while a step waits for them; every wait ends at once when the port
// is gone or the program is closing.
class BootConnection
{
public:
  enum class Controller { None, Mega32, Mega644, Str91x, Mega168, Mega8 };
  struct ControllerInfo
  {
    uint8_t deviceCode;
    Controller controller;
    const char* line;     // terminal line when found
    uint32_t flashLimit;  // largest image accepted, in bytes
    const char* fileMark; // the firmware file's name must contain it; null: no test
  };
  // In the order the identification tests them.
  static const ControllerInfo kControllers[5];
  static const ControllerInfo* FindController(uint8_t deviceCode);
  static const ControllerInfo* Info(Controller c);

  // Longest block a read-back can take: the raw buffer holds 2000 bytes and a zero.
  static constexpr int kMaxReadBackBlock = 2000;

  BootConnection(ComLink& link, BootHost& host, BootTerminal& terminal);

  // The whole connection. True when the bootloader reported a block size;
  // the caller shows the failure otherwise, and always runs EndBootloader.
  bool ConnectBootloader(bool CheckFile, uint32_t programSize, const QString& fileName);
  // leaveBootloader false: the board is not sent the command that starts its
  // application (its flash was changed and the image is not complete); it
  // stays in its bootloader, where the next update finds it.
  void EndBootloader(bool leaveBootloader = true);

  // The last block goes out whole: with a block size that does not divide
  // the limit + 1 it would end past the limit, in the boot section. Says so
  // with the size message and returns false when it would.
  bool LastBlockFits(uint32_t programSize);

  // Guarded write of a command: empties the raw buffer first; writes nothing
  // while RX only or WriteDisabled is set or the port is closed.
  void BootWrite(const uint8_t* data, int count);
  void BootWrite(std::initializer_list<uint8_t> bytes);
  // Data bytes go out without emptying the raw buffer (the answer comes after them).
  void writeData(const uint8_t* data, int count);
  // Waits for the 0x0D acknowledge (1 s, 5 s for the STR91x).
  bool WaitForAck();

  // The program is closing, or the port is gone: no answer can come. While
  // connecting, a stop request counts too (the board is not changed yet).
  bool stopped() const;
  // Someone asked the run to stop at its next safe point. Never cleared:
  // it is the end of the program's work with the board.
  void requestStop() { m_stopRequested = true; }
  bool stopRequested() const { return m_stopRequested; }
  bool portGone() const;
  bool closing() const;
  void discardInput();
  // Waits ms, or less when stopped() becomes true.
  void pause(int ms);

  Controller controller() const { return m_controller; }
  int blockSize() const { return m_blockSize; }
  uint32_t flashLimit() const { return m_flashLimit; }
  ComLink& link() { return m_link; }

private:
  void resetBoards();
  bool handshake();
  void sendPairsUntilAnswer(int& n);
  uint8_t identify();
  bool checkImage(bool CheckFile, uint32_t programSize, const QString& fileName);
  uint8_t selectAndReadVersion(uint8_t deviceCode);
  void switchToFastBaud(uint8_t deviceCode);
  bool readBlockSize();
  bool connectSteps(bool CheckFile, uint32_t programSize, const QString& fileName);
  void discardAll();
  void reopenAt(qint32 baud);

  ComLink& m_link;
  Waiter& m_waiter;
  BootHost& m_host;
  BootTerminal& m_terminal;
  Controller m_controller = Controller::None;
  int m_blockSize = 0;
  uint32_t m_flashLimit = 0;
  bool m_stopRequested = false;
  bool m_connecting = false;
};
