// The UBX reader and what the GPS window shows, fed with bytes: the real
// receiver captures, hand-made messages and damaged streams.
#include "gps/GpsReceiverView.h"
#include "gps/UbxPacketReader.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace {

// A whole UBX message with its checksum, written out here on purpose rather
// than taken from the code under test.
QByteArray ubx(uint8_t cls, uint8_t id, const QByteArray& payload)
{
  QByteArray m("\xB5\x62", 2);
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

QByteArray navSol(uint32_t towMs, uint8_t fixType, uint8_t flags, uint8_t used)
{
  QByteArray p(52, '\0');
  for (int i = 0; i < 4; ++i)
    p[i] = char(towMs >> (8 * i));
  p[10] = char(fixType);
  p[11] = char(flags);
  p[47] = char(used);
  return ubx(0x01, 0x06, p);
}

struct Sv
{
  uint8_t svid, flags, cno;
  int8_t elevation = 45;
  int16_t azimuth = 90;
};

QByteArray navSvInfo(const QList<Sv>& svs)
{
  QByteArray p(8 + 12 * svs.size(), '\0');
  p[4] = char(svs.size());
  for (int i = 0; i < svs.size(); ++i) {
    const int o = 8 + 12 * i;
    p[o] = char(i);
    p[o + 1] = char(svs[i].svid);
    p[o + 2] = char(svs[i].flags);
    p[o + 3] = 7;
    p[o + 4] = char(svs[i].cno);
    p[o + 5] = char(svs[i].elevation);
    p[o + 6] = char(svs[i].azimuth & 0xFF);
    p[o + 7] = char(svs[i].azimuth >> 8);
  }
  return ubx(0x01, 0x30, p);
}

// Reader and view wired as in the window.
struct Receiver
{
  UbxPacketReader reader;
  GpsReceiverView view;
  QList<QByteArray> packets;
  qint64 now = 0;

  Receiver()
  {
    QObject::connect(&reader, &UbxPacketReader::packetReceived, [this](const QByteArray& p) {
      packets.append(p);
      view.ComDataPacket2Packet(p, now);
    });
    QObject::connect(&reader, &UbxPacketReader::badPacket, [this] { view.BadPacket(now); });
  }
  int count(uint8_t cls, uint8_t id) const
  {
    int n = 0;
    for (const QByteArray& p : packets)
      n += uint8_t(p[2]) == cls && uint8_t(p[3]) == id;
    return n;
  }
};

QByteArray capture(const QString& name)
{
  const QString shared = qEnvironmentVariable("VL_SHARED_DIR");
  EXPECT_FALSE(shared.isEmpty()) << "VL_SHARED_DIR is not set";
  QFile f(QDir(shared).filePath("testdata/ubx/" + name));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
  return f.readAll();
}

struct CaptureCase
{
  const char* file;
  int solutions, satellites;
};

class Captures : public ::testing::TestWithParam<CaptureCase>
{
};

TEST_P(Captures, EveryNavigationMessageOfARealReceiverIsShown)
{
  const CaptureCase c = GetParam();
  const QByteArray bytes = capture(c.file);
  ASSERT_FALSE(bytes.isEmpty());

  // Whole, byte by byte and in random pieces: the same messages.
  for (int mode = 0; mode < 3; ++mode) {
    Receiver r;
    if (mode == 0) {
      r.reader.feed(bytes);
    } else if (mode == 1) {
      for (char b : bytes)
        r.reader.feed(QByteArray(1, b));
    } else {
      QRandomGenerator rng(7);
      for (int i = 0; i < bytes.size();) {
        const int n = int(rng.bounded(1, 97));
        r.reader.feed(bytes.mid(i, n));
        i += n;
      }
    }
    SCOPED_TRACE(mode);
    EXPECT_EQ(r.count(0x01, 0x06), c.solutions);
    EXPECT_EQ(r.count(0x01, 0x30), c.satellites);
    EXPECT_EQ(r.view.solutions(), quint64(c.solutions));
    EXPECT_EQ(r.view.satelliteMessages(), quint64(c.satellites));
    EXPECT_EQ(r.view.dataCount(), QString::number(c.solutions - 1)) << "the first NAV-SOL shows 0";
    EXPECT_EQ(r.reader.badChecksums(), 0u);
    for (const QByteArray& p : r.packets)
      ASSERT_TRUE(p.startsWith("\xB5\x62"));
  }
}

INSTANTIATE_TEST_SUITE_P(Ubx, Captures,
                         ::testing::Values(CaptureCase{"ublox-8-time.ubx", 89, 9},
                                           CaptureCase{"ublox8-uniqid-monhw.ubx", 7, 7},
                                           CaptureCase{"ublox-aek-4t.ubx", 4, 3}));

TEST(GpsCapture, AntarisSolutionAndChannelsAsTheReceiverReportedThem)
{
  Receiver r;
  r.reader.feed(capture("ublox-aek-4t.ubx"));
  ASSERT_GE(r.count(0x01, 0x30), 1);
  // The last NAV-SVINFO read straight from the capture.
  QByteArray last;
  for (const QByteArray& p : r.packets)
    if (uint8_t(p[3]) == 0x30)
      last = p;
  const auto& ch = r.view.channels();
  const int carried = std::min(16, int(uint8_t(last[6 + 4])));
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    if (i < carried) {
      const int o = 6 + 8 + 12 * i;
      EXPECT_TRUE(ch[i].present);
      EXPECT_EQ(ch[i].svid, uint8_t(last[o + 1]));
      EXPECT_EQ(ch[i].cno, uint8_t(last[o + 4]));
      EXPECT_EQ(ch[i].used, bool(uint8_t(last[o + 2]) & 1));
    } else {
      EXPECT_FALSE(ch[i].present);
      EXPECT_EQ(ch[i].cno, 0);
    }
  }
  EXPECT_FALSE(r.view.sky().isEmpty());
  EXPECT_FALSE(r.view.fixMode().isNull());
}

