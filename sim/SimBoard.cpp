#include "sim/SimBoard.h"

#include "link/FrameCodec.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

const char* const kFlightControllerLabels[32] = {
    "AngleNick",      "AngleRoll",
    "AccNick",        "AccRoll",
    "YawGyro",        "Height Value",
    "AccZ",           "Gas",
    "Compass Value",  "Voltage [0.1V]",
    "Receiver Level", "Gyro Compass",
    "Motor Front",    "Motor Rear",
    "Motor Left",     "Motor Right",
    "Acc Z Filter",   "Stick Nick",
    "Stick Roll",     "Stick Yaw",
    "Stick Gas",      "Servo",
    "Hovergas",       "Current [0.1A]",
    "Capacity [mAh]", "Height Setpoint",
    "Ext. Control",   "Compass Setpoint",
    "Temperature",    "Ramp",
    "Noise",          "Cycle Time",
};

const char* const kNavigationLabels[32] = {
    "Longitude Low",  "Latitude Low",   "Altitude [dm]", "Satellites",     "GPS Speed",   "Heading",
    "Waypoint Index", "Waypoint Count", "Target Dist.",  "Voltage [0.1V]", "Home Dist.",  "Home Bearing",
    "Nick Control",   "Roll Control",   "Fix Type",      "Flight Mode",    "Acc X",       "Acc Y",
    "Acc Z",          "Gyro Nick",      "Gyro Roll",     "Gyro Yaw",       "Magnet X",    "Magnet Y",
    "Magnet Z",       "SPI Errors",     "UART Errors",   "Hold Time",      "Temperature", "Ramp",
    "Noise",          "Cycle Time",
};

const char* const kCompassLabels[32] = {
    "Magnet X",    "Magnet Y",      "Magnet Z",  "Heading",     "Nick",        "Roll",       "Field Strength",
    "Calibration", "Raw X",         "Raw Y",     "Raw Z",       "Offset X",    "Offset Y",   "Offset Z",
    "Gain X",      "Gain Y",        "Gain Z",    "Inclination", "Declination", "Samples",    "I2C Errors",
    "Reset Count", "Supply [0.1V]", "Reference", "Filter",      "Status",      "Channel 26", "Channel 27",
    "Temperature", "Ramp",          "Noise",     "Cycle Time",
};

const char* boardName(uint8_t address)
{
  switch (address) {
  case SimBoard::FlightController:
    return "Pilotra";
  case SimBoard::Navigation:
    return "Routra";
  case SimBoard::Compass:
    return "Polaro";
  }
  return "Board";
}

// A plausible flight setting: the values the parameter window starts with,
// with a few stiffer or softer ones per bank.
QByteArray defaultParameterSet(int bank)
{
  static const uint8_t values[66] = {
      4, 1,   4, 1,   1,   1, 4,   1,   1,  5,  200, 1,   4,  4,  1,   0,   90,  50,  100, 0,  10, 0,
      0, 0,   0, 100, 100, 0, 250, 250, 70, 90, 60,  100, 65, 50, 100, 100, 8,   4,   100, 0,  0,  0,
      0, 255, 0, 255, 0,   0, 100, 90,  90, 90, 50,  50,  50, 0,  6,   8,   100, 100, 100, 20, 4,  0};
  static const char* const names[6] = {"Default", "Sport", "Normal", "Beginner", "Easy", "Test"};
  QByteArray p(SimBoard::kParameterSetSize, '\0');
  p[0] = char(bank);
  p[1] = 75;
  const uint8_t channels[8] = {2, 1, 3, 4, 5, 6, 7, 8};
  for (int i = 0; i < 8; ++i)
    p[2 + i] = char(channels[i]);
  p[10] = char(0x01 | 0x04 | 0x08 | 0x20);
  for (int i = 0; i < 66; ++i)
    p[11 + i] = char(values[i]);
  p[17] = char(3 + bank); // stick P
  p[24] = char(2 + bank); // gyro P
  p[31] = char(8 + 2 * bank);
  const QByteArray name = names[bank];
  for (int i = 0; i < name.size(); ++i)
    p[83 + i] = name[i];
  return p;
}

