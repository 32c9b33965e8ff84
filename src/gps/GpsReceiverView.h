#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <array>
#include <cstdint>

// The UBX messages the GPS window reads (payload offsets, little-endian):
//
//   NAV-SOL    (01 06): 0 time of week, ms (u32); 10 fix type (0 none,
//              2 2D, 3 3D); 11 flags (bit 2 week valid, bit 3 time of
//              week valid); 12, 16, 20 ECEF X, Y, Z in cm (s32); 47
//              satellites used.
//   NAV-SVINFO (01 30): 4 channel count; from 8 on one 12-byte block per
//              channel: 0 channel, 1 satellite id, 2 flags (bit 0 used for
//              navigation), 3 signal quality, 4 C/N0 in dBHz, 5 elevation
//              (degrees, signed), 6 azimuth (degrees, s16).
//
// What the window shows, kept without any window so it can be tested from
// bytes: the three text rows, the UTC clock, 16 channel columns and the
// satellites of the sky plot, and why there is no fix.
class GpsReceiverView
{
public:
  static constexpr int kChannels = 16;
  // Every packet is read from a work buffer of this size; a longer packet
  // is read only as far as it reaches.
  static constexpr int kWorkBuffer = 1000;
  // A message that has not come for this long counts as not sent.
  static constexpr qint64 kQuietMs = 3000;

  // Channel colours (0xRRGGBB).
  static constexpr uint32_t kSilver = 0xC0C0C0, kYellow = 0xFFFF00, kGreen = 0x008000, kLime = 0x00FF00;

  struct Channel
  {
    bool present = false; // the last NAV-SVINFO carried this block
    uint8_t svid = 0;
    uint8_t cno = 0;
    uint8_t quality = 0;
    bool used = false;
    uint32_t colour = kSilver;
  };

  struct SkySatellite
  {
    uint8_t svid = 0;
    int elevation = 0; // degrees above the horizon, 0..90
    int azimuth = 0;   // degrees from north, clockwise, 0..359
    uint32_t colour = kSilver;
  };

  enum Changed { Nothing = 0, SolutionChanged = 1, SatellitesChanged = 2 };

  // One packet from the reader (sync characters first). Returns what it changed.
  int ComDataPacket2Packet(const QByteArray& packet, qint64 nowMs);
  // The reader dropped a damaged packet.
  void BadPacket(qint64 nowMs);
  // The window was opened: the quiet times count from now.
  void Opened(qint64 nowMs);

  // Shown values: the solutions counted (not reset when the window opens
  // again), and the texts of the satellites used, the fix mode and the count.
  uint32_t gpsSolutionCount() const { return GpsSolutionCount; }
  const QString& satellites() const { return Satellites; }
  const QString& fixMode() const { return FixMode; }
  const QString& dataCount() const { return DataCount; }
  QString ClockText() const;
  int clockSeconds() const { return m_clock; }
  const std::array<Channel, kChannels>& channels() const { return m_channels; }
  const QList<SkySatellite>& sky() const { return m_sky; }
  quint64 badPackets() const { return m_bad; }
  quint64 solutions() const { return m_solutions; }
  quint64 satelliteMessages() const { return m_svInfos; }

  // The receiver's position from the last NAV-SOL with a 2D or 3D fix:
  // WGS84 degrees and metres above the ellipsoid.
  struct Position
  {
    bool valid = false;
    double latitude = 0, longitude = 0, height = 0;
  };
  const Position& position() const { return m_position; }
  static Position FromEcef(double x, double y, double z);

  // One line for the user while there is no 3D fix; empty with one.
  QString NoFixReason(qint64 nowMs) const;

  // The rules, on their own.
  static QString FixModeText(int fixType);
  // UTC seconds of the day for a GPS time of week; the receiver's clock is
  // 13 s ahead of UTC, and the result never falls below the week's start.
  static int UtcSecondOfDay(uint32_t towMs);
  static uint32_t SignalColour(int cno, bool used);

private:
  uint32_t GpsSolutionCount = 0;
  QString Satellites, FixMode, DataCount;
  void navSol(const uint8_t* p, int n);
  void navSvInfo(const uint8_t* p, int n);

  int m_clock = 0;
  Position m_position;
  std::array<Channel, kChannels> m_channels{};
  QList<SkySatellite> m_sky;
  quint64 m_bad = 0, m_solutions = 0, m_svInfos = 0;
  int m_fixType = -1, m_used = -1;
  qint64 m_opened = 0, m_lastGood = -1, m_lastSol = -1, m_lastSvInfo = -1, m_lastBad = -1;
  quint64 m_badSinceOpen = 0;
};