struct ClockCase
{
  uint32_t towMs;
  uint8_t flags;
  const char* shown;
};

class Clock : public ::testing::TestWithParam<ClockCase>
{
};

TEST_P(Clock, UtcTimeOfDayFromTheTimeOfWeek)
{
  const ClockCase c = GetParam();
  GpsReceiverView v;
  v.ComDataPacket2Packet(navSol(c.towMs, 3, c.flags, 8), 0);
  EXPECT_EQ(v.ClockText(), QString(c.shown));
}

INSTANTIATE_TEST_SUITE_P(
    NavSol, Clock,
    ::testing::Values(ClockCase{12000, 0x0C, "23:59:59"},   // 12 - 13 s wraps into the week's last day
                      ClockCase{3600000, 0x0C, "00:59:47"}, // one hour less 13 s
                      ClockCase{13000, 0x0C, "00:00:00"},   // exactly the week's start
                      ClockCase{0, 0x0D, "23:59:47"},
                      ClockCase{604799999, 0x0C, "23:59:46"}, // the last millisecond of the week
                      ClockCase{388813000, 0x0C, "12:00:00"}, // Thursday noon
                      ClockCase{388813000, 0x04, "00:00:00"}, // week valid only
                      ClockCase{388813000, 0x08, "00:00:00"}, // time of week valid only
                      ClockCase{388813000, 0x01, "00:00:00"}));

TEST(GpsSolution, FixModeSatellitesAndDataCount)
{
  GpsReceiverView v;
  const struct
  {
    uint8_t fix;
    const char* text;
  } fixes[] = {{0, "no Fix!"}, {1, ""}, {2, "2D-Fix"}, {3, "3D-Fix"}, {4, ""}, {5, ""}, {200, ""}};
  int n = 0;
  for (const auto& f : fixes) {
    SCOPED_TRACE(int(f.fix));
    v.ComDataPacket2Packet(navSol(3600000, f.fix, 0x0C, uint8_t(n + 3)), 0);
    EXPECT_EQ(v.fixMode(), QString(f.text));
    EXPECT_EQ(v.satellites(), QString::number(n + 3));
    EXPECT_EQ(v.dataCount(), QString::number(n)) << "counted from 0";
    ++n;
  }
  EXPECT_EQ(v.gpsSolutionCount(), uint32_t(n));
  // Opening the window again does not reset the count.
  v.Opened(1000);
  v.ComDataPacket2Packet(navSol(3600000, 3, 0x0C, 9), 1000);
  EXPECT_EQ(v.dataCount(), QString::number(n));
}

