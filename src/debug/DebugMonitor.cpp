#include "debug/DebugMonitor.h"

#include "debug/DebugText.h"

#include <algorithm>

namespace {
const char* const kVelkaro = "--= Velkaro  =--";

int clampStep(int v, int lo, int hi, int step)
{
  v = std::clamp(v, lo, hi);
  return lo + (v - lo) / step * step;
}
} // namespace

void DebugSettings::clamp()
{
  SEAnzahlPunkte = std::clamp(SEAnzahlPunkte, 10, 1000);
  REDebugIntervall = clampStep(REDebugIntervall, 50, 10000, 50);
  RERemoteDisplayIntervall = clampStep(RERemoteDisplayIntervall, 50, 10000, 50);
  SEAdresse = std::clamp(SEAdresse, 0, int(BoardAddr::kHighest));
}

DebugMonitor::DebugMonitor(DebugHost& host) : m_host(host)
{
  for (int i = 0; i < kChannels; ++i)
    m_titles[i] = QString("Analog%1").arg(i);
}

void DebugMonitor::send(char command, BoardAddr address, const QByteArray& data)
{
  m_host.SendFrame(command, address, data);
}

void DebugMonitor::sendPoll()
{
  // The poll's byte means nothing to the boards.
  send('g', target(), QByteArray(1, '\0'));
}

uint8_t DebugMonitor::DebugIntervalByte() const
{
  // The interval travels in 10 ms units in one byte; longer settings ask for
  // the longest interval the byte can carry.
  return uint8_t(std::min(m_settings.REDebugIntervall / 10, 255));
}

int DebugMonitor::DisplayDivisor() const
{
  return std::clamp(m_settings.RERemoteDisplayIntervall / 50, 1, 200);
}

void DebugMonitor::PollTick()
{
  if (m_updateInProgress && m_updateInProgress())
    return;
  if (m_host.View3DVisible())
    m_host.Redraw3D();
  if (!m_noBoardHint && ++m_unansweredTicks >= kNoBoardTicks) {
    m_noBoardHint = true;
    m_host.NoBoardHintChanged(true);
  }
  // Replies and nested ticks may run inside every send below; this tick keeps
  // its own number for the divisors.
  const uint32_t tick = ++m_tickCount;

  if (!m_chkMotorTest && !m_linkUp) {
    // The stop frame after a motor test must go out whether or not a board
    // answers the poll, or the motors would keep their last set point.
    if (m_motorTestWasOn && tick % 6 == 0)
      motorTestFrame();
    sendPoll();
    return;
  }
  if (tick % 2) {
    linkWatch();
    return;
  }
  if (!m_chkMotorTest) {
    if (!m_versionKnown)
      send('v', target());
    else if (m_labelsPending)
      send('a', target(), QByteArray(1, char(m_nextLabelIndex)));
  }
  if (tick % 6 == 0)
    motorTestFrame();
  if (!m_chkMotorTest) {
    displayRequest(tick);
    if (tick % 52 == 0)
      send('d', BoardAddr::Attached, QByteArray(1, char(DebugIntervalByte())));
    if (tick % 55 == 0)
      send('c', BoardAddr::Attached, QByteArray(1, char(m_host.View3DVisible() ? 5 : 0)));
    if (tick % 123 == 0)
      send('o', BoardAddr::Attached, QByteArray(1, char(m_host.NavVisible() ? 19 : 0)));
  }
  linkWatch();
}

bool DebugMonitor::NextTickOnlyCounts() const
{
  if ((m_tickCount + 1) % 2 == 0 || (!m_chkMotorTest && !m_linkUp))
    return false;
  if (m_updateInProgress && m_updateInProgress())
    return false;
  return !m_host.View3DVisible();
}

// Runs once on every tick that gets past the poll, odd or even, so the limit
// counts 50 ms ticks.
void DebugMonitor::linkWatch()
{
  ++m_silentTicks;
  if (m_silentTicks > kSilenceLimit)
    ShowDisconnected();
}

void DebugMonitor::displayRequest(uint32_t tick)
{
  if (tick % uint32_t(DisplayDivisor()) != 0)
    return;
  uint8_t keys = 0;
  for (int k = 0; k < 4; ++k)
    if (m_keyDown[k])
      keys |= uint8_t(1 << k);
  m_keyDown.fill(false);
  // The parameter window shows the sticks instead; a key pressed meanwhile is dropped.
  if (m_host.ParamWindowVisible())
    send('p', BoardAddr::Pilotra);
  else
    send('h', BoardAddr::Attached, QByteArray(1, char(keys)));
}

