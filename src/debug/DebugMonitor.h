#pragma once
#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>

// The debug window's stored settings (section "Debug").
struct DebugSettings
{
  int SEAnzahlPunkte = 200;           // 10..1000: chart points on the time axis
  int REDebugIntervall = 100;         // 50..10000 ms, step 50: debug data interval
  int RERemoteDisplayIntervall = 150; // 50..10000 ms, step 50: remote display refresh
  int SEAdresse = 0;                  // 0..26: target of the poll, version and label requests
  quint32 ActiveSeries = 65535;       // bit i: series i visible

  // Brings every value into its range (and onto its step).
  void clamp();
};

// What the poll logic needs from its surroundings: a way to send frames, the
// addresses the receive dispatch recorded, the other windows' visibility, and
// places to show what changed. The window implements it; tests implement it
// without any window.
class DebugHost
{
public:
  virtual ~DebugHost() = default;
  virtual void SendFrame(char command, uint8_t address, const QByteArray& data) = 0;
  virtual uint8_t BoardAddress() const = 0;
  virtual uint8_t LabelBoardAddress() const = 0;

  virtual bool View3DVisible() const { return false; }
  virtual void Redraw3D() {}
  virtual bool NavVisible() const { return false; }
  virtual bool ParamWindowVisible() const { return false; }
  virtual QString MainCaption() const { return {}; }
  virtual void SetTimerRunning(bool running) {}

  virtual void CaptionChanged(const QString& caption) {}
  virtual void ValueChanged(int row, const QString& text) {}
  virtual void TitlesChanged() {}
  virtual void LabelsComplete() {}
  virtual void DisplayLineChanged(int line, const QString& text) {}
  virtual void DisplayEnabledChanged(bool enabled) {}
  virtual void SpinnerChanged(QChar c) {}
  virtual void SettingsButtonEnabled(bool enabled) {}
  virtual void ShowInformation(const QString& caption, const QString& text) {}
  virtual bool ChartRecording() const { return false; }
  virtual void ChartPoint(int channel, int16_t value) {}
};

// The debug monitor without its window: the 50 ms poll with its link watch,
// the label fetch, the value rows, the remote display lines and keys and the
// motor test. Every request goes out through DebugHost::SendFrame, which may
// handle replies before it returns, so each step reads the state afresh.
class DebugMonitor
{
public:
  static constexpr int kChannels = 32;
  static constexpr int kRows = 16;
  static constexpr int kMotors = 12;
  static constexpr int kMotorAll = 12; // index of "ALL" in the address list
  // A link without a sign of life for this many ticks (about 3 s) is lost.
  static constexpr uint32_t kSilenceLimit = 60;

  explicit DebugMonitor(DebugHost& host);

  DebugSettings Settings;

  bool LinkUp = false;
  bool VersionKnown = false;
  bool LabelsPending = true;
  uint8_t NextLabelIndex = 0;
  bool LabelsFromDevice = true;
  uint32_t SilentTicks = 0;
  uint32_t TickCount = 0;
  uint8_t UpperBlock = 0;
  bool ReturnToMain = false;
  bool ChartReady = false;
  uint32_t SpinnerCount = 0;
  bool IncompatibilityDecided = false;
  std::array<bool, 4> KeyDown{};

  // Motor test controls as the window shows them.
  bool ChkMotorTest = false;
  int MotorAddressIndex = 0; // 0..11 for motor 1..12, kMotorAll for "ALL"
  uint8_t SliderPosition = 0;
  bool MotorTestWasOn = false;

  // Last attitude in degrees as the 3D view draws it: pitch = -Nick / 10,
  // roll = Roll / 10, yaw = -Gier / 10; drawn tilted until the first reply.
  float Nick = 45, Roll = 45, Gier = 45;

  // One tick of the 50 ms timer. It does nothing while *flag is set (the
  // firmware update's flag, owned by the window).
  void WatchUpdateFlag(const bool* flag) { m_updateInProgress = flag; }
  void PollTick();

  // Reply handlers.
  void OnLinkReply();
  void OnVersionReply();
  void ShowLabel(uint8_t index, const uint8_t* text, int textLength);
  void ShowDebugValues(const uint8_t* payload, int length);
  void ShowDisplayLine(int line, const uint8_t* chars, int count);
  void OnAttitudeReply(const uint8_t* payload, int length);
  void ResetSilentTicks() { SilentTicks = 0; }

  // Window lifecycle.
  void ChannelPaintDone() { ChartReady = true; }
  void FormShow(); // the state part: timer, label fetch from 0, start banner
  void ShowDisconnected();
  void SEAdresseChange(int address);
  // Sends the motors' stop frame; true when the mask should be stored.
  bool FormCloseQuery();
  // The first half of closing: end the debug data, show the link as lost.
  void FormCloseSend();

  void ToggleUpperBlock();
  void KeyPress(int tag);
  void KeyRelease(int tag);

  // The 12 set points of the next motor test frame.
  QByteArray MotorTestPayload() const;

  QString SeriesTitle(int channel) const { return m_titles.at(channel); }
  void SetSeriesTitle(int channel, const QString& title);
  // The name shown in row r (0..15) with the current block.
  QString NameLabel(int row) const { return m_titles.at(row + (UpperBlock ? kRows : 0)); }
  // The value text of row r, "??" before the first value.
  QString ValueText(int row) const;
  std::optional<int16_t> Value(int channel) const { return m_values.at(channel); }

  QString DisplayLine(int line) const { return m_lines.value(line); }
  void SetDisplayLine(int line, const QString& text);
  void SetBanner(const QString& l1, const QString& l2, const QString& l3, const QString& l4);

  // Bytes of the requests as they go out.
  uint8_t DebugIntervalByte() const;
  int DisplayDivisor() const;

private:
  void send(char command, uint8_t address, const QByteArray& data = {});
  void sendPoll();
  void linkWatch();
  void motorTestFrame();
  void displayRequest(uint32_t tick);
  void showRowValue(int channel);

  DebugHost& m_host;
  const bool* m_updateInProgress = nullptr;
  std::array<QString, kChannels> m_titles;
  std::array<std::optional<int16_t>, kChannels> m_values;
  QStringList m_lines{"", "", "", ""};
};
