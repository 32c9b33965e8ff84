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

  // Flight controller: five parameter banks (1..5), the mixer table, the
  // motor set points of the motor test and the bind steps.
  static constexpr int kParameterSetSize = 95;
  static constexpr int kMixerSize = 77;
  QByteArray parameterSet(int bank) const;
  // Puts a whole set into a bank, as the board's own firmware might have it.
  void setParameterSet(int bank, const QByteArray& set);
  int activeBank() const { return m_activeBank; }
  QByteArray mixer() const { return m_mixer; }
  // Puts a whole mixer table in place, as the board's firmware might hold it.
  void setMixer(const QByteArray& table);
  QByteArray motorSetPoints() const { return m_motors; }
  quint64 motorFrames() const { return m_motorFrames; }
  struct BindStep
  {
    int step;
    int timeoutSeconds;
  };
  QList<BindStep> bindSteps() const { return m_bindSteps; }

  // Navigation board: the waypoint list and the target point, as the 30-byte
  // records received.
  static constexpr int kWaypointSize = 30;
  QList<QByteArray> waypoints() const { return m_waypoints; }
  QByteArray target() const { return m_target; }
  int waypointIndex() const { return m_wpIndex; }

  // Payload builders, public so that tests and the board set can check them.
  QByteArray debugValues();
  QByteArray labelReply(int index) const;
  QByteArray osdRecord(qint64 nowMs);

  // Revision byte the parameter sets go out with.
  int parameterRevision = 75;
  // Layout version of the OSD records, and RT_Flags bits added to every
  // record (0x10: the board reports its link as receive only).
  int osdVersion = 1;
  uint8_t osdFlags = 0;
  // No answer at all to the parameter and mixer requests ('q', 's', 'n', 'm').
  bool parameterSilent = false;
  // Revision byte the mixer table goes out with.
  int mixerRevision = 1;
  // Offset of a written set that is stored inverted (a failing EEPROM cell), or -1.
  int parameterStoreFault = -1;

  // Parameter banks and mixer as the firmware sets them up on an empty EEPROM.
  void loadDefaults();

  // A reset ends every subscription, as a restarted board has forgotten them.
  void resetSubscriptions();

private:
  struct Stream
  {
    int intervalMs = 0;
    qint64 next = 0;
    qint64 until = 0; // a subscription not renewed by then ends
  };
  // Longer than the slowest renewal the program makes (the OSD one, every
  // 12.3 s), so a running program never loses a stream, while one that has
  // stopped asking does not leave the board streaming for ever.
  static constexpr qint64 kSubscriptionLifeMs = 15000;
  static void expire(Stream& s, qint64 nowMs);

  QByteArray frame(char command, const QByteArray& payload) const;
  static void advance(Stream& s, qint64 nowMs);
  QByteArray attitude(qint64 nowMs);
  void subscribe(Stream& s, const QByteArray& payload, qint64 nowMs);
  void pressKeys(uint8_t keys);
  QList<QByteArray> displayFrames() const;

  QList<QByteArray> flightControllerRequest(char command, const QByteArray& payload);
  QList<QByteArray> navigationRequest(char command, const QByteArray& payload, qint64 nowMs);
  void advanceWaypoints(qint64 nowMs);
  QByteArray storeParameterSet(const QByteArray& payload); // 'S' for an 's'
  QByteArray receiverChannels() const;                     // 'P'
  // The current waypoint, else the target; false in free flight.
  bool currentTarget(qint32& lon, qint32& lat) const;
  // Moves the aircraft on by one record at time t (s); its speed in cm/s.
  int fly(double t, bool hasTarget, qint32 tLon, qint32 tLat);

  uint8_t m_address;
  std::mt19937 m_rng;
  std::array<QString, 32> m_labels;
  Stream m_debug, m_attitude, m_osd;
  quint64 m_sample = 0;
  quint64 m_debugFrames = 0;
  quint64 m_attitudeSample = 0;
  int m_battery = 0; // 0.1 V
  int m_menuPage = 0;
  int m_menuValue = 0;

  QByteArray m_banks[6];
  int m_activeBank = 3;
  QByteArray m_mixer;
  QByteArray m_motors;
  quint64 m_motorFrames = 0;
  QList<BindStep> m_bindSteps;

  QList<QByteArray> m_waypoints;
  QByteArray m_target;
  int m_wpIndex = 0;
  int m_holdLeft = 0;
  qint64 m_holdTick = 0;
  quint64 m_osdSample = 0;
  // Where the simulated aircraft is, in 1e-7 degree, and where it heads.
  double m_posLon = 0, m_posLat = 0;
  bool m_posValid = false;
  int m_heading = 0;
};