QByteArray DebugMonitor::MotorTestPayload() const
{
  QByteArray p(kMotors, '\0');
  if (!m_chkMotorTest)
    return p;
  if (m_motorAddressIndex == kMotorAll)
    p.fill(char(m_sliderPosition));
  else if (m_motorAddressIndex >= 0 && m_motorAddressIndex < kMotors)
    p[m_motorAddressIndex] = char(m_sliderPosition);
  return p;
}

void DebugMonitor::motorTestFrame()
{
  const bool on = m_chkMotorTest;
  const QByteArray p = MotorTestPayload();
  if (on)
    m_motorTestWasOn = true;
  // One all-zero frame after the test is switched off stops the motors.
  const bool sendIt = on || m_motorTestWasOn;
  if (!on)
    m_motorTestWasOn = false;
  if (sendIt)
    send('t', BoardAddr::Pilotra, p);
}

void DebugMonitor::BoardAnswered()
{
  m_unansweredTicks = 0;
  if (!m_noBoardHint)
    return;
  m_noBoardHint = false;
  m_host.NoBoardHintChanged(false);
}

void DebugMonitor::OnLinkReply()
{
  BoardAnswered();
  m_linkUp = true;
  m_host.DisplayEnabledChanged(true);
}

void DebugMonitor::OnVersionReply()
{
  BoardAnswered();
  sendPoll();
  m_host.SettingsButtonEnabled(m_host.BoardAddress() == BoardAddr::Pilotra);
  m_versionKnown = true;
}

void DebugMonitor::ShowLabel(uint8_t index, const uint8_t* text, int textLength)
{
  BoardAnswered();
  m_host.CaptionChanged(QString("Getting label %1...").arg(index));
  if (index < kChannels) {
    SetSeriesTitle(index, debugtext::TrimLabel(text, std::min(textLength, 16)));
    if (index + 1 == kChannels) {
      m_labelsPending = false;
      m_host.CaptionChanged(m_host.MainCaption());
      m_host.LabelsComplete();
      SetDisplayLine(2, m_host.BoardAddress() == BoardAddr::Polaro ? "       Polaro       "
                                                                   : " waiting for data.. ");
    } else {
      ++m_nextLabelIndex;
    }
    return;
  }
  if (m_incompatibilityDecided)
    return;
  m_incompatibilityDecided = true;
  if (index == 73 || index == 87)
    m_host.ShowInformation("INFORMATION", "Hardware is NOT compatible with Velkaro-Tool  - please update...");
}

void DebugMonitor::SetSeriesTitle(int channel, const QString& title)
{
  if (channel < 0 || channel >= kChannels)
    return;
  m_titles[channel] = title;
  m_host.TitlesChanged();
}

QString DebugMonitor::ValueText(int row) const
{
  const auto& v = m_values.at(row + (m_upperBlock ? kRows : 0));
  return v ? QString::number(*v) : QString("??");
}

void DebugMonitor::ShowDebugValues(const uint8_t* payload, int length)
{
  if (!m_chartReady)
    return;
  const bool recording = m_host.ChartRecording();
  for (int i = 0; i < kChannels; ++i) {
    // A short reply leaves the channels it does not carry as they were.
    if (3 + 2 * i >= length)
      break;
    m_values[i] = int16_t(uint16_t(payload[2 + 2 * i] | (payload[3 + 2 * i] << 8)));
    // Only a row whose value differs from what it shows is reported.
    const bool shown = m_upperBlock ? i >= kRows : i < kRows;
    if (shown && m_shownRows[size_t(i % kRows)] != m_values[i]) {
      m_shownRows[size_t(i % kRows)] = m_values[i];
      m_host.ValueChanged(i % kRows, debugtext::FormatValue(payload[2 + 2 * i], payload[3 + 2 * i]));
    }
    if (recording)
      m_host.ChartPoint(i, *m_values[i]);
  }
  if (m_valuesStale) {
    m_valuesStale = false;
    m_host.ValuesStaleChanged(false);
  }
  m_host.SpinnerChanged(debugtext::SpinnerChar(m_spinnerCount));
  ++m_spinnerCount;
  // Values from another board than the labels: fetch the labels again, from
  // the first one. A fetch already under way goes on where it is.
  if (m_host.LabelBoardAddress() != m_host.BoardAddress() && !m_labelsPending) {
    m_labelsPending = true;
    m_nextLabelIndex = 0;
  }
}

