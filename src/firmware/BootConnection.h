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
  void EndBootloader();

  // Guarded write of a command: empties the raw buffer first; writes nothing
  // while RX only or WriteDisabled is set or the port is closed.
  void BootWrite(const uint8_t* data, int count);
  void BootWrite(std::initializer_list<uint8_t> bytes);
  // Data bytes go out without emptying the raw buffer (the answer comes after them).
  void writeData(const uint8_t* data, int count);
  // Waits for the 0x0D acknowledge (1 s, 5 s for the STR91x).
  bool WaitForAck();

  // The program is closing, or the port is gone: no answer can come.
  bool stopped() const;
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
  void discardAll();
  void reopenAt(qint32 baud);

  ComLink& m_link;
  Waiter& m_waiter;
  BootHost& m_host;
  BootTerminal& m_terminal;
  Controller m_controller = Controller::None;
  int m_blockSize = 0;
  uint32_t m_flashLimit = 0;
};
