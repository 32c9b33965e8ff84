#pragma once
#include "params/MixerTable.h"
#include "params/ParameterBackup.h"
#include "params/ParameterDiff.h"
#include "params/ParameterSet.h"

#include <QDialog>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

class ComLed;
class ComLink;
class ReceiveDispatcher;
class Dialogs;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTimer;
class QVBoxLayout;
struct ParamSearchEntry;
class QToolButton;
class QWidget;
class RxChannelBars;

// The parameter window: one parameter set of the flight controller on a page
// per topic, read from and written to the board, saved to and loaded from
// ".vlp" files; with the Alt key on the debug window's settings button also
// the motor mixer. The window only shows and forwards: the record, its rules
// and its files live in ParameterSet, ParameterFile and MixerTable.
class TFVL_Config : public QDialog
{
  Q_OBJECT
public:
  TFVL_Config(ComLink& link, Dialogs& dialogs, QWidget* parent = nullptr);

  // Stops (false) or starts (true) the debug window's poll timer: the window
  // pauses it around each request of its own, so no other request sits
  // between the request and its reply.
  void setPollTimer(std::function<void(bool run)> control) { m_pollTimer = std::move(control); }
  // Where the backups taken before each write go; empty (the default): the
  // folder of ParameterBackup::DefaultFolder(), looked up at each write.
  void setBackupFolder(const QString& folder) { m_backupFolder = folder; }
  QString backupFolder() const;
  // Reads banks 1..5 from the board and saves each as a backup, as a write
  // does; the files go to lastBackups(). False with the reason when a bank
  // did not come or could not be saved. For the EEPROM re-initialisation,
  // while this window is closed; it leaves the debug poll as it is.
  bool BackupAllBanks(QString* why);
  // The backup files the last write took (empty when it took none).
  QStringList lastBackups() const { return m_lastBackups; }

  // Asks whether to go ahead with what a write or a load changes. By default
  // a ParamDiffDialog; tests may answer it themselves.
  struct DiffQuestion
  {
    QString title, intro, oldHeading, newHeading, goText;
    ParameterDiff diff;
    bool choosable = false; // tick boxes: only the ticked rows are taken
  };
  void setDiffQuestion(std::function<bool(const DiffQuestion&)> ask) { m_askDiff = std::move(ask); }
  // Picks the backup to restore (nullopt: cancelled). By default a ParamRestoreDialog.
  using RestoreQuestion = std::function<std::optional<BackupEntry>(
      const QList<BackupEntry>& entries, const std::function<ParameterDiff(const BackupEntry&)>& diffOf)>;
  void setRestoreQuestion(RestoreQuestion ask) { m_askRestore = std::move(ask); }

  // "/no_vl" was the program's first argument: the pages stay usable without a board.
  void SetNoVl(bool on) { NoVl = on; }
  bool noVl() const { return NoVl; }

  // Takes the replies this window handles ('N', 'M', 'P', 'S', 'Q' and a
  // parameter set of another revision). Built after a refusal, the window
  // needs nothing of it: its pages show only on a set it accepts.
  void Subscribe(ReceiveDispatcher& dispatcher);
  // Replies handed over by the receive dispatch, with the decoded length.
  // 'Q' of the supported revision: shows the set and the pages.
  void ParameterSetAccepted(uint8_t setNumber, const uint8_t* payload, int length);
  // 'Q' of another revision: the pages are hidden.
  void ParameterSetIncompatible();
  // The set itself (the first 95 bytes); asks for the mixer when its tab is shown.
  void ReceiveParameterSet(const uint8_t* payload, int length);
  // Lets the two bit-pattern LED rows follow their fields.
  void CheckBitMaskGroups();
  // 'S': the board took the set; the mixer follows when its tab is shown.
  void ParameterSetWritten(const uint8_t* payload, int length);
  // 'P': the receiver channels, while the window is visible.
  void ShowReceiverChannels(const uint8_t* payload, int length);
  // 'N': the mixer table read from the board; 'M': the answer to a mixer write.
  void MixerTableRead(const uint8_t* payload, int length);
  void MixerTableWritten(const uint8_t* payload, int length);