TEST(GpsSatellites, ColoursByStrengthAndLimeWhenUsed)
{
  const struct
  {
    uint8_t cno;
    bool used;
    uint32_t colour;
  } cases[] = {{0, false, 0xC0C0C0},  {24, false, 0xC0C0C0}, {25, false, 0xFFFF00}, {34, false, 0xFFFF00},
               {35, false, 0x008000}, {50, false, 0x008000}, {24, true, 0x00FF00},  {25, true, 0x00FF00},
               {35, true, 0x00FF00},  {0, true, 0x00FF00}};
  QList<Sv> svs;
  for (const auto& c : cases)
    svs.append({uint8_t(svs.size() + 1), uint8_t(c.used ? 0x01 : 0x00), c.cno});
  svs.append({40, 0x0E, 30}); // other flag bits do not make a satellite used
  GpsReceiverView v;
  v.ComDataPacket2Packet(navSvInfo(svs), 0);
  const auto& ch = v.channels();
  for (int i = 0; i < int(std::size(cases)); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ch[i].colour, cases[i].colour);
    EXPECT_EQ(ch[i].used, cases[i].used);
    EXPECT_EQ(ch[i].cno, cases[i].cno);
    EXPECT_EQ(ch[i].svid, i + 1);
  }
  EXPECT_FALSE(ch[10].used);
  EXPECT_EQ(ch[10].colour, 0xFFFF00u);
  for (int i = 11; i < 16; ++i)
    EXPECT_FALSE(ch[i].present) << "channel " << i << " is not in the message";
  EXPECT_EQ(GpsReceiverView::SignalColour(24, false), GpsReceiverView::kSilver);
}

TEST(GpsSatellites, SixteenColumnsOfALongerMessageAndTheSkyForAllOfThem)
{
  QList<Sv> svs;
  for (int i = 0; i < 20; ++i)
    svs.append({uint8_t(i + 1), 0x01, uint8_t(20 + i), int8_t(i * 4), int16_t(i * 18)});
  svs.append({99, 0, 30, -5, 10});  // below the horizon
  svs.append({98, 0, 30, 0, 0});    // no position known
  svs.append({97, 0, 30, 10, 400}); // not an azimuth
  GpsReceiverView v;
  v.ComDataPacket2Packet(navSvInfo(svs), 0);
  EXPECT_EQ(v.channels()[15].svid, 16);
  EXPECT_EQ(v.channels()[15].cno, 35);
  // Channel 0 sits at elevation 0, azimuth 0 (no position): 19 of the 20.
  ASSERT_EQ(v.sky().size(), 19);
  EXPECT_EQ(v.sky().first().svid, 2);
  EXPECT_EQ(v.sky().first().elevation, 4);
  EXPECT_EQ(v.sky().first().azimuth, 18);
  EXPECT_EQ(v.sky().last().svid, 20);
}

