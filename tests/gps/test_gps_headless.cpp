// vl-tool --gps as a script runs it: a separate process without a display,
// the simulated boards on the other end of a real pty.
#include "common/HeadlessRun.h"
#include "sim/SimBoardSet.h"
#include "sim/SimGps.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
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
