#pragma once
#include "app/CommandLine.h"
#include "core/BoardAddr.h"
#include "core/WindowRef.h"

#include <QMainWindow>
#include <functional>
#include <memory>
#include <optional>

class ComLink;
class ComTerminal;
class ComLed;
class ComComboBox;
class QSettings;
class QPushButton;
class QToolButton;
class QTimer;
class QMenu;
class QAction;
class Waiter;
class Dialogs;

class TFDebug;
class TFVL_Config;
class TFUpdate;
class TOpenGL_Form;
class TFGPS;
class TFGeoTag;
class Bootloader;
class FlashProgress;
class TFMainFirmware;
class IspProgrammer;
namespace isp {
struct Locations;
}
class ReceiveDispatcher;
class SessionControl;

// The main window: the terminal, the port list and LED, and the buttons that
// start the firmware operations. The program owns the board link and the
// receive dispatcher; this window shows the link and reads the dispatcher's
// sender records.
class TFMain : public QMainWindow
{
  Q_OBJECT
public:
  TFMain(ComLink& link, Dialogs& dialogs, ReceiveDispatcher& dispatcher, const CommandLine& cl,
         QWidget* parent = nullptr);
  ~TFMain() override;

Q_SIGNALS:
  // The window was closed and its settings written; the program ends.
  void formClosed();
  // The popup menu's "Auto Reconnect" was ticked or cleared.
  void autoReconnectToggled(bool on);

public:
  ComLink& link() { return m_link; }
  ComTerminal* terminal() { return ComTerminal1; }

  // The windows this one opens, each built the first time it is opened;
  // the program's wiring sets them once.
  void setWindows(WindowRef<TFDebug> debug, WindowRef<TFUpdate> update);
  // Keeps every parameter set of the flight controller before its EEPROM is
  // re-initialised: true when all were saved, else false with the reason.
  // The wiring point gives the parameter window's; none set: nothing kept.
  using EepromBackup = std::function<bool(QString* why)>;
  void setEepromBackup(EepromBackup backup) { m_eepromBackup = std::move(backup); }
  EepromBackup eepromBackup() const { return m_eepromBackup; }

  // The program's receive dispatcher, which keeps the sender records.
  ReceiveDispatcher& dispatcher() { return m_dispatcher; }
  // The sender of the last 'D' or 'V' reply (255: none yet), kept by the
  // dispatcher; the firmware update sets it back when it switches boards.
  BoardAddr BoardAddress() const;
  void SetBoardAddress(BoardAddr address);
  BoardAddr LabelBoardAddress() const;
  qint32 SavedBaudRate() const { return m_savedBaudRate; }

  // --- Main window, port and terminal (TFMain.cpp) ---
  void ComLed1Click();
  void ComComboBox1Change(int index, const QString& name);
  void BDebugClick();
  void BCheckUpdateClick();
  // The one-time set-up on the first paint or show; later calls return at once.
  void FormPaint();
  bool setupDone() const { return m_setupDone; }
  // The web address of the start-up banner (setting "Setup/Banner_WebAddress").
  static constexpr const char* kDefaultWebAddress = "www.velkaro.example";
  const QString& webAddress() const { return WebAddress; }

  // --- Firmware update and maintenance (TFMain_Firmware.cpp) ---
  void Button2Click(); // "Update Software (seriell)..."
  void BResetClick();  // "EEPROM neu initalisieren..."
  void ActivateBind1Click();
  void Timer1Timer();   // firmware file watch
  void FirmwareSetup(); // once, at the end of the constructor
  void BFirmwareupdateClick();
  void MRUManager1Click(const QString& fileName);
  void AutoUpdate1Click();
  void STRxspeedup1Click();
  void AVRVerify1Click();
  void EepromReinit();
  void ResetBoards(); // 'R' to all boards, for the debug window's "RESET"
  QStringList RecentFiles() const;
  bool UpdateRunning() const;
  // "An update is running": owned here, asked by the debug window.
  bool UpdateInProgress() const;
  Bootloader* bootloader();

  // --- ISP flashing through avrdude (TFMain_Isp.cpp) ---
  void Button1Click(); // "FLASH Bootloader (ISP)..."
  void FlashBootloaderIsp(const QString& fileName);
  IspProgrammer& ispProgrammer(); // made on first use
  bool IspRunning() const;

  // "Auto Reconnect" in the popup menu (setting "Setup/AutoReconnect_Checked"):
  // a lost adapter is opened again when it comes back.
  bool AutoReconnectChecked() const;

  // The check marks and states of the firmware update that have no control
  // of their own (the menus' items are found by object name).
  bool CBVerifyChecked() const { return CBVerify; }
  bool CBCloseComportChecked() const { return CBCloseComport; }
  void SetCBCloseComportChecked(bool on) { CBCloseComport = on; }
  bool CBAutoReloadChecked() const { return CBAutoReload; }
  // "Auto Update" armed: the file watch flashes the next change of the file.
  bool AutoUpdateIsArmed() const { return AutoUpdateArmed; }
  void ArmAutoUpdate(bool armed) { AutoUpdateArmed = armed; }
  // The firmware file dialog's folder (a stored setting) and last file.
  QString FirmwareFolder() const { return OpenDialog2.InitialDir; }
  void SetFirmwareFolder(const QString& folder) { OpenDialog2.InitialDir = folder; }
  QString FirmwareFile() const { return OpenDialog2.FileName; }
  // Stops the firmware file watch (an incompatible parameter set does).
  void StopFileWatch();
  // Folders for the ISP settings file, the copy and the avrdude search; null
  // means the defaults beside the program. Tests point it at their own.
  void SetIspLocations(const isp::Locations* where) { IspLocations = where; }

