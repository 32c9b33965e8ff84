// vl-tool --gps as a script runs it: a separate process without a display,
// the simulated boards on the other end of a real pty.
#include "common/HeadlessRun.h"
#include "common/Pty.h"
#include "sim/SimBoardSet.h"
#include "sim/SimGps.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct HeadlessGps : ::testing::Test
{
  QTemporaryDir dir;
  QString out, err;

  int run(SimBoardSet& sim, const QStringList& args)
  {
    return RunHeadless(VL_TOOL_PATH, QStringList{"--port", sim.devicePath()} + args, dir.filePath("config"),
                       30000, &out, &err);
  }
};

TEST_F(HeadlessGps, PrintsTheSolutionAndChannelsAndSwitchesBack)
{
  SimBoardSet sim;
  ASSERT_TRUE(sim.start()) << sim.errorText().toStdString();
  ASSERT_EQ(run(sim, {"--gps"}), 0) << err.toStdString();
  EXPECT_TRUE(out.contains("Fix mode:   3D-Fix")) << out.toStdString();
  EXPECT_TRUE(out.contains(QRegularExpression("UTC time:   \\d\\d:\\d\\d:\\d\\d"))) << out.toStdString();
  EXPECT_TRUE(out.contains("Channel  ID  dBHz  used")) << out.toStdString();
  EXPECT_EQ(out.count(QRegularExpression("\\n +\\d+ +\\d+ +\\d+ +(yes|no)")), 16) << out.toStdString();
  EXPECT_FALSE(out.contains("No fix"));
  // The closing sequence reached the boards.
  EXPECT_FALSE(sim.engine().gps().svInfoEnabled());
  EXPECT_EQ(sim.engine().route(), SimEngine::Route::Navigation);
  EXPECT_GE(sim.engine().switchBacks(), 1);
}

TEST_F(HeadlessGps, ATwoDimensionalFixSaysWhatTheThreeDimensionalOneLacks)
{
  struct Case
  {
    int used;
    const char* reason;
  };
  const Case cases[] = {{7, "2D fix only, 7 satellites used, waiting for the receiver to compute a 3D fix"},
                        {3, "2D fix only, 3 satellites used, 4 needed for a 3D fix"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.used);
    // A receiver that reports a 2D fix with that many satellites in use.
    QByteArray sol(52, '\0');
    sol[10] = 2;                 // 2D fix
    sol[11] = char(0x01 | 0x0C); // fix ok, week and time of week valid
    sol[47] = char(c.used);
    QByteArray sv(8 + 12, '\0');
    sv[4] = 1;
    sv[8 + 1] = 5;  // satellite 5
    sv[8 + 2] = 1;  // used
    sv[8 + 4] = 40; // dBHz
    const QString capture = dir.filePath(QString("fix2d_%1.ubx").arg(c.used));
    QFile f(capture);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(SimGps::message(0x01, 0x06, sol) + SimGps::message(0x01, 0x30, sv));
    f.close();
    SimOptions o;
    o.gpsCapture = capture;
    SimBoardSet sim(o);
    ASSERT_TRUE(sim.start()) << sim.errorText().toStdString();
    ASSERT_EQ(run(sim, {"--gps"}), 0) << err.toStdString();
    EXPECT_TRUE(out.contains("Fix mode:   2D-Fix")) << out.toStdString();
    EXPECT_TRUE(out.contains(QString("No fix:     %1\n").arg(c.reason))) << out.toStdString();
  }
}

TEST_F(HeadlessGps, WithoutAReceiverItSaysWhyAndFails)
{
  SimOptions o;
  o.topology = SimOptions::Topology::FlightControllerOnly; // nobody passes the line to a GPS
  SimBoardSet sim(o);
  ASSERT_TRUE(sim.start()) << sim.errorText().toStdString();
  EXPECT_EQ(run(sim, {"--gps"}), 1);
  EXPECT_TRUE(err.contains("no data from the receiver — check the pass-through")) << err.toStdString();
  EXPECT_TRUE(out.isEmpty()) << out.toStdString();
}

// A UBX message with its checksum.
QByteArray ubx(uint8_t cls, uint8_t id, const QByteArray& payload)
{
  QByteArray m("\xB5\x62", 2);
  QByteArray body;
  body += char(cls);
  body += char(id);
  body += char(payload.size() & 0xFF);
  body += char(payload.size() >> 8);
  body += payload;
  uint8_t a = 0, b = 0;
  for (char c : body) {
    a = uint8_t(a + uint8_t(c));
    b = uint8_t(b + a);
  }
  return m + body + char(a) + char(b);
}

