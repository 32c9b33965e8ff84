#pragma once
#include "SimPump.h"
#include "common/LinkFailures.h"
#include "common/LinkFixture.h"
#include "firmware/BootHost.h"
#include "firmware/Bootloader.h"
#include "firmware/FirmwareImage.h"
#include "firmware/LinkRouting.h"
#include "link/ComLink.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>

// The main window's part as the tests see it: flags to set, calls to count.
struct TestHost : BootHost
{
  void SetBootButtonsEnabled(bool e) override { buttonsEnabled = e; }
  bool UpdateInProgress() const override { return updateInProgress; }
  void SetUpdateInProgress(bool on) override { updateInProgress = on; }
  void SetDisplayLine(int line, const QString& text) override { lines[line] = text; }
  bool StrxSpeedUp() const override { return strx; }
  bool Verify() const override { return verify; }
  BoardAddr BoardAddress() const override { return BoardAddr(address); }
  void SetBoardAddress(BoardAddr a) override { address = a.value(); }
  qint32 SavedBaudRate() const override { return 57600; }
  bool ApplicationClosing() const override { return closing; }
  void ShowAndClearTerminal() override { ++terminalClears; }
  void ResumeDebugWindow() override { ++resumes; }
  void FirmwareFileAccepted(const QString& f) override { accepted << f; }
  // Asked through the scripted dialogs, as the main window asks.
  bool Confirm(const QString& caption, const QString& text) override
  {
    return dialogs && dialogs->MsgBox(caption, text, MsgIcon::Question, MsgButtons::YesNo) == MsgResult::Yes;
  }
  Dialogs* dialogs = nullptr;

  bool buttonsEnabled = true;
  bool closing = false;
  bool updateInProgress = false;
  QString lines[4];
  bool strx = false;
  bool verify = true;
  uint8_t address = 255;
  int terminalClears = 0;
  int resumes = 0;
  QStringList accepted;
};

// What a test breaks on the simulated board's bootloader, by its device code.
struct BoardFaults
{
  uint8_t deviceCode = 't'; // a code no controller has makes an unknown board
  int blockSize = 256;
  char versionMajor = '1', versionMinor = '2';
  bool answerHandshake = true;
  bool reportBlockSize = true;
  bool secondIdByteZero = true;
  int crcErrorOnBlock = -1;   // this write block (counted from 0) is answered '"'
  int refusePackedChunk = -1; // this chunk is refused refusePackedTimes times
  int refusePackedTimes = 0;
  int corruptFlashAt = -1;           // the byte written at this address is stored inverted
  int closeAfterBlocks = -1;         // the far end goes away after this many blocks
  bool answerAfterBaudSwitch = true; // false: silent after 'H', as a board that missed it
  int partialHandshakes = 0;         // the first pairs are answered with a lone 'V'
  bool oneByteId = false;            // 't' is answered with the code alone
};

// A bootloader on a real pty, the link opened on its other end.
struct FlashFixture : LinkFixture
{
  TestHost host;
  std::unique_ptr<FirmwareImage> image = std::make_unique<FirmwareImage>();
  Bootloader bl{link, host, *image};
  std::unique_ptr<SimPump> sim;
  QString terminal;

  void SetUp() override
  {
    LinkFixture::SetUp();
    ShowLinkFailures(link, dialogs);
    host.dialogs = &dialogs;
    QObject::connect(&bl, &Bootloader::failed, [this](const QString& caption, const QString& text) {
      dialogs.MsgBox(caption, text, MsgIcon::Error);
    });
    ASSERT_TRUE(openPort());
    QObject::connect(&link, &ComLink::terminalText, [this](const QString& t, TermColour) { terminal += t; });
  }

  // The simulator's bootloader with the given faults.
  void startBoard(const BoardFaults& f)
  {
    SimController c = SimController::Mega644;
    bool known = false;
    for (SimController each : {SimController::Mega32, SimController::Mega644, SimController::Mega168,
                               SimController::Mega8, SimController::Str91x})
      if (SimBootloader::deviceCode(each) == f.deviceCode) {
        c = each;
        known = true;
      }
    SimBootloaderOptions o;
    o.blockSize = f.blockSize;
    o.versionMajor = f.versionMajor;
    o.versionMinor = f.versionMinor;
    o.answersHandshake = f.answerHandshake;
    o.reportsBlockSize = f.reportBlockSize;
    o.crcErrorOnBlock = f.crcErrorOnBlock;
    o.refusePackedChunk = f.refusePackedChunk;
    o.refusePackedTimes = f.refusePackedTimes;
    o.corruptFlashAt = f.corruptFlashAt;
    o.missesBaudSwitch = !f.answerAfterBaudSwitch;
    o.partialHandshakes = f.partialHandshakes;
    const QByteArray code(1, char(f.deviceCode));
    if (f.oneByteId)
      o.identAnswer = code;
    else if (!f.secondIdByteZero)
      o.identAnswer = code + '?';
    else if (!known)
      o.identAnswer = code + '\0';
    sim = std::make_unique<SimPump>(pty, c, o);
    sim->unplugAfterBlocks = f.closeAfterBlocks;
    sim->boot.eeprom().fill(0x11);
  }
  // ESC/0xAA pairs the program sent.
  int handshakePairs() const { return int(sim->received.count(QByteArray("\x1B\xAA", 2))); }
  void startSim(SimController c, const std::function<void(SimBootloaderOptions&)>& set = {})
  {
    SimBootloaderOptions o;
    if (set)
      set(o);
    sim = std::make_unique<SimPump>(pty, c, o);
  }

  // A pattern that differs from block to block and from erased flash.
  void fillImage(uint32_t size, uint32_t seed = 7)
  {
    uint32_t x = seed;
    for (uint32_t i = 0; i < FirmwareImage::kSize; ++i) {
      x = x * 1103515245u + 12345u;
      image->FlashImage[i] = uint8_t(x >> 16);
    }
    image->ProgramSize = size;
  }

  QByteArray imageBytes(uint32_t from, uint32_t n) const
  {
    return QByteArray(reinterpret_cast<const char*>(image->FlashImage) + from, int(n));
  }

  // What the update does after the file was read: connect, erase, write,
  // verify when asked, leave.
  bool flash(bool verify)
  {
    bool ok = bl.ConnectBootloader(true) && bl.EraseFlash() && bl.ProgramFlash(image->ProgramSize) &&
              (!verify || bl.VerifyFlash(image->ProgramSize));
    bl.EndBootloader();
    return ok;
  }

  bool boxShown(const QString& caption, const QString& text) const
  {
    for (const auto& s : dialogs.shown)
      if (s.caption == caption && s.text == text)
        return true;
    return false;
  }
};