  // --- Session recording and replay (TFMain_Session.cpp) ---
  // The terminal menu's "Record session..." and "Replay..." on the program's
  // session control; once, when the program is wired.
  void SessionSetup(SessionControl* session);
  // The terminal's lines when a replay has played its last record.
  void ShowReplayFinished();
  void RecordSession1Click(); // "Record session..." or, while one runs, "Stop recording"
  void ReplaySession1Click(); // "Replay..." or, while one runs, "Stop replay"
  double ReplaySpeed() const { return m_replaySpeed; }

protected:
  void showEvent(QShowEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void placeFrame();
  void paintEvent(QPaintEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

private:
  // The firmware side of this window (TFMain_Firmware.cpp) reaches its
  // controls and records.
  friend class TFMainFirmware;

  // A port that would not open: the reason, with "Why?" for the connection
  // doctor's findings (TFMain_Doctor.cpp).
  void ShowPortError();
  void ShowDoctor();
  // After an update of the flight controller: each parameter set against
  // its newest backup, and where they differ the offer to write it back
  // (TFMain_KeepParams.cpp).
  void OfferToRestoreParams();

  WindowRef<TFDebug> FDebug;
  WindowRef<TFUpdate> FUpdate;

  // Controls
  ComTerminal* ComTerminal1 = nullptr;
  ComLed* ComLed1 = nullptr;
  ComComboBox* ComComboBox1 = nullptr;
  QPushButton* BDebug = nullptr;
  QToolButton* BCheckUpdate = nullptr;
  QToolButton* BReset = nullptr;
  QPushButton* Button2 = nullptr;
  QPushButton* Button1 = nullptr;
  QString WebAddress;

  bool AutoUpdateArmed = false;
  bool CBVerify = true;
  bool CBCloseComport = false;
  QTimer* Timer1 = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QMenu* PopupMenu2 = nullptr;
  QAction* AutoUpdate1 = nullptr;
  QAction* STRxspeedup1 = nullptr;
  QAction* ActivateBind1 = nullptr;
  QAction* AVRVerify1 = nullptr;
  QAction* AutoReconnect1 = nullptr;
  bool CBAutoReload = false;
  FlashProgress* FlashProgress1 = nullptr;
  TFMainFirmware* m_firmware = nullptr;
  // Folders for the settings file, the copy and the avrdude search; null
  // means the defaults beside the program. Tests point it at their own.
  const isp::Locations* IspLocations = nullptr;
  IspProgrammer* m_isp = nullptr;
  // The firmware file dialog's state; InitialDir is a stored setting.
  struct FileDialogState
  {
    QString Title;
    QString Filter;
    QString InitialDir;
    QString FileName;
  } OpenDialog2;
  // "Recent files..." of PopupMenu2: the firmware update fills it; the item is
  // disabled while it is empty.
  QMenu* RecentFiles1 = nullptr;

  SessionControl* m_session = nullptr;
  QAction* RecordSession1 = nullptr;
  QAction* ReplaySession1 = nullptr;
  QMenu* ReplaySpeed1 = nullptr;
  double m_replaySpeed = 1;
  QString m_titleSuffix;
  QString m_sessionFolder;
  // The title names a running replay; the menu items follow the session.
  void ShowSessionState();
  // A line in the terminal that the board on the line is a replay.
  void ShowReplayNote();

  void FormClose();
  // While a firmware update, a maintenance command or an avrdude run holds
  // the port, every control that could start another exchange or hide this
  // window is off; each run counts itself in and out, so every end path
  // (success, failure, port lost, stop) gives them back.
  void beginBusy(bool isp);
  void endBusy(bool isp);
  void applyBusy();
  int m_busy = 0;
  bool m_ispBusy = false;
  bool m_bootConnection = false; // between connecting and leaving the bootloader
  void buildControls();
  void buildShortcuts();
  void buildMenus();
  void connectLink();
  void connectControls();
  void queueFormPaint();
  // reuseMs: a listing of the system's ports that recent will do.
  void refreshPortList(int reuseMs = 0);
  void layoutButtonRow();
  int portBoxWidth() const;
  void RestoreSettings();
  void SaveSettings();

  ComLink& m_link;
  Dialogs& m_dialogs; // asks the user
  ReceiveDispatcher& m_dispatcher;
  CommandLine m_cl;
  qint32 m_savedBaudRate = 57600;
  QWidget* m_row = nullptr;
  bool m_setupDone = false;
  bool m_setupQueued = false;
  bool m_restored = false;
  // Where the frame is to go once the window manager has framed the window.
  std::optional<QPoint> m_framePlace;
  int m_framePlaceTries = 0;
  static constexpr int kFramePlaceTries = 100;
  QString m_settingsProblem; // why the settings cannot be saved, said at start
  int m_comboTag = 0;
  // What the store held before --port replaced the port for this run; written
  // back unless the user picks another port.
  QString m_storedPortName;
  int m_storedTag = 0;
  bool m_portChosenByUser = false;
  EepromBackup m_eepromBackup;
};