// A receiver that sends its solution but no satellites, whatever it is
// told: the run ends within the 10 s it promises, with the solution.
TEST_F(HeadlessGps, ASolutionWithoutSatellitesEndsWithinTenSeconds)
{
  QByteArray capture;
  for (int epoch = 0; epoch < 20; ++epoch) {
    QByteArray sol(52, '\0');
    const quint32 tow = 388800000u + 1000u * quint32(epoch);
    for (int i = 0; i < 4; ++i)
      sol[i] = char(tow >> (8 * i));
    sol[10] = 3;
    sol[11] = char(0x01 | 0x04 | 0x08);
    sol[47] = 7;
    capture += ubx(0x01, 0x06, sol);
  }
  const QString path = dir.filePath("sol-only.ubx");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(capture);
  f.close();
  SimOptions o;
  o.gpsCapture = path;
  SimBoardSet sim(o);
  ASSERT_TRUE(sim.start()) << sim.errorText().toStdString();
  QElapsedTimer t;
  t.start();
  ASSERT_EQ(run(sim, {"--gps"}), 0) << err.toStdString();
  EXPECT_LT(t.elapsed(), 10500);
  EXPECT_TRUE(out.contains("Fix mode:   3D-Fix")) << out.toStdString();
  EXPECT_FALSE(out.contains("Channel  ID")) << out.toStdString();
}

// The receiver's bytes come over the line in small pieces, as a serial line
// delivers them. A NAV-SVINFO of a real receiver whose payload holds
// B5 62 00 00 00 00 00 00 (a correct empty message, by its own checksum) is
// still shown: the program prints the channel table with its satellites.
TEST_F(HeadlessGps, SatelliteInformationHoldingAnEmptyMessageIsShown)
{
  QFile f(QDir(qEnvironmentVariable("VL_SHARED_DIR")).filePath("testdata/ubx/ublox-8-time.ubx"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
  const QByteArray capture = f.readAll();
  QByteArray sol, sv;
  for (qsizetype i = capture.indexOf("\xB5\x62"); i >= 0 && i + 8 <= capture.size();
       i = capture.indexOf("\xB5\x62", i)) {
    const int len = uint8_t(capture[i + 4]) | uint8_t(capture[i + 5]) << 8;
    const QByteArray m = capture.mid(i, 8 + len);
    if (sol.isEmpty() && m.startsWith(QByteArray("\xB5\x62\x01\x06", 4)))
      sol = m;
    if (sv.isEmpty() && m.startsWith(QByteArray("\xB5\x62\x01\x30", 4)))
      sv = m;
    i += 8 + len;
  }
  ASSERT_FALSE(sol.isEmpty());
  ASSERT_FALSE(sv.isEmpty());
  // Two channel blocks in front: satellite 77 with a pseudorange residual
  // of 25269 cm (B5 62 00 00), then an idle channel (zeros).
  QByteArray payload = sv.mid(6, sv.size() - 8);
  QByteArray blocks(24, '\0');
  blocks[1] = char(77);
  blocks[2] = 0x01;
  blocks[4] = char(42);
  blocks[8] = char(0xB5);
  blocks[9] = 0x62;
  payload.insert(8, blocks);
  payload[4] = char(uint8_t(payload[4]) + 2);
  QByteArray crafted("\xB5\x62\x01\x30", 4);
  crafted.append(char(payload.size() & 0xFF));
  crafted.append(char(payload.size() >> 8));
  crafted.append(payload);
  uint8_t a = 0, b = 0;
  for (int i = 2; i < crafted.size(); ++i) {
    a = uint8_t(a + uint8_t(crafted[i]));
    b = uint8_t(b + a);
  }
  crafted.append(char(a));
  crafted.append(char(b));
  ASSERT_TRUE(crafted.contains(QByteArray("\xB5\x62\0\0\0\0\0\0", 8)));

  // The test is the navigation board in pass-through and its receiver.
  Pty pty;
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    env.remove(v);
  p.setProcessEnvironment(env);
  p.start(VL_TOOL_PATH, {"--port", pty.slavePath(), "--gps"});
  ASSERT_TRUE(p.waitForStarted());
  ASSERT_FALSE(pty.read(1, 10000).isEmpty()) << "the program switches the line to the receiver";
  const QByteArray stream = sol + crafted;
  QDeadlineTimer deadline(20000);
  while (p.state() != QProcess::NotRunning && !deadline.hasExpired()) {
    // Eight bytes at a time, each piece read on its own before the next.
    for (int i = 0; i < stream.size() && p.state() != QProcess::NotRunning; i += 8) {
      pty.write(stream.mid(i, 8));
      pty.drain(2);
    }
    p.waitForFinished(1);
  }
  ASSERT_EQ(p.state(), QProcess::NotRunning);
  const QString out = QString::fromUtf8(p.readAllStandardOutput());
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  EXPECT_TRUE(out.contains("Channel  ID  dBHz  used")) << out.toStdString();
  EXPECT_TRUE(out.contains(QRegularExpression("\\n +0 +77 +42 +yes"))) << out.toStdString();
}

TEST(HeadlessGpsOptions, GoesWithoutTheOtherCommandLineForms)
{
  const QList<QStringList> others = {{"--flash", "x.hex"},
                                     {"--record-csv", "x.csv"},
                                     {"--read-params", "1", "x.vlp"},
                                     {"--diff-params", "a.vlp", "b.vlp"},
                                     {"--geotag", "map.jpg"},
                                     {"--replay", "x.vlsession"},
                                     {"--record", "x.vlsession"},
                                     {"--list-versions"}};
  for (const QStringList& other : others) {
    SCOPED_TRACE(other.join(' ').toStdString());
    QProcess p;
    p.start(VL_TOOL_PATH, QStringList{"--gps"} + other);
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 2);
    EXPECT_TRUE(p.readAllStandardError().contains("--gps goes without"));
  }
}

} // namespace