// The mixer of a four-rotor cross: front, rear, right, left.
QByteArray defaultMixer()
{
  QByteArray m(SimBoard::kMixerSize, '\0');
  m[0] = 1;
  const QByteArray name = "Quadro";
  for (int i = 0; i < name.size(); ++i)
    m[1 + i] = name[i];
  const int8_t table[4][4] = {{64, 64, 0, 64}, {64, -64, 0, 64}, {64, 0, -64, -64}, {64, 0, 64, -64}};
  for (int motor = 0; motor < 16; ++motor)
    for (int c = 0; c < 4; ++c)
      m[13 + 4 * motor + c] = char(motor < 4 ? table[motor][c] : 0);
  return m;
}

void putS32(QByteArray& b, int offset, qint32 v)
{
  const auto u = quint32(v);
  for (int i = 0; i < 4; ++i)
    b[offset + i] = char((u >> (8 * i)) & 0xFF);
}

qint32 getS32(const QByteArray& b, int offset)
{
  quint32 u = 0;
  for (int i = 0; i < 4; ++i)
    u |= quint32(uint8_t(b[offset + i])) << (8 * i);
  return qint32(u);
}

// Home point of the simulated flight (where the navigation window's map
// marker starts), in 1e-7 degrees.
constexpr qint32 kHomeLon = 74790000;
constexpr qint32 kHomeLat = 533084080;

QByteArray fit20(QByteArray s)
{
  s = s.left(20);
  while (s.size() < 20)
    s.append(' ');
  return s;
}

void putS16(QByteArray& b, int offset, int v)
{
  const auto u = uint16_t(int16_t(v));
  b[offset] = char(u & 0xFF);
  b[offset + 1] = char(u >> 8);
}

} // namespace

SimBoard::SimBoard(uint8_t address, quint32 seed) : m_address(address), m_rng(seed * 7919u + address)
{
  const char* const* table = address == FlightController ? kFlightControllerLabels
                             : address == Navigation     ? kNavigationLabels
                                                         : kCompassLabels;
  for (int i = 0; i < 32; ++i)
    m_labels[i] = QString::fromLatin1(table[i]);
  m_battery = 126;
  loadDefaults();
  m_motors = QByteArray(12, '\0');
  m_target = QByteArray(kWaypointSize, '\0');
}

void SimBoard::loadDefaults()
{
  for (int bank = 1; bank <= 5; ++bank)
    m_banks[bank] = defaultParameterSet(bank);
  m_activeBank = 3;
  m_mixer = defaultMixer();
}

QByteArray SimBoard::parameterSet(int bank) const
{
  return bank >= 1 && bank <= 5 ? m_banks[bank] : QByteArray();
}

void SimBoard::setParameterSet(int bank, const QByteArray& set)
{
  if (bank >= 1 && bank <= 5 && set.size() == kParameterSetSize)
    m_banks[bank] = set;
}

void SimBoard::setMixer(const QByteArray& table)
{
  if (table.size() == kMixerSize)
    m_mixer = table;
}

void SimBoard::resetSubscriptions()
{
  m_debug = m_attitude = m_osd = Stream{};
}

QString SimBoard::label(int channel) const
{
  return channel >= 0 && channel < 32 ? m_labels[channel] : QString();
}

QByteArray SimBoard::frame(char command, const QByteArray& payload) const
{
  return frame::Encode(command, BoardAddr(m_address), payload);
}

QByteArray SimBoard::labelReply(int index) const
{
  // The index and 16 characters, padded with spaces as the boards' own
  // tables are.
  QByteArray p(17, ' ');
  p[0] = char(index);
  const QByteArray text = m_labels[index].toLatin1().left(16);
  for (int i = 0; i < text.size(); ++i)
    p[1 + i] = text[i];
  return p;
}

