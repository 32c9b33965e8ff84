#include "sim/SimGps.h"

#include <QFile>
#include <algorithm>
#include <cmath>

namespace {

constexpr uint8_t kSync1 = 0xB5, kSync2 = 0x62;
constexpr uint8_t kNav = 0x01, kSol = 0x06, kSvInfo = 0x30;
constexpr uint8_t kCfg = 0x06, kMsg = 0x01;

void put(QByteArray& b, int offset, quint32 v, int width)
{
  for (int i = 0; i < width; ++i)
    b[offset + i] = char((v >> (8 * i)) & 0xFF);
}

// Splits a byte stream into whole UBX messages (sync, class, id, length,
// payload, checksum); anything between them is skipped.
QList<QByteArray> splitMessages(const QByteArray& b)
{
  QList<QByteArray> out;
  int i = 0;
  while (i + 8 <= b.size()) {
    if (uint8_t(b[i]) != kSync1 || uint8_t(b[i + 1]) != kSync2) {
      ++i;
      continue;
    }
    const int len = uint8_t(b[i + 4]) | uint8_t(b[i + 5]) << 8;
    if (i + 8 + len > b.size())
      break;
    out.append(b.mid(i, 8 + len));
    i += 8 + len;
  }
  return out;
}

bool isMessage(const QByteArray& m, uint8_t cls, uint8_t id)
{
  return m.size() >= 4 && uint8_t(m[2]) == cls && uint8_t(m[3]) == id;
}

} // namespace

SimGps::SimGps(quint32 seed) : m_rng(seed * 104729u + 17) {}

QByteArray SimGps::message(uint8_t cls, uint8_t id, const QByteArray& payload)
{
  QByteArray m;
  m.append(char(kSync1));
  m.append(char(kSync2));
  m.append(char(cls));
  m.append(char(id));
  m.append(char(payload.size() & 0xFF));
  m.append(char(payload.size() >> 8));
  m.append(payload);
  uint8_t a = 0, b = 0;
  for (int i = 2; i < m.size(); ++i) {
    a = uint8_t(a + uint8_t(m[i]));
    b = uint8_t(b + a);
  }
  m.append(char(a));
  m.append(char(b));
  return m;
}

bool SimGps::loadCapture(const QString& path, QString* error)
{
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    if (error)
      *error = QString("cannot read the GPS capture %1: %2").arg(path, f.errorString());
    return false;
  }
  QList<QList<QByteArray>> epochs;
  for (const QByteArray& m : splitMessages(f.readAll())) {
    if (isMessage(m, kNav, kSol))
      epochs.append(QList<QByteArray>());
    if (!epochs.isEmpty())
      epochs.last().append(m);
  }
  if (epochs.isEmpty()) {
    if (error)
      *error = QString("the GPS capture %1 holds no NAV-SOL message").arg(path);
    return false;
  }
  m_epochs = epochs;
  m_epoch = 0;
  return true;
}

void SimGps::feed(const QByteArray& in)
{
  m_in.append(in);
  for (;;) {
    const int start = m_in.indexOf(QByteArray("\xB5\x62", 2));
    if (start < 0) {
      m_in = m_in.right(1); // a sync character may be cut in two
      return;
    }
    m_in.remove(0, start);
    if (m_in.size() < 8)
      return;
    const int len = uint8_t(m_in[4]) | uint8_t(m_in[5]) << 8;
    if (len > 512) { // not a message the receiver takes: look for the next sync
      m_in.remove(0, 2);
      continue;
    }
    if (m_in.size() < 8 + len)
      return;
    const QByteArray m = m_in.left(8 + len);
    m_in.remove(0, 8 + len);
    // A message with a wrong checksum is ignored, as the receiver does.
    const QByteArray payload = m.mid(6, len);
    if (message(uint8_t(m[2]), uint8_t(m[3]), payload) == m)
      handleMessage(uint8_t(m[2]), uint8_t(m[3]), payload);
  }
}

