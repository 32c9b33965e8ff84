#pragma once
#include "BootResponder.h"
#include "SimPump.h"
#include "common/LinkFailures.h"
#include "common/Pty.h"
#include "common/ScriptedDialogs.h"
#include "core/Waiter.h"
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
  uint8_t BoardAddress() const override { return address; }
  void SetBoardAddress(uint8_t a) override { address = a; }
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

// A bootloader on a real pty, the link opened on its other end.
struct FlashFixture : ::testing::Test
{
  Pty pty;
  Waiter waiter;
  ScriptedDialogs dialogs;
  ComLink link{waiter, dialogs};
  TestHost host;
  std::unique_ptr<FirmwareImage> image = std::make_unique<FirmwareImage>();
  Bootloader bl{link, host, *image};
  std::unique_ptr<BootResponder> board;
  std::unique_ptr<SimPump> sim;
  QString terminal;

  void SetUp() override
  {
    ShowLinkFailures(link, dialogs);
    host.dialogs = &dialogs;
    QObject::connect(&bl, &Bootloader::failed, [this](const QString& caption, const QString& text) {
      dialogs.MsgBox(caption, text, MsgIcon::Error);
    });
    link.port().setPortName(pty.slavePath());
    ASSERT_TRUE(link.port().open()) << link.port().errorText().toStdString();
    QObject::connect(&link, &ComLink::terminalText, [this](const QString& t, TermColour) { terminal += t; });
  }

  void startBoard(BootResponder::Options o) { board = std::make_unique<BootResponder>(pty, o); }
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
