#include "app/Simulate.h"
#include "common/LinkFixture.h"
#include "core/Waiter.h"
#include "link/ComLink.h"
#include "link/FrameCodec.h"
#include "sim/SimOptions.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {

using VlSimProgram = LinkFixture;
using SimulateOption = LinkFixture;

TEST_F(VlSimProgram, PrintsADevicePathThatAnswersAndEndsWithItsInput)
{
  QProcess p;
  p.start(VL_SIM_PROGRAM, {"--seed", "3"});
  ASSERT_TRUE(p.waitForStarted());
  ASSERT_TRUE(waiter.WaitUntil([&] { return p.canReadLine(); }, 5000));
  const QString path = QString::fromLocal8Bit(p.readLine()).trimmed();
  ASSERT_TRUE(path.startsWith("/dev/")) << path.toStdString();
  ASSERT_TRUE(openPort(path));
  QList<QByteArray> packets;
  QObject::connect(&link, &ComLink::packetReceived, [&](const QByteArray& pk) { packets.append(pk); });
  link.SendFrame('v', 0);
  ASSERT_TRUE(waiter.WaitUntil([&] { return !packets.isEmpty(); }, 3000));
  EXPECT_EQ(packets[0].left(2), QByteArray("cV"));
  EXPECT_TRUE(FrameCheck(packets[0]));

  link.port().close();
  p.closeWriteChannel();
  EXPECT_TRUE(p.waitForFinished(5000));
  EXPECT_EQ(p.exitCode(), 0);
}

TEST_F(SimulateOption, StartsTheSimulatorInsideTheProgram)
{
  QObject owner;
  QString why;
  const QString path = StartSimulator(&owner, &why);
  ASSERT_FALSE(path.isEmpty()) << why.toStdString();
  ASSERT_TRUE(openPort(path));
  QList<QByteArray> packets;
  QObject::connect(&link, &ComLink::packetReceived, [&](const QByteArray& pk) { packets.append(pk); });
  link.SendFrame('g', 0, QByteArray(1, '\0'));
  ASSERT_TRUE(waiter.WaitUntil([&] { return !packets.isEmpty(); }, 3000));
  EXPECT_EQ(packets[0].left(2), QByteArray("cG"));
}

TEST_F(SimulateOption, RefusesBadOptionsFromTheEnvironment)
{
  qputenv("VL_SIM_OPTIONS", "--drop 7");
  QObject owner;
  QString why;
  EXPECT_TRUE(StartSimulator(&owner, &why).isEmpty());
  EXPECT_TRUE(why.contains("--drop")) << why.toStdString();
  qunsetenv("VL_SIM_OPTIONS");
}

TEST_F(VlSimProgram, UnplugAfterTakesTheDeviceAway)
{
  QProcess p;
  p.start(VL_SIM_PROGRAM, {"--unplug-after", "300"});
  ASSERT_TRUE(p.waitForStarted());
  ASSERT_TRUE(waiter.WaitUntil([&] { return p.canReadLine(); }, 5000));
  const QString path = QString::fromLocal8Bit(p.readLine()).trimmed();
  ASSERT_TRUE(openPort(path));
  bool lost = false;
  QObject::connect(&link.port(), &ComPort::portLost, [&] { lost = true; });
  EXPECT_TRUE(waiter.WaitUntil([&] { return lost; }, 5000));
  p.closeWriteChannel();
  EXPECT_TRUE(p.waitForFinished(5000));
}

TEST(SimOptionsParse, EveryOptionReachesItsField)
{
  SimOptions o;
  QString why;
  ASSERT_TRUE(SimOptions::parse({"--seed",
                                 "9",
                                 "--topology",
                                 "fc",
                                 "--wire-timing",
                                 "--baud=115200",
                                 "--silent",
                                 "--drop",
                                 "0.25",
                                 "--corrupt",
                                 "0.5",
                                 "--bad-check",
                                 "--param-revision",
                                 "74",
                                 "--nav",
                                 "mega32",
                                 "--block-size",
                                 "128",
                                 "--crc-error-block",
                                 "3",
                                 "--refuse-chunk",
                                 "2",
                                 "--ack-delay",
                                 "40",
                                 "--gps-capture",
                                 "x.ubx"},
                                o, &why))
      << why.toStdString();
  EXPECT_EQ(o.seed, 9u);
  EXPECT_EQ(o.topology, SimOptions::Topology::FlightControllerOnly);
  EXPECT_TRUE(o.wireTiming);
  EXPECT_EQ(o.baudRate, 115200);
  EXPECT_TRUE(o.silent);
  EXPECT_DOUBLE_EQ(o.dropFraction, 0.25);
  EXPECT_DOUBLE_EQ(o.corruptFraction, 0.5);
  EXPECT_TRUE(o.corruptCheck);
  EXPECT_EQ(o.parameterRevision, 74);
  EXPECT_EQ(o.controller[2], "mega32");
  EXPECT_EQ(o.blockSize, 128);
  EXPECT_EQ(o.crcErrorOnBlock, 3);
  EXPECT_EQ(o.refusePackedChunk, 2);
  EXPECT_EQ(o.refusePackedTimes, 1);
  EXPECT_EQ(o.ackDelayMs, 40);
  EXPECT_EQ(o.gpsCapture, "x.ubx");

  for (const QStringList& bad :
       {QStringList{"--drop", "1.5"}, QStringList{"--topology", "star"}, QStringList{"--fc", "z80"},
        QStringList{"--block-size"}, QStringList{"--seed", "x"}})
    EXPECT_FALSE(SimOptions::parse(bad, o, &why)) << bad.join(' ').toStdString();
}

TEST_F(VlSimProgram, RefusesAnUnknownOption)
{
  QProcess p;
  p.start(VL_SIM_PROGRAM, {"--no-such-option"});
  ASSERT_TRUE(p.waitForFinished(5000));
  EXPECT_EQ(p.exitCode(), 2);
  EXPECT_TRUE(p.readAllStandardError().contains("unknown option"));
}

} // namespace