void SimGps::handleMessage(uint8_t cls, uint8_t id, const QByteArray& payload)
{
  if (cls != kCfg || id != kMsg || payload.size() < 3)
    return;
  ++m_cfgMessages;
  if (uint8_t(payload[0]) != kNav || uint8_t(payload[1]) != kSvInfo)
    return;
  // The short form sets the rate on the port it arrives on; the long forms
  // list one rate per port, and the navigation board is on the first UART
  // (the second entry).
  const uint8_t rate = payload.size() == 3 ? uint8_t(payload[2]) : uint8_t(payload[3]);
  m_svInfo = rate != 0;
}

void SimGps::start(qint64 nowMs)
{
  if (m_next < 0)
    m_next = nowMs;
}

QByteArray SimGps::poll(qint64 nowMs)
{
  QByteArray out;
  if (m_next < 0)
    return out;
  if (nowMs >= m_next) {
    out = epoch();
    m_next += 1000;
    if (m_next <= nowMs)
      m_next = nowMs + 1000;
  }
  return out;
}

QByteArray SimGps::epoch()
{
  ++m_solutions;
  if (!m_epochs.isEmpty()) {
    QByteArray out;
    for (const QByteArray& m : m_epochs[m_epoch])
      if (m_svInfo || !isMessage(m, kNav, kSvInfo))
        out.append(m);
    m_epoch = (m_epoch + 1) % int(m_epochs.size());
    return out;
  }
  // The satellites first: the solution names how many of them it used.
  const QByteArray satellites = navSvInfo();
  QByteArray out = navSol();
  if (m_svInfo)
    out.append(satellites);
  m_towMs += 1000;
  return out;
}

QByteArray SimGps::navSol()
{
  QByteArray p(52, '\0');
  put(p, 0, m_towMs, 4);
  put(p, 8, 1900, 2);               // week
  p[10] = 3;                        // 3D fix
  p[11] = char(0x01 | 0x04 | 0x08); // fix ok, week and time of week valid
  // ECEF position near the home point, centimetres.
  std::uniform_int_distribution<int> jitter(-150, 150);
  put(p, 12, quint32(qint32(383400000 + jitter(m_rng))), 4);
  put(p, 16, quint32(qint32(50300000 + jitter(m_rng))), 4);
  put(p, 20, quint32(qint32(509900000 + jitter(m_rng))), 4);
  put(p, 24, 250, 4); // position accuracy, cm
  put(p, 40, 30, 4);  // speed accuracy, cm/s
  put(p, 44, 150, 2); // PDOP x 100
  p[47] = char(m_used);
  return message(kNav, kSol, p);
}

QByteArray SimGps::navSvInfo()
{
  constexpr int kChannels = 16;
  QByteArray p(8 + 12 * kChannels, '\0');
  put(p, 0, m_towMs, 4);
  p[4] = char(kChannels);
  p[5] = 1;
  static const uint8_t ids[kChannels] = {2, 5, 7, 9, 12, 13, 15, 18, 20, 21, 24, 26, 29, 30, 31, 120};
  const double t = double(m_solutions) * 0.05;
  m_used = 0;
  std::uniform_int_distribution<int> noise(-2, 2);
  for (int ch = 0; ch < kChannels; ++ch) {
    const int o = 8 + 12 * ch;
    int cno = 30 + int(std::lround(14.0 * std::sin(t + ch * 0.7))) + noise(m_rng);
    if (ch >= 12)
      cno = std::max(0, cno - 25); // low satellites, barely heard
    cno = std::clamp(cno, 0, 55);
    p[o] = char(ch);
    p[o + 1] = char(ids[ch]);
    p[o + 2] = char(cno >= 28 ? 0x01 : 0x00);
    m_used += cno >= 28;
    p[o + 3] = char(cno >= 28 ? 7 : cno > 0 ? 4 : 0);
    p[o + 4] = char(cno);
    // Spread over the sky, drifting slowly westwards as real satellites do.
    static const int elevation[kChannels] = {72, 55, 38, 64, 21, 47, 15, 33, 81, 26, 58, 12, 8, 5, 3, 30};
    static const int azimuth[kChannels] = {40,  310, 95,  200, 150, 265, 20,  120,
                                           330, 235, 175, 60,  285, 5,   215, 190};
    p[o + 5] = char(elevation[ch]);
    put(p, o + 6, quint32((azimuth[ch] + m_solutions / 20) % 360), 2);
  }
  return message(kNav, kSvInfo, p);
}
