#include "gps/GpsReceiverView.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kPayload = 6; // sync (2), class, id, length (2)
constexpr uint8_t kNav = 0x01, kSol = 0x06, kSvInfo = 0x30;

// Little-endian field readers that never read past n bytes; false when the
// field is not all there.
bool u8(const uint8_t* p, int n, int off, int& out)
{
  if (off < 0 || off + 1 > n)
    return false;
  out = p[off];
  return true;
}

bool u32(const uint8_t* p, int n, int off, uint32_t& out)
{
  if (off < 0 || off + 4 > n)
    return false;
  out =
      uint32_t(p[off]) | uint32_t(p[off + 1]) << 8 | uint32_t(p[off + 2]) << 16 | uint32_t(p[off + 3]) << 24;
  return true;
}

} // namespace

QString GpsReceiverView::FixModeText(int fixType)
{
  switch (fixType) {
  case 0:
    return "no Fix!";
  case 2:
    return "2D-Fix";
  case 3:
    return "3D-Fix";
  default:
    return {};
  }
}

int GpsReceiverView::UtcSecondOfDay(uint32_t towMs)
{
  constexpr qint64 kWeek = 604800, kDay = 86400, kLeap = 13;
  qint64 t = (qint64(towMs / 1000) - kLeap) % kWeek;
  if (t < 0)
    t += kWeek;
  return int(t % kDay);
}

uint32_t GpsReceiverView::SignalColour(int cno, bool used)
{
  if (used)
    return kLime;
  if (cno < 25)
    return kSilver;
  if (cno < 35)
    return kYellow;
  return kGreen;
}

QString GpsReceiverView::ClockText() const
{
  return QString("%1:%2:%3")
      .arg(m_clock / 3600, 2, 10, QChar('0'))
      .arg(m_clock / 60 % 60, 2, 10, QChar('0'))
      .arg(m_clock % 60, 2, 10, QChar('0'));
}

void GpsReceiverView::Opened(qint64 nowMs)
{
  m_opened = nowMs;
  m_lastGood = m_lastSol = m_lastSvInfo = m_lastBad = -1;
  m_badSinceOpen = 0;
}

void GpsReceiverView::BadPacket(qint64 nowMs)
{
  ++m_bad;
  ++m_badSinceOpen;
  m_lastBad = nowMs;
}

int GpsReceiverView::ComDataPacket2Packet(const QByteArray& packet, qint64 nowMs)
{
  if (packet.size() <= 3)
    return Nothing;
  // The work buffer: a packet longer than it is read as far as it reaches.
  // Fields are read only inside the payload the packet carries, so a short
  // packet shows what it has and leaves the rest.
  uint8_t work[kWorkBuffer];
  const int size = int(std::min<qsizetype>(packet.size(), kWorkBuffer));
  std::copy_n(reinterpret_cast<const uint8_t*>(packet.constData()), size, work);
  if (work[0] != 0xB5 || work[1] != 0x62)
    return Nothing;
  m_lastGood = nowMs;
  // The payload ends where the length field says, and never later than
  // the checksum's two bytes before the packet's end.
  int end = std::max(0, size - 2);
  if (size >= kPayload)
    end = std::min(end, kPayload + (work[4] | work[5] << 8));
  const int n = std::max(0, end - kPayload);
  const uint8_t* payload = work + kPayload;

  int changed = Nothing;
  if (work[2] == kNav && work[3] == kSol) {
    navSol(payload, n);
    m_lastSol = nowMs;
    changed |= SolutionChanged;
  }
  if (work[2] == kNav && work[3] == kSvInfo) {
    navSvInfo(payload, n);
    m_lastSvInfo = nowMs;
    changed |= SatellitesChanged;
  }
  return changed;
}

void GpsReceiverView::navSol(const uint8_t* p, int n)
{
  ++m_solutions;
  DataCount = QString::number(GpsSolutionCount);
  ++GpsSolutionCount;
  int v = 0;
  if (u8(p, n, 47, v)) {
    m_used = v;
    Satellites = QString::number(v);
  }
  if (u8(p, n, 10, v)) {
    m_fixType = v;
    FixMode = FixModeText(v);
  }
  int flags = 0;
  uint32_t tow = 0;
  if (u8(p, n, 11, flags) && u32(p, n, 0, tow)) {
    const bool valid = (flags & 0x04) && (flags & 0x08);
    m_clock = valid ? UtcSecondOfDay(tow) : 0;
  }
  uint32_t x = 0, y = 0, z = 0;
  if (u32(p, n, 12, x) && u32(p, n, 16, y) && u32(p, n, 20, z) && (m_fixType == 2 || m_fixType == 3) &&
      (x || y || z))
    m_position = FromEcef(qint32(x) / 100.0, qint32(y) / 100.0, qint32(z) / 100.0);
  else
    m_position = Position();
}

