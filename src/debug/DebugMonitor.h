#pragma once
#include "core/BoardAddr.h"

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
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
  virtual void SendFrame(char command, BoardAddr address, const QByteArray& data) = 0;
  virtual BoardAddr BoardAddress() const = 0;
  virtual BoardAddr LabelBoardAddress() const = 0;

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
  // No board has answered for DebugMonitor::kNoBoardTicks: the window says
  // what to check; false once a board answers.
  virtual void NoBoardHintChanged(bool shown) {}
  // The link watch gave the link up: the values shown are no longer live,
  // until the next 'D'.
  virtual void ValuesStaleChanged(bool stale) {}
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
  // Ticks (10 s) without any answer before the window says what to check.
  static constexpr uint32_t kNoBoardTicks = 200;

  explicit DebugMonitor(DebugHost& host);

  DebugSettings& Settings() { return m_settings; }
  const DebugSettings& Settings() const { return m_settings; }

  // The window's state, as the poll and the reply handlers keep it.
  bool LinkUp() const { return m_linkUp; }
  bool VersionKnown() const { return m_versionKnown; }
  bool LabelsPending() const { return m_labelsPending; }
  uint8_t NextLabelIndex() const { return m_nextLabelIndex; }
  bool LabelsFromDevice() const { return m_labelsFromDevice; }
  uint32_t SilentTicks() const { return m_silentTicks; }
  uint32_t TickCount() const { return m_tickCount; }
  uint8_t UpperBlock() const { return m_upperBlock; }
  bool ReturnToMain() const { return m_returnToMain; }
  bool ChartReady() const { return m_chartReady; }
  uint32_t SpinnerCount() const { return m_spinnerCount; }
  bool IncompatibilityDecided() const { return m_incompatibilityDecided; }
  bool NoBoardHint() const { return m_noBoardHint; }
  bool ValuesStale() const { return m_valuesStale; }
  const std::array<bool, 4>& KeyDown() const { return m_keyDown; }
  // Last attitude in degrees as the 3D view draws it: pitch = -Nick / 10,
  // roll = Roll / 10, yaw = -Gier / 10; drawn tilted until the first reply.
  float Nick() const { return m_nick; }
  float Roll() const { return m_roll; }
  float Gier() const { return m_gier; }

  // What the window's buttons and other windows change: a board switch
  // forgets the version and fetches the labels again, "UpGrade jednotky &&
  // Terminál..." returns to the main window, a CSV import brings its own names.
  void SetVersionKnown(bool known) { m_versionKnown = known; }
  void SetLabelsPending(bool pending) { m_labelsPending = pending; }
  void SetReturnToMain(bool on) { m_returnToMain = on; }
  void SetLabelsFromDevice(bool fromDevice) { m_labelsFromDevice = fromDevice; }
  // The label fetch goes on at index.
  void SetNextLabelIndex(uint8_t index) { m_nextLabelIndex = index; }
  // Counts on from tick; the subscriptions fall due on their multiples.
  void SetTickCount(uint32_t tick) { m_tickCount = tick; }

  // Motor test controls as the window shows them.
  bool ChkMotorTest() const { return m_chkMotorTest; }
  int MotorAddressIndex() const { return m_motorAddressIndex; } // 0..11 for motor 1..12, kMotorAll for "ALL"
  uint8_t SliderPosition() const { return m_sliderPosition; }
  bool MotorTestWasOn() const { return m_motorTestWasOn; }
  void SetChkMotorTest(bool on) { m_chkMotorTest = on; }
  void SetMotorAddressIndex(int index) { m_motorAddressIndex = index; }
  void SetSliderPosition(uint8_t position) { m_sliderPosition = position; }

  // One tick of the 50 ms timer. It does nothing while *flag is set (the
  // firmware update's flag, owned by the window).
  // Asked on every tick; true while a firmware update runs.
  void WatchUpdate(std::function<bool()> updating) { m_updateInProgress = std::move(updating); }
  // Whether the coming tick only counts: an odd tick while the link is up
  // (or the motor test runs), with no 3D view to redraw and no firmware
  // update under way. It sends nothing and shows nothing before the
  // silence limit, so it may run together with the tick before it.
  bool NextTickOnlyCounts() const;
  void PollTick();

  // Reply handlers.
  void OnLinkReply();
  void OnVersionReply();
  void ShowLabel(uint8_t index, const uint8_t* text, int textLength);
  void ShowDebugValues(const uint8_t* payload, int length);
  void ShowDisplayLine(int line, const uint8_t* chars, int count);
  void OnAttitudeReply(const uint8_t* payload, int length);
  void ResetSilentTicks()
  {
    m_silentTicks = 0;
    BoardAnswered();
  }
  // Any reply of a board: the no-board count starts again.
  void BoardAnswered();

  // Window lifecycle.
  void ChannelPaintDone() { m_chartReady = true; }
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
  QString NameLabel(int row) const { return m_titles.at(row + (m_upperBlock ? kRows : 0)); }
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
  void send(char command, BoardAddr address, const QByteArray& data = {});
  // The board the poll, version and label requests go to ("Adresa").
  BoardAddr target() const { return BoardAddr(uint8_t(m_settings.SEAdresse)); }
  void sendPoll();
  void linkWatch();
  void motorTestFrame();
  void displayRequest(uint32_t tick);
  void showRowValue(int channel);

  DebugHost& m_host;
  DebugSettings m_settings;
  bool m_linkUp = false;
  bool m_versionKnown = false;
  bool m_labelsPending = true;
  uint8_t m_nextLabelIndex = 0;
  bool m_labelsFromDevice = true;
  uint32_t m_silentTicks = 0;
  uint32_t m_tickCount = 0;
  uint8_t m_upperBlock = 0;
  bool m_returnToMain = false;
  bool m_chartReady = false;
  uint32_t m_spinnerCount = 0;
  bool m_incompatibilityDecided = false;
  uint32_t m_unansweredTicks = 0;
  bool m_noBoardHint = false;
  bool m_valuesStale = false;
  bool m_chkMotorTest = false;
  int m_motorAddressIndex = 0;
  uint8_t m_sliderPosition = 0;
  bool m_motorTestWasOn = false;
  std::array<bool, 4> m_keyDown{};
  float m_nick = 45, m_roll = 45, m_gier = 45;
  std::function<bool()> m_updateInProgress;
  std::array<QString, kChannels> m_titles;
  std::array<std::optional<int16_t>, kChannels> m_values;
  std::array<std::optional<int16_t>, kRows> m_shownRows; // what each row was last told to show
  QStringList m_lines{"", "", "", ""};
};