TEST(GpsBounds, ShortPacketsAreReadOnlyAsFarAsTheyReach)
{
  GpsReceiverView v;
  v.ComDataPacket2Packet(navSol(3600000, 3, 0x0C, 8), 0);
  ASSERT_EQ(v.satellites(), "8");
  ASSERT_EQ(v.ClockText(), "00:59:47");

  // A NAV-SOL whose payload ends before the satellites and the fix: the
  // count goes on, the missing fields keep what they showed.
  QByteArray shortSol = ubx(0x01, 0x06, QByteArray("\x10\x27\x00\x00\x00\x00\x00\x00\x00\x00", 10));
  EXPECT_EQ(v.ComDataPacket2Packet(shortSol, 0), GpsReceiverView::SolutionChanged);
  EXPECT_EQ(v.satellites(), "8");
  EXPECT_EQ(v.fixMode(), "3D-Fix");
  EXPECT_EQ(v.ClockText(), "00:59:47");
  EXPECT_EQ(v.dataCount(), "1");

  // A packet that is no more than its header, and the shortest ones.
  EXPECT_EQ(v.ComDataPacket2Packet(QByteArray("\xB5\x62\x01\x30", 4), 0), GpsReceiverView::SatellitesChanged);
  for (const auto& c : v.channels())
    EXPECT_FALSE(c.present);
  EXPECT_EQ(v.ComDataPacket2Packet(QByteArray("\xB5\x62\x01", 3), 0), GpsReceiverView::Nothing);

  // A length field that claims more than the packet holds.
  QByteArray lying = navSvInfo({{5, 1, 40}});
  lying[4] = char(0xFF);
  lying[5] = char(0x03);
  v.ComDataPacket2Packet(lying, 0);
  EXPECT_TRUE(v.channels()[0].present);
  EXPECT_FALSE(v.channels()[1].present);

  // Longer than the work buffer: read as far as it reaches.
  QList<Sv> many;
  for (int i = 0; i < 100; ++i)
    many.append({uint8_t(i + 1), 0, 30, 30, int16_t(i)});
  const QByteArray big = navSvInfo(many);
  ASSERT_GT(big.size(), GpsReceiverView::kWorkBuffer);
  v.ComDataPacket2Packet(big, 0);
  EXPECT_EQ(v.channels()[15].svid, 16);
  EXPECT_EQ(v.sky().size(), (GpsReceiverView::kWorkBuffer - 6 - 8) / 12);
}

TEST(UbxReader, WrongChecksumIsCountedAndNotShown)
{
  Receiver r;
  QByteArray bad = navSvInfo({{7, 1, 44}});
  bad[bad.size() - 1] = char(bad[bad.size() - 1] ^ 0x01);
  QByteArray badPayload = navSol(3600000, 3, 0x0C, 12);
  badPayload[6 + 47] = 13; // the satellites changed on the line, the checksum not
  r.reader.feed(bad + badPayload);
  EXPECT_TRUE(r.packets.isEmpty());
  EXPECT_EQ(r.reader.badChecksums(), 2u);
  EXPECT_EQ(r.view.badPackets(), 2u);
  EXPECT_FALSE(r.view.channels()[0].present);
  EXPECT_TRUE(r.view.satellites().isEmpty());
  EXPECT_EQ(r.view.gpsSolutionCount(), 0u) << "a damaged NAV-SOL is not counted";

  r.reader.feed(navSol(3600000, 3, 0x0C, 12));
  ASSERT_EQ(r.packets.size(), 1);
  EXPECT_EQ(r.view.satellites(), "12");
}

TEST(UbxReader, AMessageCutInTheMiddleDoesNotDisturbTheNextOne)
{
  const QByteArray sv = navSvInfo({{7, 1, 44}, {9, 0, 30}, {11, 0, 20}});
  const QByteArray sol = navSol(3600000, 3, 0x0C, 6);
  const struct
  {
    const char* name;
    QByteArray first;
  } cuts[] = {
      {"cut in the payload", sv.left(20)},
      {"cut in the header", sv.left(5)},
      {"cut after the sync", sv.left(2)},
      {"cut before the checksum", sv.left(sv.size() - 2)},
  };
  for (const auto& c : cuts) {
    SCOPED_TRACE(c.name);
    Receiver r;
    r.reader.feed(c.first + sol);
    ASSERT_EQ(r.packets.size(), 1) << "the next message shows at once";
    EXPECT_EQ(r.packets[0], sol);
    EXPECT_EQ(r.view.satellites(), "6");
    r.reader.feed(sv);
    EXPECT_EQ(r.count(0x01, 0x30), 1) << "and the reader is in step again";
    EXPECT_EQ(r.view.channels()[0].svid, 7);
  }
}

