// vl-tool --gps as a script runs it: a separate process without a display,
// the simulated boards on the other end of a real pty.
#include "common/HeadlessRun.h"
#include "sim/SimBoardSet.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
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
