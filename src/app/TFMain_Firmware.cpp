// Firmware update over the serial bootloader and the maintenance commands.
#include "app/TFMain.h"
#include "core/Dialogs.h"
#include "core/Waiter.h"
#include "debug/TFDebug.h"
#include "firmware/BootHost.h"
#include "firmware/Bootloader.h"
#include "firmware/FirmwareImage.h"
#include "firmware/FlashProgress.h"
#include "link/ComLink.h"
#include "link/ComTerminal.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QToolButton>
#include <functional>

namespace {
constexpr int kMaxRecentFiles = 10;
const char* const kSection = "Setup";
const char* const kRecentFilesValue = "MRUManager1_Files";
// Packed images are offered beside the HEX files the dialog names first.
// The names show the extensions as they have always been written; the
// patterns match them in either case (Linux file names are case sensitive).
const char* const kHexFilter = "HEX-Datei (*.hex,*.hcx) (*.hex *.hcx *.HEX *.HCX)";
const char* const kPackedFilter = ";;VLX-Datei (*.vlx) (*.vlx *.VLX)";

// Runs its function when the scope ends, on every path out of it.
class AtScopeEnd
{
public:
  explicit AtScopeEnd(std::function<void()> f) : m_f(std::move(f)) {}
  ~AtScopeEnd() { m_f(); }
  AtScopeEnd(const AtScopeEnd&) = delete;
  AtScopeEnd& operator=(const AtScopeEnd&) = delete;

private:
  std::function<void()> m_f;
};
} // namespace

// The main window's side of the bootloader routines, and the flash image.
class TFMainFirmware : public QObject, public BootHost
{
public:
  explicit TFMainFirmware(TFMain& w) : QObject(&w), w(w), bootloader(w.link(), *this, image, this)
  {
    w.installEventFilter(this);
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { closing = true; });
    connect(&bootloader, &Bootloader::failed, this, [this](const QString& caption, const QString& text) {
      this->w.m_dialogs.MsgBox(caption, text, MsgIcon::Error);
    });
  }

  void SetBootButtonsEnabled(bool enabled) override
  {
    w.m_bootConnection = !enabled;
    w.applyBusy();
  }
  bool UpdateInProgress() const override { return updateFlag; }
  void SetUpdateInProgress(bool on) override { updateFlag = on; }
  bool Confirm(const QString& caption, const QString& text) override
  {
    return w.m_dialogs.MsgBox(caption, text, MsgIcon::Question, MsgButtons::YesNoDefaultNo) == MsgResult::Yes;
  }
  bool BeforeEepromErase() override
  {
    // Every parameter set as the board has it, kept as a write keeps it; a
    // set that could not be kept is said, and only a plain Yes goes on.
    QString why = "No parameter window to read the sets with.";
    if (w.eepromBackup() && w.eepromBackup()(&why))
      return true;
    return w.m_dialogs.MsgBox("EEPROM initalisieren...",
                              QString("The parameter sets could not be backed up before the EEPROM "
                                      "is re-initialised:\n%1\n\nRe-initialise the EEPROM without a "
                                      "backup? Every parameter set on the board is lost.")
                                  .arg(why),
                              MsgIcon::Warning, MsgButtons::YesNoDefaultNo) == MsgResult::Yes;
  }
  void SetDisplayLine(int line, const QString& text) override
  {
    if (TFDebug* debug = w.FDebug.existing())
      debug->SetDisplayLine(line, text);
  }
  bool StrxSpeedUp() const override { return w.STRxspeedup1 && w.STRxspeedup1->isChecked(); }
  bool Verify() const override { return w.CBVerify; }
  BoardAddr BoardAddress() const override { return w.BoardAddress(); }
  void SetBoardAddress(BoardAddr address) override { w.SetBoardAddress(address); }
  qint32 SavedBaudRate() const override { return w.SavedBaudRate(); }
  bool ApplicationClosing() const override { return closing; }
  void ShowAndClearTerminal() override
  {
    if (w.ComTerminal1) {
      w.ComTerminal1->show();
      w.ComTerminal1->clearScreen();
    }
  }
  void ResumeDebugWindow() override
  {
    TFDebug* debug = w.FDebug.existing();
    if (debug && debug->isVisible()) {
      w.link().waiter().Delay(500);
      debug->setEnabled(true);
      if (debug->pollTimer())
        debug->pollTimer()->start();
    }
  }
  void FirmwareFileAccepted(const QString& fileName) override
  {
    QStringList files = w.RecentFiles();
    files.removeAll(fileName);
    files.prepend(fileName);
    while (files.size() > kMaxRecentFiles)
      files.removeLast();
    QSettings s;
    s.beginGroup(kSection);
    s.setValue(kRecentFilesValue, files);
    s.endGroup();
    w.OpenDialog2.InitialDir = QFileInfo(fileName).absolutePath();
    fillRecentMenu();
  }

  void fillRecentMenu()
  {
    QMenu* recent = w.RecentFiles1;
    if (!recent)
      return;
    recent->clear();
    const QStringList files = w.RecentFiles();
    for (const QString& f : files)
      recent->addAction(f, &w, [this, f] { w.MRUManager1Click(f); });
    recent->menuAction()->setEnabled(!files.isEmpty() && w.m_busy == 0 && !w.m_bootConnection);
  }

  bool eventFilter(QObject* o, QEvent* e) override
  {
    // Closing would close the port under the running update: the board
    // would never get the command that leaves its bootloader and would be
    // left erased or half written. The window stays until the update ends.
    if (o == &w && e->type() == QEvent::Close && bootloader.running()) {
      e->ignore();
      bootloader.Notice("\n\rA firmware update is running. Wait until it has finished.\n\r", term::kLightRed);
      return true;
    }
    return false;
  }

  TFMain& w;
  FirmwareImage image;
  Bootloader bootloader;
  bool closing = false;
  bool updateFlag = false;
};