GpsReceiverView::Position GpsReceiverView::FromEcef(double x, double y, double z)
{
  // WGS84; the latitude converges to well below a millimetre in a few steps.
  constexpr double a = 6378137.0, f = 1 / 298.257223563, e2 = f * (2 - f);
  constexpr double kDeg = 180.0 / 3.14159265358979323846;
  Position pos;
  const double p = std::hypot(x, y);
  double lat = std::atan2(z, p * (1 - e2));
  double h = 0;
  for (int i = 0; i < 8; ++i) {
    const double s = std::sin(lat);
    const double N = a / std::sqrt(1 - e2 * s * s);
    h = std::abs(std::cos(lat)) > 1e-9 ? p / std::cos(lat) - N : std::abs(z) / std::abs(s) - N * (1 - e2);
    lat = std::atan2(z, p * (1 - e2 * N / (N + h)));
  }
  pos.valid = true;
  pos.latitude = lat * kDeg;
  pos.longitude = std::atan2(y, x) * kDeg;
  pos.height = h;
  return pos;
}

void GpsReceiverView::navSvInfo(const uint8_t* p, int n)
{
  ++m_svInfos;
  constexpr int kFirst = 8, kBlock = 12;
  // The columns always show 16 blocks; a block the message does not carry
  // shows empty rather than what an earlier message left.
  for (int i = 0; i < kChannels; ++i) {
    const int o = kFirst + kBlock * i;
    Channel c;
    if (o + 5 <= n) {
      c.present = true;
      c.svid = p[o + 1];
      c.used = p[o + 2] & 0x01;
      c.quality = p[o + 3];
      c.cno = p[o + 4];
    }
    c.colour = SignalColour(c.cno, c.used);
    m_channels[i] = c;
  }
  // The sky plot takes every channel the message carries.
  m_sky.clear();
  for (int o = kFirst; o + kBlock <= n; o += kBlock) {
    const int elevation = int8_t(p[o + 5]);
    const int azimuth = int16_t(uint16_t(p[o + 6] | p[o + 7] << 8));
    // A satellite whose place the receiver does not know has no position.
    if (p[o + 1] == 0 || elevation < 0 || elevation > 90 || azimuth < 0 || azimuth > 360 ||
        (elevation == 0 && azimuth == 0))
      continue;
    m_sky.append({p[o + 1], elevation, azimuth % 360, SignalColour(p[o + 4], p[o + 2] & 0x01)});
  }
}

QString GpsReceiverView::NoFixReason(qint64 nowMs) const
{
  const auto recent = [&](qint64 t) { return t >= 0 && nowMs - t < kQuietMs; };
  const bool svInfoMissing = !recent(m_lastSvInfo) && nowMs - m_opened >= kQuietMs;
  const QString noSvInfo = "NAV-SVINFO not enabled, so no satellite signals are shown";
  if (!recent(m_lastGood)) {
    if (recent(m_lastBad))
      return QString(
                 "the receiver's data arrive damaged (%1 with a wrong checksum dropped) — check the cable "
                 "and the line speed")
          .arg(m_badSinceOpen);
    if (nowMs - m_opened < kQuietMs && m_lastGood < 0)
      return "waiting for the receiver…";
    return "no data from the receiver — check the pass-through";
  }
  if (!recent(m_lastSol))
    return "the receiver sends no NAV-SOL, so there is no fix to show";
  if (m_fixType == 3 || m_fixType == 4)
    return svInfoMissing ? noSvInfo : QString();
  QString line;
  const int n = std::max(0, m_used);
  const QString used = n == 1 ? QString("1 satellite used") : QString("%1 satellites used").arg(n);
  // Four satellites are the least a 3D fix needs; with them in use what is
  // missing is the receiver's own solution.
  if (m_fixType == 2 && n >= 4)
    line = QString("2D fix only, %1, waiting for the receiver to compute a 3D fix").arg(used);
  else if (m_fixType == 2)
    line = QString("2D fix only, %1, 4 needed for a 3D fix").arg(used);
  else if (n >= 4)
    line = QString("receiving, %1, waiting for the receiver to compute a fix").arg(used);
  else
    line = QString("receiving, %1, 4 needed for a 3D fix").arg(used);
  if (svInfoMissing)
    line += "; " + noSvInfo;
  return line;
}