QByteArray SimBoard::debugValues()
{
  // Values are a function of the sample number and the seeded noise, not of
  // the clock, so a run with the same seed sends the same values.
  const double t = double(m_sample) * 0.1;
  std::uniform_int_distribution<int> noise(-20, 20);
  QByteArray p(66, '\0');
  p[0] = 0;
  p[1] = char(m_sample & 0x03);
  int v[32] = {};
  v[0] = int(std::lround(300.0 * std::sin(t * 0.7)));
  v[1] = int(std::lround(250.0 * std::sin(t * 0.5 + 1.0)));
  v[2] = v[0] / 4 + noise(m_rng) / 4;
  v[3] = v[1] / 4 + noise(m_rng) / 4;
  v[4] = int(std::lround(40.0 * std::sin(t * 1.3)));
  v[5] = int(std::lround(500.0 + 200.0 * std::sin(t * 0.05)));
  v[6] = 512 + noise(m_rng);
  v[7] = int(m_sample % 200);
  v[8] = int(std::lround(180.0 + 179.0 * std::sin(t * 0.02)));
  v[9] = m_battery;
  v[10] = 190 + noise(m_rng) / 5;
  v[11] = v[8];
  for (int m = 0; m < 4; ++m)
    v[12 + m] = 80 + int(std::lround(30.0 * std::sin(t + m * kPi / 2)));
  v[16] = v[6] / 2;
  v[17] = int(std::lround(100.0 * std::sin(t * 0.3)));
  v[18] = int(std::lround(100.0 * std::cos(t * 0.3)));
  v[19] = int(std::lround(20.0 * std::sin(t * 0.9)));
  v[20] = 100 + int(std::lround(30.0 * std::sin(t * 0.1)));
  v[21] = 128;
  v[22] = 110;
  v[23] = 85 + noise(m_rng) / 2;
  v[24] = int(m_sample / 4);
  v[25] = 500;
  v[26] = 0;
  v[27] = 180;
  v[28] = 24;
  v[29] = int(m_sample % 1000) - 500; // a ramp over the whole range of the chart
  v[30] = noise(m_rng) * 10;
  v[31] = 2000 + noise(m_rng);
  if (m_address != FlightController) {
    // The other boards show their own mix; the signal shapes are what matter.
    v[3] = int(std::lround(8.0 + 2.0 * std::sin(t * 0.01)));
    v[6] = 0;
    v[7] = 0;
  }
  for (int i = 0; i < 32; ++i)
    putS16(p, 2 + 2 * i, v[i]);
  // The battery sags by 0.1 V every 300 samples and is "changed" at 10.0 V.
  ++m_sample;
  if (m_sample % 300 == 0 && --m_battery < 100)
    m_battery = 126;
  return p;
}

void SimBoard::subscribe(Stream& s, const QByteArray& payload, qint64 nowMs)
{
  const int units = payload.isEmpty() ? 0 : uint8_t(payload[0]);
  s.intervalMs = units * 10;
  s.next = nowMs;
  s.until = nowMs + kSubscriptionLifeMs;
}

void SimBoard::expire(Stream& s, qint64 nowMs)
{
  if (s.intervalMs > 0 && nowMs >= s.until)
    s.intervalMs = 0;
}

void SimBoard::pressKeys(uint8_t keys)
{
  // Key 1 and 2 page back and forth through the menu, key 3 and 4 change the
  // value shown on the page.
  constexpr int kPages = 4;
  if (keys & 0x01)
    m_menuPage = (m_menuPage + kPages - 1) % kPages;
  if (keys & 0x02)
    m_menuPage = (m_menuPage + 1) % kPages;
  if (keys & 0x04)
    --m_menuValue;
  if (keys & 0x08)
    ++m_menuValue;
}

QByteArray SimBoard::displayLine(int line) const
{
  const QByteArray name = boardName(m_address);
  switch (m_menuPage) {
  case 0:
    switch (line) {
    case 0:
      return fit20("  " + name + " V0.84a");
    case 1:
      return fit20("Address: " + QByteArray::number(m_address));
    case 2:
      return fit20("Voltage: " + QByteArray::number(m_battery / 10) + "." +
                   QByteArray::number(m_battery % 10) + " V");
    default:
      return fit20("Page 1/4       <  >");
    }
  case 1:
    switch (line) {
    case 0:
      return fit20("Sensors");
    // 0xDF is the display's degree sign.
    case 1:
      return fit20("Temperature: 24\xDF"
                   "C");
    case 2:
      return fit20("Nick: " + QByteArray::number(int(300.0 * std::sin(double(m_sample) * 0.07))));
    default:
      return fit20("Page 2/4       <  >");
    }
  case 2:
    switch (line) {
    case 0:
      return fit20("Setting");
    // 0xE1 and 0xF5 are the display's a and u with umlaut.
    case 1:
      return fit20("Empfindlichkeit: " + QByteArray::number(m_menuValue));
    case 2:
      return fit20("Gr\xF5"
                   "n/Gelb: -  +");
    default:
      return fit20("Page 3/4       <  >");
    }
  default:
    switch (line) {
    case 0:
      return fit20("Status");
    case 1:
      return fit20("Samples: " + QByteArray::number(m_sample));
    case 2:
      return fit20("K\xE1"
                   "lte: ok");
    default:
      return fit20("Page 4/4       <  >");
    }
  }
}

