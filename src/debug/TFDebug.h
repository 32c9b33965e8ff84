#pragma once
#include "debug/DebugMonitor.h"
#include "debug/ScopePanel.h"

#include <QDialog>
#include <QList>
#include <QStringList>
#include <functional>

class ComLink;
class LedMatrixLine;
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

// What the debug window reaches outside itself. The application fills it in
// when all windows exist; every entry may stay empty.
struct TFDebugPeers
{
  QWidget* mainWindow = nullptr;  // its caption; closing it ends the program
  QDialog* paramWindow = nullptr; // opened modally by "Nastavení"
  QWidget* view3D = nullptr;
  QDialog* navWindow = nullptr;
  QDialog* gpsWindow = nullptr;
  const uint8_t* boardAddress = nullptr; // written by the receive dispatch
  const uint8_t* labelBoardAddress = nullptr;
  std::function<void()> redraw3D;
  std::function<void(bool)> setMixerTabVisible;
  std::function<bool()> closeComportOnExit; // "Schnittstelle nur während Übertragung öffnen"
};

// The debug window: 32 live values under their names, the chart, the remote
// display with its keys, the motor test and the board switching buttons. Its
// 50 ms timer drives all periodic requests of the program.
class TFDebug : public QDialog, private DebugHost
{
  Q_OBJECT
public:
  explicit TFDebug(ComLink& link, QWidget* parent = nullptr);
  ~TFDebug() override;

  void setPeers(const TFDebugPeers& peers);
  const TFDebugPeers& peers() const { return m_peers; }

  // Set while a firmware update runs: the poll timer stays quiet.
  bool UpdateInProgress = false;
  // The remote display's four lines (0..3); the firmware update writes
  // its progress into lines 2 and 3.
  void SetDisplayLine(int line, const QString& text);
  QString DisplayLine(int line) const;

  DebugMonitor& monitor() { return m_core; }

  // Handlers the receive dispatch calls.
  void ShowDebugValues(const uint8_t* payload, int length) { m_core.ShowDebugValues(payload, length); }
  void ShowLabel(uint8_t index, const uint8_t* text, int length) { m_core.ShowLabel(index, text, length); }
  void ShowDisplayLine(int line, const uint8_t* chars, int count)
  {
    m_core.ShowDisplayLine(line, chars, count);
  }
  void OnLinkReply() { m_core.OnLinkReply(); }
  void OnVersionReply() { m_core.OnVersionReply(); }
  void OnAttitudeReply(const uint8_t* payload, int length) { m_core.OnAttitudeReply(payload, length); }
  void ResetSilentTicks() { m_core.ResetSilentTicks(); }
  bool Recording() const { return Scope->Recording(); }
  void AddSample() { Scope->AddSample(); }

  // Lifecycle operations other windows use.
  void PollTick();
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

  // Controls, named as the users' documentation names them.
  QTimer* Timer1 = nullptr;
  ScopePanel* Scope = nullptr; // the chart with its controls and every sample
  ScopePlot* Chart1 = nullptr;
  QList<ScopeSeries*> Series;
  QGroupBox* GroupBox3 = nullptr;
  QList<QLabel*> ValueLabels;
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
  QLabel* LVersion = nullptr;
  QPushButton* BUpgrade = nullptr;
  QPushButton* BKonec = nullptr;
  QPushButton* BExportCSV = nullptr;
  QPushButton* BLoadCSV = nullptr;
  QGroupBox* GroupMinvaro = nullptr;
  QPushButton* VL_WriteParam = nullptr;
  QPushButton* BSwitchToPT = nullptr;
  QPushButton* BSwitchToRoutra = nullptr;
  QPushButton* BSwitchToPolaro = nullptr;
  QPushButton* BSwitchToGPS = nullptr;

  static const QByteArray& LinkSwitchSequence();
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
  void ownWindow(QWidget* w);
  static void SetNameLabel(QLabel* label, const QString& name);
  // DebugHost
  void SendFrame(char command, uint8_t address, const QByteArray& data) override;
  uint8_t BoardAddress() const override;
  uint8_t LabelBoardAddress() const override;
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
  bool ChartRecording() const override { return Scope->Recording(); }
  void ChartPoint(int channel, int16_t value) override { Scope->ChartPoint(channel, value); }

  void buildWindow();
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
  void switchTarget(int target, int firstWait);
  void wait(int ms);

  ComLink& m_link;
  DebugMonitor m_core;
  TFDebugPeers m_peers;
  LedMatrixLine* m_lcd[4] = {};
  QPushButton* m_keys[4] = {};
  bool m_settingsRead = false;
  bool m_closing = false;
};