  // Shows or hides the mixer tab (the debug window's settings button decides).
  void SetMixerTabVisible(bool visible);
  bool MixerTabVisible() const;

  // Buttons.
  void VL_ReadParamClick();
  void VL_WriteParamClick();
  void BParamSaveClick();
  void BParamLoadClick();
  void BloadMixerClick();
  void BsaveMixerClick();
  void BRestoreBackupClick();

  // The record behind the pages, and the mixer's.
  ParameterSet& parameterSet() { return m_record; }
  MixerTable& mixerTable() { return m_mixer; }
  // The pages' contents as plain values, and back.
  ParamFormState FormState() const;
  void SetFormState(const ParamFormState& state);
  MixerGrid MixerState() const;
  void SetMixerState(const MixerGrid& grid);
  // Whether list entry "Poti n" is chosen in value field i.
  bool PotiSelected(int field) const;

  // How many parameter sets arrived.
  int setsReceived() const { return m_setsReceived; }

  QLineEdit* FieldEdit(int field) const;

  // The finder above the pages (TFVL_ConfigFind.cpp): a control by name or
  // caption across all pages, and what the shown set changes against the
  // defaults. Goes to the first control matching text; false when none matches.
  bool FindParameter(const QString& text);
  void JumpToParameter(const ParamSearchEntry& entry);
  void BDiffDefaultsClick();

protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  bool NoVl = false;

  // Controls, named as the users' documentation names them.
  QTabWidget* PageControl1 = nullptr; // hidden until a set of the supported revision arrived
  QWidget* TabConfig = nullptr;
  QWidget* TabAusrichtung = nullptr; // never shown
  QWidget* TabMotorMixer = nullptr;
  QSpinBox* SE_ParamSet = nullptr; // bank 1..5
  QLineEdit* EName = nullptr;
  std::array<QSpinBox*, 8> SE_Channels{}; // SE_Nick, SE_Roll, SE_Gas, SE_GIER, SE_Poti1..4
  QGroupBox* CBGlobalConfig = nullptr;
  std::array<QCheckBox*, 8> GlobalConfigItems{}; // GlobalConfig_0..7, one for each bit
  QToolButton* LoopUp = nullptr;
  QToolButton* LoopDown = nullptr;
  QToolButton* LoopLeft = nullptr;
  QToolButton* LoopRight = nullptr;
  QCheckBox* Chk3fachSchalter = nullptr; // hidden
  QCheckBox* ChkServoNickInvert = nullptr;
  // The 66 value fields in record order: a QComboBox where "Poti 1".."Poti 4"
  // is offered, a QLineEdit elsewhere; objectName is the field's name.
  std::array<QWidget*, ParameterSet::kValueCount> Fields{};
  std::array<ComLed*, 8> J16{};
  std::array<ComLed*, 8> J17{};
  RxChannelBars* RxChannels = nullptr;
  QLabel* LNoData = nullptr;
  QTimer* Timer1 = nullptr; // one second after a read request
  QPushButton* VL_ReadParam = nullptr;
  QPushButton* VL_WriteParam = nullptr;
  QPushButton* BParamLoad = nullptr;
  QPushButton* BParamSave = nullptr;
  QPushButton* BRestoreBackup = nullptr; // "Restore backup..."
  QPushButton* BitBtn1 = nullptr;
  // Mixer tab: the fields are Mixer_<motor 1..12>_<column 0..3>.
  std::array<std::array<QLineEdit*, 4>, MixerTable::kShownMotors> MixerFields{};
  std::array<QLabel*, 4> MixerStatus{}; // MixerStatus_0..3 under Gas (stays empty), Nick, Roll, Yaw
  QLineEdit* EMixerName = nullptr;
  QLabel* ImageMixer = nullptr;
  QPushButton* BloadMixer = nullptr;
  QPushButton* BsaveMixer = nullptr;