TEST(UbxReader, NoiseBetweenMessagesAndSyncBytesInAPayload)
{
  Receiver r;
  // An NMEA line between messages, a lone sync character, and a NAV-SOL
  // whose payload holds B5 62 (the satellites field and the next byte).
  QByteArray sol(52, '\0');
  sol[11] = 0x0C;
  sol[20] = char(0xB5);
  sol[21] = char(0x62);
  sol[47] = 5;
  const QByteArray withSync = ubx(0x01, 0x06, sol);
  r.reader.feed("$GPGGA,,,,,,0,00,,,M,,M,,*66\r\n" + QByteArray("\xB5", 1) + withSync + "\xB5" +
                navSvInfo({{3, 1, 40}}));
  EXPECT_EQ(r.count(0x01, 0x06), 1);
  EXPECT_EQ(r.count(0x01, 0x30), 1);
  EXPECT_EQ(r.view.satellites(), "5");
}

TEST(UbxReader, AnImpossibleLengthIsDroppedWithoutHoldingUpTheStream)
{
  Receiver r;
  QByteArray runaway("\xB5\x62\x01\x06\xFF\xFF", 6); // 65535 bytes claimed
  r.reader.feed(runaway + navSol(3600000, 2, 0x0C, 3));
  EXPECT_EQ(r.reader.oversized(), 1u);
  ASSERT_EQ(r.packets.size(), 1);
  EXPECT_EQ(r.view.fixMode(), "2D-Fix");
}

// The messages of a capture, cut by their length fields (the captures are clean).
QList<QByteArray> messagesOf(const QByteArray& b)
{
  QList<QByteArray> out;
  for (qsizetype i = b.indexOf("\xB5\x62"); i >= 0 && i + 8 <= b.size(); i = b.indexOf("\xB5\x62", i)) {
    const int len = uint8_t(b[i + 4]) | uint8_t(b[i + 5]) << 8;
    if (i + 8 + len > b.size())
      break;
    out << b.mid(i, 8 + len);
    i += 8 + len;
  }
  return out;
}

// A receiver's NAV-SVINFO with two channel blocks put in front: a satellite
// whose pseudorange residual is 25269 cm (bytes B5 62 00 00) and an idle
// channel (all zero) behind it. Together they read B5 62 00 00 00 00 00 00,
// which is also a whole, correct UBX message of length 0.
QByteArray svInfoHoldingAnEmptyMessage(const QByteArray& real)
{
  QByteArray payload = real.mid(6, real.size() - 8);
  QByteArray blocks(24, '\0');
  blocks[1] = char(77); // satellite id
  blocks[2] = 0x01;     // used for navigation
  blocks[4] = char(42); // dBHz
  blocks[8] = char(0xB5);
  blocks[9] = 0x62;
  payload.insert(8, blocks);
  payload[4] = char(uint8_t(payload[4]) + 2);
  const QByteArray m = ubx(0x01, 0x30, payload);
  EXPECT_TRUE(m.contains(QByteArray("\xB5\x62\0\0\0\0\0\0", 8)));
  return m;
}

TEST(UbxReader, APayloadThatHoldsAnEmptyMessageIsStillDeliveredWhole)
{
  const QList<QByteArray> real = messagesOf(capture("ublox-8-time.ubx"));
  QByteArray sol, sv;
  for (const QByteArray& m : real) {
    if (sol.isEmpty() && uint8_t(m[2]) == 0x01 && uint8_t(m[3]) == 0x06)
      sol = m;
    if (sv.isEmpty() && uint8_t(m[2]) == 0x01 && uint8_t(m[3]) == 0x30)
      sv = m;
  }
  ASSERT_FALSE(sol.isEmpty());
  ASSERT_FALSE(sv.isEmpty());
  const QByteArray crafted = svInfoHoldingAnEmptyMessage(sv);
  const QByteArray stream = sol + crafted + sol;

  // Whole, byte by byte and in pieces of every size up to 16: the same messages.
  for (int piece = 0; piece <= 16; ++piece) {
    SCOPED_TRACE(piece);
    Receiver r;
    if (piece == 0)
      r.reader.feed(stream);
    for (int i = 0; piece > 0 && i < stream.size(); i += piece)
      r.reader.feed(stream.mid(i, piece));
    ASSERT_EQ(r.packets.size(), 3);
    EXPECT_EQ(r.packets[1], crafted) << "the NAV-SVINFO whole, nothing cut out of it";
    EXPECT_EQ(r.count(0x00, 0x00), 0) << "no empty message out of its payload";
    EXPECT_EQ(r.reader.badChecksums(), 0u);
    EXPECT_EQ(r.view.channels()[0].svid, 77);
    EXPECT_TRUE(r.view.channels()[0].used);
  }
}