void TFMain::FirmwareSetup()
{
  if (m_firmware)
    return;
  m_firmware = new TFMainFirmware(*this);
  CBAutoReload = AutoUpdate1->isChecked();
  connect(AutoUpdate1, &QAction::toggled, this, [this](bool on) { CBAutoReload = on; });
  connect(AVRVerify1, &QAction::toggled, this, [this](bool on) { CBVerify = on; });
  connect(Button2, &QPushButton::clicked, this, &TFMain::Button2Click, Qt::UniqueConnection);
  connect(BReset, &QToolButton::clicked, this, &TFMain::BResetClick, Qt::UniqueConnection);
  m_firmware->fillRecentMenu();
  OpenDialog2.Filter = kHexFilter;

  // Over the terminal's top right corner, where the update's short lines
  // leave room: the window has a fixed size and the terminal keeps its rows.
  FlashProgress1 = new FlashProgress(ComTerminal1);
  FlashProgress1->follow(m_firmware->bootloader);
}

Bootloader* TFMain::bootloader()
{
  return m_firmware ? &m_firmware->bootloader : nullptr;
}

bool TFMain::UpdateInProgress() const
{
  return m_firmware && m_firmware->UpdateInProgress();
}

bool TFMain::UpdateRunning() const
{
  return m_firmware && m_firmware->bootloader.running();
}

QStringList TFMain::RecentFiles() const
{
  QSettings s;
  s.beginGroup(kSection);
  return s.value(kRecentFilesValue).toStringList().mid(0, kMaxRecentFiles);
}

void TFMain::Button2Click()
{
  BFirmwareupdateClick();
}