QList<QByteArray> SimBoard::displayFrames() const
{
  QList<QByteArray> out;
  for (int line = 0; line < 4; ++line) {
    QByteArray p;
    p.append(char(line));
    p.append(displayLine(line));
    out.append(frame('H', p));
  }
  return out;
}

QList<QByteArray> SimBoard::request(char command, const QByteArray& payload, qint64 nowMs)
{
  const auto byte = [&](int i) -> uint8_t { return i < payload.size() ? uint8_t(payload[i]) : 0; };
  switch (command) {
  case 'g':
    return {frame('G', {})};
  case 'v': {
    // Software major/minor, protocol major/minor, patch level.
    const char version[5] = {0, char(84), 11, 0, 0};
    return {frame('V', QByteArray(version, 5))};
  }
  case 'a': {
    const int index = byte(0);
    if (index >= 32)
      return {};
    return {frame('A', labelReply(index))};
  }
  case 'd':
    subscribe(m_debug, payload, nowMs);
    return {};
  case 'c':
    subscribe(m_attitude, payload, nowMs);
    return {};
  case 'h':
    pressKeys(byte(0) & 0x0F);
    return displayFrames();
  case 'i': {
    QByteArray status(4, '\0');
    status[0] = char(m_address);
    return {frame('I', status)};
  }
  }
  if (m_address == FlightController)
    return flightControllerRequest(command, payload);
  if (m_address == Navigation)
    return navigationRequest(command, payload, nowMs);
  return {};
}

QList<QByteArray> SimBoard::flightControllerRequest(char command, const QByteArray& payload)
{
  const auto byte = [&](int i) -> uint8_t { return i < payload.size() ? uint8_t(payload[i]) : 0; };
  if (parameterSilent && (command == 'q' || command == 's' || command == 'n' || command == 'm'))
    return {};
  switch (command) {
  case 'q': {
    const int asked = byte(0);
    const int bank = asked == 255 ? m_activeBank : asked;
    if (bank < 0 || bank > 5)
      return {};
    // Bank 0 is the firmware's own default set: it can be read, never written.
    QByteArray set = bank == 0 ? defaultParameterSet(0) : m_banks[bank];
    set[1] = char(parameterRevision);
    return {frame('Q', set)};
  }
  case 's':
    return {storeParameterSet(payload)};
  case 'n': {
    QByteArray mixer = m_mixer;
    mixer[0] = char(mixerRevision);
    return {frame('N', mixer)};
  }
  case 'm': {
    const bool ok = payload.size() >= kMixerSize && byte(0) == 1;
    if (ok)
      m_mixer = payload.left(kMixerSize);
    return {frame('M', QByteArray(1, char(ok ? 1 : 0)))};
  }
  case 'p':
    return {receiverChannels()};
  case 't':
    for (int i = 0; i < 12; ++i)
      m_motors[i] = char(byte(i));
    ++m_motorFrames;
    return {};
  case 'x':
    m_bindSteps.append({byte(0), byte(1)});
    return {};
  }
  return {};
}

QByteArray SimBoard::storeParameterSet(const QByteArray& payload)
{
  // A set is stored only when it is whole, names a bank and has the
  // revision this firmware knows; the answer names the bank written, 0 for
  // a refused set.
  const int bank = payload.isEmpty() ? 0 : uint8_t(payload[0]);
  const int revision = payload.size() > 1 ? uint8_t(payload[1]) : 0;
  const bool ok = payload.size() >= kParameterSetSize && bank >= 1 && bank <= 5 && revision == 75;
  if (ok) {
    m_banks[bank] = payload.left(kParameterSetSize);
    if (parameterStoreFault >= 0 && parameterStoreFault < kParameterSetSize)
      m_banks[bank][parameterStoreFault] = char(~m_banks[bank][parameterStoreFault]);
    m_activeBank = bank;
  }
  return frame('S', QByteArray(1, char(ok ? bank : 0)));
}

QByteArray SimBoard::receiverChannels() const
{
  // Eight receiver channels, -125..125, after two status bytes.
  QByteArray p(18, '\0');
  p[0] = 1;
  const double t = double(m_sample) * 0.1;
  for (int i = 0; i < 8; ++i)
    putS16(p, 2 + 2 * i, int(std::lround(125.0 * std::sin(t * (0.2 + 0.05 * i) + i))));
  return frame('P', p);
}

