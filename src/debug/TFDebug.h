#pragma once
#include "core/TermColour.h"
#include "core/WindowRef.h"
#include "debug/DebugMonitor.h"
#include "debug/ScopePanel.h"

#include <QDialog>
#include <QList>
#include <QProperty>
#include <QStringList>
#include <functional>

class CaptionLabel;
class ComLink;
enum class PassThrough : uint8_t;
class Dialogs;
class LedMatrixLine;
class ValuePanel;
class ReceiveDispatcher;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QTimer;
class QVBoxLayout;

// What the debug window reaches outside itself. The program's wiring fills
// it in once; every entry may stay empty. The other windows are built the
// first time this one opens them.
struct TFDebugPeers
{
  QWidget* mainWindow = nullptr;  // its caption; closing it ends the program
  WindowRef<QDialog> paramWindow; // opened modally by "Nastavení"
  WindowRef<QWidget> view3D;
  WindowRef<QDialog> navWindow;
  WindowRef<QDialog> gpsWindow;
  std::function<void()> redraw3D;
  std::function<void(bool)> setMixerTabVisible;
  std::function<bool()> closeComportOnExit; // "Schnittstelle nur während Übertragung öffnen"
  std::function<void()> resetBoards;        // "RESET": the reset request to all boards
  // Asked on every tick: while a firmware update runs the poll stays quiet.
  // The firmware side owns the flag.
  std::function<bool()> updateInProgress;
};

// The debug window: 32 live values under their names, the chart, the remote
// display with its keys, the motor test and the board switching buttons. Its
// 50 ms timer (stepping 100 ms while every other tick only counts) drives
// all periodic requests of the program.
class TFDebug : public QDialog, private DebugHost
{
  Q_OBJECT
public:
  TFDebug(ComLink& link, Dialogs& dialogs, QWidget* parent = nullptr);
  ~TFDebug() override;

  void setPeers(const TFDebugPeers& peers);
  const TFDebugPeers& peers() const { return m_peers; }
  // Takes the replies this window handles ('D', 'A', 'C', 'H', 'G', 'V',
  // 'I') and from then on reads the sender records from this dispatcher.
  void Subscribe(ReceiveDispatcher& dispatcher);

  // The remote display's four lines (0..3); the firmware update writes
  // its progress into lines 2 and 3.
  void SetDisplayLine(int line, const QString& text);
  QString DisplayLine(int line) const;

  DebugMonitor& monitor() { return m_core; }

  // The chart: while it records, each 'D' adds a sample before the values show.
  bool Recording() const { return Scope->Recording(); }
  void AddSample() { Scope->AddSample(); }

  // Lifecycle operations other windows use.
  void PollTick();
  // The poll timer's tick (50 ms; 100 ms while every other tick only counts).
  void Timer1Timer();
  void FormShow();
  void ShowDisconnected() { m_core.ShowDisconnected(); }
  void SEAdresseChange(int address);
  void SendLinkSwitch();

  // Button and control handlers.
  void BSwitchToPTClick();
  void BSwitchToRoutraClick();
  void BSwitchToPolaroClick();
  void BSwitchToGPSClick();
  void VL_WriteParamMouseUp(bool altHeld);
  void B_OpenGLClick();
  void BOSDClick();
  void RxDClick();
  void GroupBox3Click();
  void GroupBox3DblClick();
  void Slider_ALLEChange(int position);
  void BTaste1MouseDown(int tag);
  void BTaste1MouseUp(int tag);
  void BUpgradeClick();
  void BKonecClick();
  void BResetClick();

  // True when the last closing closed the port because the main window's
  // "Schnittstelle nur während Übertragung öffnen" is ticked.
  bool ClosedPortOnExit() const { return m_closedPortOnExit; }
  // The scope panel: the chart, its controls and every sample.
  ScopePanel& scope() const { return *Scope; }
  // The poll timer; other windows stop it around their own frames.
  QTimer* pollTimer() const { return Timer1; }
  // Whether the chart shows series i; its name is monitor().SeriesTitle(i).
  bool SeriesVisible(int channel) const;