void DebugMonitor::ShowDisplayLine(int line, const uint8_t* chars, int count)
{
  if (line < 0 || line > 3)
    return;
  const int n = std::min(count, 20);
  QString text = debugtext::DisplayLineText(chars, n);
  // Positions a short reply does not carry keep what the line showed.
  const QString old = m_lines.value(line);
  if (n < 20 && old.size() > n)
    text += old.mid(n, 20 - n);
  SetDisplayLine(line, text);
}

void DebugMonitor::OnAttitudeReply(const uint8_t* payload, int length)
{
  // Tenths of a degree from the board. Pitch and yaw are kept with the sign
  // turned, as the 3D view turns the model: a board nosing down (Nick > 0)
  // tips the model's far arm down.
  const auto angle = [&](int off, float sign, float& out) {
    if (off + 1 < length)
      out = sign * float(int16_t(uint16_t(payload[off] | (payload[off + 1] << 8)))) / 10.0f;
  };
  angle(0, -1.0f, m_nick);
  angle(2, 1.0f, m_roll);
  angle(4, -1.0f, m_gier);
}

void DebugMonitor::SetDisplayLine(int line, const QString& text)
{
  if (line < 0 || line > 3)
    return;
  m_lines[line] = text;
  m_host.DisplayLineChanged(line, text);
}

void DebugMonitor::SetBanner(const QString& l1, const QString& l2, const QString& l3, const QString& l4)
{
  SetDisplayLine(0, l1);
  SetDisplayLine(1, l2);
  SetDisplayLine(2, l3);
  SetDisplayLine(3, l4);
}

void DebugMonitor::FormShow()
{
  m_host.SetTimerRunning(true);
  m_returnToMain = false;
  m_unansweredTicks = 0;
  m_nextLabelIndex = 0;
  m_labelsPending = true;
  SetBanner(kVelkaro, "", "", "");
}

void DebugMonitor::ShowDisconnected()
{
  m_linkUp = false;
  m_host.DisplayEnabledChanged(false);
  SetBanner(kVelkaro, "", "  Keine Verbindung  ", "");
  m_silentTicks = 0;
  if (!m_valuesStale) {
    m_valuesStale = true;
    m_host.ValuesStaleChanged(true);
  }
}

void DebugMonitor::SEAdresseChange(int address)
{
  m_settings.SEAdresse = std::clamp(address, 0, int(BoardAddr::kHighest));
  m_host.SetTimerRunning(false);
  m_host.CaptionChanged("Verbinde mit Velkaro...");
  SetBanner(kVelkaro, "", " Verbinde...        ", "");
  m_linkUp = false;
  m_host.DisplayEnabledChanged(false);
  m_silentTicks = 0;
  send('i', BoardAddr::Attached, QByteArray(4, '\0'));
  m_versionKnown = false;
  m_host.SetTimerRunning(true);
}

bool DebugMonitor::FormCloseQuery()
{
  send('t', target(), QByteArray(4, '\0'));
  return m_labelsFromDevice;
}

void DebugMonitor::FormCloseSend()
{
  m_host.SetTimerRunning(false);
  send('d', BoardAddr::Attached, QByteArray(1, '\0'));
  ShowDisconnected();
}

void DebugMonitor::ToggleUpperBlock()
{
  m_upperBlock = m_upperBlock ? 0 : 1;
  // The rows show the other block's values from the next reply on, each row.
  m_shownRows.fill(std::nullopt);
  m_host.TitlesChanged();
}

void DebugMonitor::KeyPress(int tag)
{
  if (tag < 0 || tag > 3)
    return;
  m_keyDown[tag] = true;
  PollTick();
}

void DebugMonitor::KeyRelease(int tag)
{
  if (tag < 0 || tag > 3)
    return;
  // A press stays until a display request has carried it: a click shorter
  // than the display interval would otherwise never reach the board. The
  // request clears it, so a press still goes out once at most.
  PollTick();
}
