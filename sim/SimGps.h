#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <random>

// The u-blox receiver behind the navigation board's pass-through. It sends a
// navigation solution (NAV-SOL) once a second and, while its rate is switched
// on by CFG-MSG, the satellite information (NAV-SVINFO) with it. The messages
// are synthesized, or replayed from a UBX capture one navigation epoch (the
// messages from one NAV-SOL to the next) per second.
class SimGps
{
public:
  explicit SimGps(quint32 seed);

  // Replays this capture; false with the reason when it holds no NAV-SOL.
  bool loadCapture(const QString& path, QString* error);

  // Bytes the host sent to the receiver (CFG-MSG switches NAV-SVINFO).
  void feed(const QByteArray& in);
  // Messages due by nowMs; the first call starts the one-second rhythm.
  QByteArray poll(qint64 nowMs);
  qint64 nextDue() const { return m_next; }
  void start(qint64 nowMs);
  void stop() { m_next = -1; }

  bool svInfoEnabled() const { return m_svInfo; }
  quint64 solutionsSent() const { return m_solutions; }
  int cfgMessagesReceived() const { return m_cfgMessages; }

  static QByteArray message(uint8_t cls, uint8_t id, const QByteArray& payload);

private:
  QByteArray epoch();
  QByteArray navSol();
  QByteArray navSvInfo();
  void handleMessage(uint8_t cls, uint8_t id, const QByteArray& payload);

  std::mt19937 m_rng;
  bool m_svInfo = false;
  qint64 m_next = -1;
  quint64 m_solutions = 0;
  int m_used = 0; // satellites used in the last epoch
  int m_cfgMessages = 0;
  QByteArray m_in;
  quint32 m_towMs = 388800000;       // a Thursday, 12:00 GPS time
  QList<QList<QByteArray>> m_epochs; // replay
  int m_epoch = 0;
};