void TFMain::BFirmwareupdateClick()
{
  if (!m_firmware || UpdateRunning())
    return;
  if (!m_firmware->UpdateInProgress()) {
    if (Timer1)
      Timer1->stop();
    const QString name =
        m_dialogs.OpenFileName(OpenDialog2.Title, OpenDialog2.InitialDir, OpenDialog2.Filter + kPackedFilter);
    if (name.isEmpty())
      return;
    OpenDialog2.FileName = name;
  }
  if (OpenDialog2.FileName.isEmpty()) {
    m_firmware->SetUpdateInProgress(false);
    return;
  }
  // A close of the window that did not end the program is forgotten.
  m_firmware->closing = false;
  beginBusy(false);
  const AtScopeEnd idleAgain([this] { endBusy(false); });
  if (m_firmware->bootloader.FirmwareUpdate(OpenDialog2.FileName)) {
    // The flight controller may have come back with other parameter sets.
    if (QFileInfo(OpenDialog2.FileName).fileName().contains("Pilotra"))
      OfferToRestoreParams();
    if (AutoUpdate1 && AutoUpdate1->isChecked() && Timer1)
      Timer1->start();
    AutoUpdateArmed = true;
  } else if (OpenDialog2.FileName.contains("Boot")) {
    // Refused before anything started: nothing may stay marked as running.
    m_firmware->SetUpdateInProgress(false);
  }
}

void TFMain::MRUManager1Click(const QString& fileName)
{
  if (UpdateRunning())
    return;
  OpenDialog2.FileName = fileName;
  if (m_firmware)
    m_firmware->SetUpdateInProgress(true);
  BFirmwareupdateClick();
}

void TFMain::AutoUpdate1Click()
{
  AutoUpdate1->setChecked(!AutoUpdate1->isChecked());
}

void TFMain::STRxspeedup1Click()
{
  STRxspeedup1->setChecked(!STRxspeedup1->isChecked());
}

void TFMain::AVRVerify1Click()
{
  AVRVerify1->setChecked(!AVRVerify1->isChecked());
}

void TFMain::BResetClick()
{
  EepromReinit();
}

void TFMain::EepromReinit()
{
  if (m_firmware && !UpdateRunning()) {
    m_firmware->closing = false;
    beginBusy(false);
    const AtScopeEnd idleAgain([this] { endBusy(false); });
    m_firmware->bootloader.EepromReinit();
  }
}

void TFMain::ResetBoards()
{
  m_link.SendFrame('R', BoardAddr::Attached);
  if (ComTerminal1)
    ComTerminal1->clearScreen();
}

void TFMain::ActivateBind1Click()
{
  constexpr uint8_t kBindSeconds = 15;
  m_dialogs.MsgBox("Information", "Please DISCONNECT Spektrum receiver from Pilotra.", MsgIcon::Warning);
  const uint8_t start[2] = {1, kBindSeconds};
  m_link.SendFrame('x', BoardAddr::Pilotra, start, 2);
  m_dialogs.MsgBox("Information",
                   QString::asprintf("Please CONNECT Spektrum receiver NOW and start binding... "
                                     "\n\r(Timeout = %d seconds)\n\rPress OK after binding...",
                                     kBindSeconds),
                   MsgIcon::Warning);
  const uint8_t end[2] = {2, kBindSeconds};
  m_link.SendFrame('x', BoardAddr::Pilotra, end, 2);
}

void TFMain::Timer1Timer()
{
  if (!AutoUpdateArmed || !m_firmware || UpdateRunning())
    return;
  const QFileInfo fi(OpenDialog2.FileName);
  const qint64 age = fi.exists() ? fi.lastModified().toMSecsSinceEpoch() : -1;
  if (age == m_firmware->bootloader.FirmwareFileAge)
    return;
  Timer1->stop();
  m_firmware->SetUpdateInProgress(true);
  TFDebug* debug = FDebug.existing();
  if (debug && debug->pollTimer() && debug->pollTimer()->isActive()) {
    debug->pollTimer()->stop();
    m_link.waiter().Delay(400);
    debug->setEnabled(false);
    debug->SetDisplayLine(0, "--= Velkaro  =--");
    debug->SetDisplayLine(1, "");
    debug->SetDisplayLine(2, "[Firmware-Update...]");
    debug->SetDisplayLine(3, "");
  }
  m_link.WriteTerminal("\n\rStarte Firmware-Update.....\n\r", term::kGreen);
  m_link.waiter().Delay(150);
  BFirmwareupdateClick();
}