QList<QByteArray> SimBoard::navigationRequest(char command, const QByteArray& payload, qint64 nowMs)
{
  QByteArray record = payload.left(kWaypointSize);
  record.append(QByteArray(kWaypointSize - record.size(), '\0'));
  switch (command) {
  case 'o':
    subscribe(m_osd, payload, nowMs);
    return {};
  case 'w':
    // Status 0 clears the list; anything else adds the point.
    if (uint8_t(record[12]) == 0) {
      m_waypoints.clear();
      m_wpIndex = 0;
      m_holdLeft = 0;
    } else if (m_waypoints.size() < 30) {
      m_waypoints.append(record);
      if (m_waypoints.size() == 1) {
        m_holdLeft = uint8_t(record[16]);
        m_holdTick = nowMs;
      }
    }
    return {};
  case 's':
    m_target = record;
    return {};
  }
  return {};
}

void SimBoard::advanceWaypoints(qint64 nowMs)
{
  // The aircraft holds at each waypoint for its hold time, then flies on to
  // the next; at the last one it stays.
  if (m_waypoints.isEmpty())
    return;
  while (nowMs - m_holdTick >= 1000) {
    m_holdTick += 1000;
    if (m_holdLeft > 0) {
      --m_holdLeft;
    } else if (m_wpIndex + 1 < m_waypoints.size()) {
      ++m_wpIndex;
      m_holdLeft = uint8_t(m_waypoints[m_wpIndex][16]);
    }
  }
}

namespace {
constexpr double kDt = 0.19; // seconds between records at the usual 190 ms
// Units of 1e-7 degree per metre near home: a degree of longitude is
// cos(latitude) shorter than one of latitude.
constexpr double kLatPerM = 90.0, kLonPerM = 150.5;
constexpr double kCruise = 5.0; // m/s towards a target

// Degrees from north, clockwise, of a direction east, north.
int BearingOf(double e, double n)
{
  const double deg = std::atan2(e, n) * 180.0 / kPi;
  return (int(std::lround(deg)) + 360) % 360;
}
} // namespace

bool SimBoard::currentTarget(qint32& lon, qint32& lat) const
{
  if (!m_waypoints.isEmpty()) {
    lon = getS32(m_waypoints[m_wpIndex], 0);
    lat = getS32(m_waypoints[m_wpIndex], 4);
    return true;
  }
  if (getS32(m_target, 0) != 0 || getS32(m_target, 4) != 0) {
    lon = getS32(m_target, 0);
    lat = getS32(m_target, 4);
    return true;
  }
  return false;
}

int SimBoard::fly(double t, bool hasTarget, qint32 tLon, qint32 tLat)
{
  // Free flight: a circle of 40 m around the home point, once a minute,
  // anticlockwise. With a target or waypoints it flies there in a straight
  // line and stays; afterwards it flies back onto the circle.
  const double a = 2.0 * kPi * t / 60.0;
  const double east = std::cos(a), north = std::sin(a);
  const double circleLon = kHomeLon + std::round(6020.0 * east);
  const double circleLat = kHomeLat + std::round(3600.0 * north);
  if (!m_posValid) {
    m_posLon = circleLon;
    m_posLat = circleLat;
    m_posValid = true;
  }
  const double goalLon = hasTarget ? tLon : circleLon;
  const double goalLat = hasTarget ? tLat : circleLat;
  const double dxM = (goalLon - m_posLon) / kLonPerM, dyM = (goalLat - m_posLat) / kLatPerM;
  const double dist = std::hypot(dxM, dyM);
  int speed = 419; // cm/s: 2 pi 40 m a minute
  if (!hasTarget && dist < 2.0) {
    m_posLon = circleLon;
    m_posLat = circleLat;
    m_heading = BearingOf(-north, east);
  } else if (dist > 0.05) {
    const double step = std::min(dist, kCruise * kDt);
    m_posLon += dxM / dist * step * kLonPerM;
    m_posLat += dyM / dist * step * kLatPerM;
    m_heading = BearingOf(dxM, dyM);
    speed = int(std::lround(step / kDt * 100.0));
  } else {
    speed = 0;
  }
  return speed;
}