  // The finder above the pages.
  QLineEdit* EParamFind = nullptr;
  QPushButton* BDiffDefaults = nullptr;

  void buildWindow();
  void buildFinder(QVBoxLayout* col);
  void buildValueFields();
  void buildPages();
  QHBoxLayout* buildButtonRow();
  QWidget* buildConfigTab();
  QWidget* buildValueTab(const char* topic, QWidget* extra = nullptr);
  QWidget* buildOutputTab();
  QWidget* buildLoopTab();
  QWidget* buildMixerTab();
  void buildMixerGrid(QGridLayout* g, QWidget* tab);
  QHBoxLayout* buildMixerNameRow(QWidget* tab);
  void connectFinder();
  void FormShow();
  void RecordToForm();
  bool FormToRecord();
  void CheckDependencies();
  void RefreshLeds(int field, const std::array<ComLed*, 8>& leds);
  void LedClicked(int field, const std::array<ComLed*, 8>& leds, int bit);
  void Timer1Timer();
  void WriteMixer();
  void CheckMixer();
  void MixerFieldLeft(int motor, int column);
  void ShowMotorPicture();
  void UpdateButtons();
  void sendPaused(char command, const QByteArray& data);
  void pollTimer(bool run);
  bool ReadBoardForBackup(int bank, QString* why);
  // The steps of a write: the bank it goes to (nullopt, said why: none),
  // the question what it changes (the record then is what goes out), and
  // sending it with the wait for the board's answer.
  std::optional<int> WriteBank();
  bool AskWrite(int bank);
  bool SendSet(int bank);
  // chosen: the rows the user ticked (all rows from an answer set by a test).
  bool AskDiff(const DiffQuestion& q, ParameterDiff* chosen = nullptr);
  bool LineGone() const;
  QString LineGoneText() const;
  bool ReportLineGone(const QString& consequence);
  bool TakeBackups(int bank);
  void ShowCaption();
  ParameterSet ShownSet() const;

  ComLink& m_link;
  Dialogs& m_dialogs; // asks the user
  std::function<void(bool)> m_pollTimer;
  ParameterSet m_record;
  // What the caption names: the set shown from the board or a file, or the
  // set last written.
  int m_captionBank = 1;
  QString m_captionName;
  MixerTable m_mixer;
  std::array<std::array<int, 4>, MixerTable::kShownMotors> m_mixerShown{}; // for Escape
  QString m_mixerPicture;
  int m_setsReceived = 0;
  bool m_mixerTabVisible = false;
  // The set number of the pages' set when the bank field cannot show it (the
  // board's default set 0, or a number above 5): a write then goes nowhere
  // until the user picks a bank.
  std::optional<int> m_unshownSet;
  // The record holds a set from the board, a file or a backup, not the
  // window's placeholder values.
  bool m_recordKnown = false;
  // This window's own write waits for its answer; an 'S' or 'M' at any other
  // time (a late one, another board's) is passed over.
  bool m_awaitingWritten = false;
  bool m_awaitingMixerWritten = false;
  QString m_lostReason; // why the port went away, for the message

  // A write reads what the board has first: the backup and the old side of
  // the diff. While it runs, 'Q' and 'N' replies land here instead of the pages.
  std::optional<int> m_captureBank;
  bool m_captureMixer = false;
  bool m_transferring = false;
  std::optional<ParameterSet> m_boardSet;
  std::optional<MixerGrid> m_boardGrid;
  MixerTable m_boardMixer;
  bool m_boardIncompatible = false;
  bool m_boardMixerRefused = false;
  QString m_backupFolder;
  QStringList m_lastBackups;
  std::function<bool(const DiffQuestion&)> m_askDiff;
  RestoreQuestion m_askRestore;
};
