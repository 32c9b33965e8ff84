#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <array>
#include <cstdint>
#include <random>

// One board's application firmware as the host sees it: it answers the
// framed requests and sends its subscribed streams. No I/O: requests come in
// decoded, answers leave as whole encoded frames.
class SimBoard
{
public:
  enum Address : uint8_t { FlightController = 1, Navigation = 2, Compass = 3 };

  SimBoard(uint8_t address, quint32 seed);

  uint8_t address() const { return m_address; }

  // One request that reached this board. Returns the frames it answers with.
  QList<QByteArray> request(char command, const QByteArray& payload, qint64 nowMs);

  // Stream frames due at nowMs (debug values, attitude, OSD).
  QList<QByteArray> poll(qint64 nowMs);
  // Earliest time a stream frame falls due, or -1 when nothing is subscribed.
  qint64 nextDue() const;

  // State a test can read.
  int debugIntervalMs() const { return m_debug.intervalMs; }
  int attitudeIntervalMs() const { return m_attitude.intervalMs; }
  int osdIntervalMs() const { return m_osd.intervalMs; }
  QString label(int channel) const;
  int menuPage() const { return m_menuPage; }
  QByteArray displayLine(int line) const;
  quint64 debugFramesSent() const { return m_debugFrames; }

  // Payload builders, public so that tests and the board set can check them.
  QByteArray debugValues();
  QByteArray labelReply(int index) const;

  int parameterRevision = 75;

private:
  struct Stream
  {
    int intervalMs = 0;
    qint64 next = 0;
  };

  QByteArray frame(char command, const QByteArray& payload) const;
  static void advance(Stream& s, qint64 nowMs);
  QByteArray attitude(qint64 nowMs);
  void subscribe(Stream& s, const QByteArray& payload, qint64 nowMs);
  void pressKeys(uint8_t keys);
  QList<QByteArray> displayFrames() const;

  uint8_t m_address;
  std::mt19937 m_rng;
  std::array<QString, 32> m_labels;
  Stream m_debug, m_attitude, m_osd;
  quint64 m_sample = 0;
  quint64 m_debugFrames = 0;
  quint64 m_attitudeSample = 0;
  int m_battery = 0;  // 0.1 V
  int m_menuPage = 0;
  int m_menuValue = 0;
};