QByteArray SimBoard::osdRecord(qint64 nowMs)
{
  advanceWaypoints(nowMs);
  const double t = double(m_osdSample++) * kDt;
  QByteArray p(78, '\0');
  p[0] = char(osdVersion);
  qint32 tLon = kHomeLon, tLat = kHomeLat;
  const bool hasTarget = currentTarget(tLon, tLat);
  const int speed = fly(t, hasTarget, tLon, tLat);
  const qint32 lon = qint32(std::lround(m_posLon));
  const qint32 lat = qint32(std::lround(m_posLat));
  putS32(p, 1, lon);
  putS32(p, 5, lat);
  putS32(p, 9, 20000 + int(std::lround(1000.0 * std::sin(t * 0.1)))); // altitude, mm
  p[13] = 1;
  putS32(p, 14, tLon);
  putS32(p, 18, tLat);
  putS32(p, 31, kHomeLon);
  putS32(p, 35, kHomeLat);
  p[43] = 1;
  const double homeE = (kHomeLon - lon) / kLonPerM, homeN = (kHomeLat - lat) / kLatPerM;
  putS16(p, 44, int(std::lround(std::hypot(homeE, homeN) * 10.0))); // home distance, dm
  putS16(p, 46, BearingOf(homeE, homeN));                           // towards home
  p[48] = char(m_wpIndex);
  p[49] = char(m_waypoints.size());
  std::uniform_int_distribution<int> sats(7, 10);
  p[50] = char(sats(m_rng));
  putS16(p, 51, 400 + int(std::lround(20.0 * std::sin(t * 0.1)))); // 1/20 m
  putS16(p, 53, int(std::lround(20.0 * std::cos(t * 0.1))));
  putS16(p, 55, int(t));
  p[57] = char(m_battery);
  putS16(p, 58, speed);
  putS16(p, 60, m_heading);
  putS16(p, 62, m_heading);
  p[66] = char(190);
  p[67] = char(0x01);
  // Flight mode: free flight, position hold on a target, coming home along waypoints.
  uint8_t flags = 0x01;
  if (!m_waypoints.isEmpty())
    flags = 0x04;
  else if (getS32(m_target, 0) != 0 || getS32(m_target, 4) != 0)
    flags = 0x02;
  p[68] = char(flags | osdFlags);
  p[70] = char(100);
  putS16(p, 71, 100);
  p[73] = char(m_holdLeft);
  return p;
}

void SimBoard::advance(Stream& s, qint64 nowMs)
{
  s.next += s.intervalMs;
  if (s.next <= nowMs) // fell behind (a busy host): do not burst
    s.next = nowMs + s.intervalMs;
}

QByteArray SimBoard::attitude(qint64 nowMs)
{
  // Smooth angles in tenths of a degree, by the clock so the speed does not
  // depend on the interval asked for: a slow nick (about 8 s) and roll
  // (about 10 s) and a full turn of the heading every 18 s.
  ++m_attitudeSample;
  const double t = double(nowMs) / 1000.0;
  QByteArray p(6, '\0');
  putS16(p, 0, int(std::lround(150.0 * std::sin(t * 0.8))));
  putS16(p, 2, int(std::lround(200.0 * std::sin(t * 0.6 + 0.5))));
  putS16(p, 4, int(std::lround(std::fmod(t * 20.0, 360.0) * 10.0)) - 1800);
  return p;
}

QList<QByteArray> SimBoard::poll(qint64 nowMs)
{
  QList<QByteArray> out;
  for (Stream* s : {&m_debug, &m_attitude, &m_osd})
    expire(*s, nowMs);
  if (m_debug.intervalMs > 0 && nowMs >= m_debug.next) {
    out.append(frame('D', debugValues()));
    ++m_debugFrames;
    advance(m_debug, nowMs);
  }
  if (m_attitude.intervalMs > 0 && nowMs >= m_attitude.next) {
    out.append(frame('C', attitude(nowMs)));
    advance(m_attitude, nowMs);
  }
  if (m_osd.intervalMs > 0 && nowMs >= m_osd.next) {
    if (m_address == Navigation)
      out.append(frame('O', osdRecord(nowMs)));
    advance(m_osd, nowMs);
  }
  return out;
}

qint64 SimBoard::nextDue() const
{
  qint64 due = -1;
  for (const Stream* s : {&m_debug, &m_attitude, &m_osd})
    if (s->intervalMs > 0 && (due < 0 || s->next < due))
      due = s->next;
  return due;
}