QByteArray damaged(QByteArray m)
{
  m[m.size() - 2] = char(m[m.size() - 2] ^ 0x55);
  return m;
}

TEST(GpsReason, SaysWhyThereIsNoFix)
{
  const QByteArray svOn = navSvInfo({{3, 1, 40}});
  struct Step
  {
    const char* name;
    qint64 at;
    QByteArray bytes;
    const char* expected; // a part of the reason; "" for none
  };
  const Step steps[] = {
      {"just opened", 500, {}, "waiting for the receiver"},
      {"nothing for 3 s", 3500, {}, "no data from the receiver — check the pass-through"},
      {"only damaged data", 4000, damaged(navSol(0, 3, 0x0C, 8)) + damaged(svOn), "2 with a wrong checksum"},
      {"no fix, too few", 5000, navSol(0, 0, 0x0C, 3) + svOn,
       "receiving, 3 satellites used, 4 needed for a 3D fix"},
      {"one satellite", 5500, navSol(0, 0, 0x0C, 1) + svOn, "receiving, 1 satellite used"},
      {"enough but no fix yet", 6000, navSol(0, 0, 0x0C, 5) + svOn,
       "5 satellites used, waiting for the receiver"},
      {"2D fix", 6500, navSol(0, 2, 0x0C, 3) + svOn, "2D fix only, 3 satellites used, 4 needed for a 3D fix"},
      {"2D fix with satellites enough", 6700, navSol(0, 2, 0x0C, 7) + svOn,
       "2D fix only, 7 satellites used, waiting for the receiver to compute a 3D fix"},
      {"3D fix", 7000, navSol(0, 3, 0x0C, 7) + svOn, ""},
      {"3D fix, satellite information off", 10500, navSol(0, 3, 0x0C, 7), "NAV-SVINFO not enabled"},
      {"no fix, satellite information off", 11000, navSol(0, 0, 0x0C, 2),
       "receiving, 2 satellites used, 4 needed for a 3D fix; NAV-SVINFO not enabled"},
      {"solutions stop, other messages go on", 14500,
       ubx(0x01, 0x30, {}) + ubx(0x01, 0x04, QByteArray(18, '\0')), "no NAV-SOL"},
      {"everything stops", 18000, {}, "no data from the receiver"},
  };
  Receiver r;
  r.view.Opened(0);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    r.now = s.at;
    r.reader.feed(s.bytes);
    const QString reason = r.view.NoFixReason(s.at);
    if (QString(s.expected).isEmpty())
      EXPECT_TRUE(reason.isEmpty()) << reason.toStdString();
    else
      EXPECT_TRUE(reason.contains(QString::fromUtf8(s.expected))) << reason.toStdString();
  }
}

} // namespace

// The reader's bound: a message of exactly kMaxSize bytes, sync characters
// and checksum included, is delivered; one byte more is dropped as
// oversized, and the message after it still comes through.
TEST(UbxReaderLimits, MessageAtTheSizeBoundIsDeliveredOneByteMoreIsDropped)
{
  const int payloadAtBound = UbxPacketReader::kMaxSize - 8;
  const QByteArray at = ubx(0x01, 0x06, QByteArray(payloadAtBound, char(0x11)));
  const QByteArray past = ubx(0x01, 0x06, QByteArray(payloadAtBound + 1, char(0x22)));
  const QByteArray next = ubx(0x01, 0x30, QByteArray(8, char(0x33)));
  ASSERT_EQ(at.size(), UbxPacketReader::kMaxSize);
  UbxPacketReader reader;
  QList<QByteArray> got;
  QObject::connect(&reader, &UbxPacketReader::packetReceived, [&](const QByteArray& p) { got << p; });
  reader.feed(at);
  reader.feed(past);
  reader.feed(next);
  ASSERT_EQ(got.size(), 2);
  EXPECT_EQ(got[0], at);
  EXPECT_EQ(got[1], next);
  EXPECT_GE(reader.oversized(), 1u);
}