  static const QByteArray& GpsSetupMessage();
  // The value label's colour for a series colour.
  static QColor ValueColour(int channel, const QColor& seriesColour);

protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

public Q_SLOTS:
  void reject() override;

private:
  // The keys held as the last click on "Nastavení" ended.
  Qt::KeyboardModifiers m_writeParamModifiers;
  // Controls, named as the users' documentation names them; each carries
  // its name as object name.
  QTimer* Timer1 = nullptr;
  ScopePanel* Scope = nullptr; // the chart with its controls and every sample
  ScopePlot* Chart1 = nullptr;
  QList<ScopeSeries*> Series;
  QGroupBox* GroupBox3 = nullptr;
  QList<QLabel*> ValueLabels; // drawn by the panel they lie on
  ValuePanel* m_valuePanel = nullptr;
  QList<QLabel*> NameLabels;
  QFrame* RxD = nullptr;
  QLabel* LRxDaten = nullptr;
  QFrame* PDisplay = nullptr;
  LedMatrixLine* LCD_Zeile1 = nullptr;
  LedMatrixLine* LCD_Zeile2 = nullptr;
  LedMatrixLine* LCD_Zeile3 = nullptr;
  LedMatrixLine* LCD_Zeile4 = nullptr;
  QPushButton* BTaste1 = nullptr;
  QPushButton* BTaste2 = nullptr;
  QPushButton* BTaste3 = nullptr;
  QPushButton* BTaste4 = nullptr;
  QGroupBox* GroupOsciloskop = nullptr;
  QPushButton* BStart = nullptr;
  QPushButton* BStop = nullptr;
  QSpinBox* SEAnzahlPunkte = nullptr;
  QPushButton* B_OpenGL = nullptr;
  QPushButton* BOSD = nullptr;
  QTabWidget* PageControl = nullptr;
  QSpinBox* REDebugIntervall = nullptr;
  QSpinBox* RERemoteDisplayIntervall = nullptr;
  QListWidget* ChartListBox1 = nullptr;
  QCheckBox* ChkMotorTest = nullptr;
  QComboBox* CBMotorAddress = nullptr;
  QSlider* Slider_ALLE = nullptr;
  QLabel* LMotAlle = nullptr;
  QLabel* LWebLink = nullptr;
  CaptionLabel* LVersion = nullptr;
  QPushButton* BUpgrade = nullptr;
  QPushButton* BKonec = nullptr;
  QPushButton* BReset = nullptr;
  QPushButton* BExportCSV = nullptr;
  QPushButton* BLoadCSV = nullptr;
  QGroupBox* GroupMinvaro = nullptr;
  QPushButton* VL_WriteParam = nullptr;
  QPushButton* BSwitchToPT = nullptr;
  QPushButton* BSwitchToRoutra = nullptr;
  QPushButton* BSwitchToPolaro = nullptr;
  QPushButton* BSwitchToGPS = nullptr;
  // One line above the bottom panel while no board answers.
  QLabel* LNoBoard = nullptr;
  // Beside it: the connection doctor's findings for the port.
  QPushButton* BNoBoardWhy = nullptr;
  QWidget* NoBoardRow = nullptr;
  // What became of the link (lost, waited for, reconnected, another board),
  // as the terminal behind this window says it.
  QLabel* LLinkState = nullptr;
  void ShowLinkState(const QString& text, TermColour colour);

  void ownWindow(QWidget* w);
  static void SetNameLabel(QLabel* label, const QString& name);
  // DebugHost
  void SendFrame(char command, BoardAddr address, const QByteArray& data) override;
  BoardAddr BoardAddress() const override;
  BoardAddr LabelBoardAddress() const override;
  bool View3DVisible() const override;
  void Redraw3D() override;
  bool NavVisible() const override;
  bool ParamWindowVisible() const override;
  QString MainCaption() const override;
  void SetTimerRunning(bool running) override;
  void CaptionChanged(const QString& caption) override;
  void ValueChanged(int row, const QString& text) override;
  void TitlesChanged() override;
  void LabelsComplete() override;
  void DisplayLineChanged(int line, const QString& text) override;
  void DisplayEnabledChanged(bool enabled) override;
  void SpinnerChanged(QChar c) override;
  void SettingsButtonEnabled(bool enabled) override;
  void ShowInformation(const QString& caption, const QString& text) override;
  void NoBoardHintChanged(bool shown) override;
  void ValuesStaleChanged(bool stale) override;
  bool ChartRecording() const override { return Scope->Recording(); }
  void ChartPoint(int channel, int16_t value) override { Scope->ChartPoint(channel, value); }

  void buildWindow();
  QWidget* buildNoBoardRow();
  QLabel* buildLinkState();
  QWidget* buildBottomPanel();
  QVBoxLayout* buildRxIndicator(QWidget* bottom);
  QVBoxLayout* buildViewButtons(QWidget* bottom);
  QGroupBox* buildInfoGroup(QWidget* box);
  QGroupBox* buildMinvaroGroup(QWidget* box);
  void setButtonTips();
  void nameControls();
  QWidget* buildAnalogGroup();
  QWidget* buildDisplay();
  QWidget* buildTabs();
  QWidget* buildButtons();
  void FormPaint();
  void ChannelPaint();
  void RefreshNameLabels();
  void readSettings();
  void writeSettings();
  void FormCloseQuery();
  void FormClose();
  void switchTarget(PassThrough target);
  void wait(int ms);

  ComLink& m_link;
  Dialogs& m_dialogs; // asks the user
  DebugMonitor m_core;
  TFDebugPeers m_peers;
  ReceiveDispatcher* m_dispatcher = nullptr;
  LedMatrixLine* m_lcd[4] = {};
  QPushButton* m_keys[4] = {};
  bool m_settingsRead = false;
  bool m_closing = false;
  bool m_closedPortOnExit = false;
  // Puts the poll timer back on its 50 ms step whenever it stops, so that
  // whoever starts it again gets the first tick after 50 ms, as always.
  QPropertyNotifier m_pollStopped;
};
