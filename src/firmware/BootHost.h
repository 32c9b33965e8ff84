#pragma once
#include "core/BoardAddr.h"

#include <QString>
#include <cstdint>

// What the bootloader routines need from the program around them: the main
// window's buttons and settings, the debug window's lines and flag, and the
// file the update was started with. The main window implements it; so does
// the headless runner, which has no windows.
class BootHost
{
public:
  virtual ~BootHost() = default;

  // Button1, Button2, BDebug and BReset: off while a bootloader connection runs.
  virtual void SetBootButtonsEnabled(bool enabled) = 0;
  // "An update is running": the host owns the flag; the debug window asks
  // it and stays quiet while it is set.
  virtual bool UpdateInProgress() const = 0;
  virtual void SetUpdateInProgress(bool on) = 0;
  // The debug window's remote display, lines 0..3.
  virtual void SetDisplayLine(int line, const QString& text) = 0;
  // "STRx 2x speed" ticked.
  virtual bool StrxSpeedUp() const = 0;
  // CBVerify: read back and compare after writing.
  virtual bool Verify() const = 0;
  virtual BoardAddr BoardAddress() const = 0;
  virtual void SetBoardAddress(BoardAddr address) = 0;
  // Speed the port had after start-up; restored after every connection.
  virtual qint32 SavedBaudRate() const = 0;
  // True once the user closes the program: every wait stops early.
  virtual bool ApplicationClosing() const = 0;
  // Settings panel hidden, terminal shown and cleared.
  virtual void ShowAndClearTerminal() = 0;
  // Last step of leaving the bootloader: a visible debug window gets its
  // polling back (after half a second, so the board has started again).
  virtual void ResumeDebugWindow() = 0;
  // The file passed the first check; the main window adds it to its recent files.
  virtual void FirmwareFileAccepted(const QString& fileName) {}
  // A Yes/No question with a question icon, No the default answer (Enter);
  // true for Yes.
  virtual bool Confirm(const QString& caption, const QString& text) = 0;
  // After the user agreed to re-initialise the EEPROM and before the
  // bootloader is touched: keep what the EEPROM holds. False stops the
  // command with nothing sent.
  virtual bool BeforeEepromErase() { return true; }
};
