/*
 * Tests the simulator as a program of its own, as a part started inside this process by
 * StartSimulator, and as the option parser behind it. The program prints the path of its device as
 * a line on standard output; a test reads that line, opens the path through the fixture's link and
 * exchanges frames over it. It runs until its standard input is closed, so the tests with a device
 * end it with closeWriteChannel and then wait for it. Refused options make it end by itself with
 * an error.
 */
#include "app/Simulate.h"
#include "common/LinkFixture.h"
#include "core/Waiter.h"
#include "link/ComLink.h"
#include "link/FrameCodec.h"
#include "link/ReplugWatcher.h"
#include "sim/SimOptions.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using VlSimProgram = LinkFixture;
using SimulateOption = LinkFixture;

TEST_F(VlSimProgram, PrintsADevicePathThatAnswersAndEndsWithItsInput)
{
  QProcess p;
  p.start(VL_SIM_PROGRAM, {"--seed", "3"});
  ASSERT_TRUE(p.waitForStarted());
  // Waits for a whole line, not just for some output, so readLine cannot return half a path.
  ASSERT_TRUE(waiter.WaitUntil([&] { return p.canReadLine(); }, 5000));
  // The line end has to go, or the path would not name the device.
  const QString path = QString::fromLocal8Bit(p.readLine()).trimmed();
  ASSERT_TRUE(path.startsWith("/dev/")) << path.toStdString();
  ASSERT_TRUE(openPort(path));
  QList<QByteArray> packets;
  QObject::connect(&link.packetReader(), &TComDataPacket::packetReceived,
                   [&](const QByteArray& pk) { packets.append(pk); });
  link.SendFrame('v', BoardAddr(0));
  ASSERT_TRUE(waiter.WaitUntil([&] { return !packets.isEmpty(); }, 3000));
  // The second byte of the answer is the command letter in upper case: 'v' is answered by 'V', and
  // in the next test 'g' by 'G'.
  EXPECT_EQ(packets[0].left(2), QByteArray("cV"));
  EXPECT_TRUE(FrameCheck(packets[0]));

  link.port().close();
  // The end of its input is the program's signal to stop; it must then leave by itself with code
  // 0.
  p.closeWriteChannel();
  EXPECT_TRUE(p.waitForFinished(5000));
  EXPECT_EQ(p.exitCode(), 0);
}

TEST_F(SimulateOption, StartsTheSimulatorInsideTheProgram)
{
  QObject owner;
  QString why;
  const QString path = StartSimulator(&owner, &why);
  // An empty path means failure, and why then holds the reason.
  ASSERT_FALSE(path.isEmpty()) << why.toStdString();
  ASSERT_TRUE(openPort(path));
  QList<QByteArray> packets;
  QObject::connect(&link.packetReader(), &TComDataPacket::packetReceived,
                   [&](const QByteArray& pk) { packets.append(pk); });
  link.SendFrame('g', BoardAddr(0), QByteArray(1, '\0'));
  ASSERT_TRUE(waiter.WaitUntil([&] { return !packets.isEmpty(); }, 3000));
  EXPECT_EQ(packets[0].left(2), QByteArray("cG"));
}

TEST_F(SimulateOption, RefusesBadOptionsFromTheEnvironment)
{
  // The value must be a fraction: 0.25 is accepted further down, while 7 has to be refused with
  // the option named in the message.
  qputenv("VL_SIM_OPTIONS", "--drop 7");
  QObject owner;
  QString why;
  EXPECT_TRUE(StartSimulator(&owner, &why).isEmpty());
  EXPECT_TRUE(why.contains("--drop")) << why.toStdString();
  // The environment belongs to the whole process, so a later test that starts the simulator would
  // get the bad option too. The checks above are EXPECTs, which do not return early, so this line
  // is reached.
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
  // Losing the device does not replace the normal end: the program is still stopped through its
  // input.
  p.closeWriteChannel();
  EXPECT_TRUE(p.waitForFinished(5000));
}

TEST_F(VlSimProgram, ReplugAfterBringsTheDeviceBackUnderANewPathBehindItsLink)
{
  QTemporaryDir dir;
  const QString stable = dir.filePath("usb-Velkaro_Sim-if00");
  QProcess p;
  // The device comes back under another path, so the link is the one name that stays the same
  // across the gap.
  p.start(VL_SIM_PROGRAM, {"--replug-after", "300", "--replug-gap", "200", "--link", stable});
  ASSERT_TRUE(p.waitForStarted());
  ASSERT_TRUE(waiter.WaitUntil([&] { return p.canReadLine(); }, 5000));
  const QString first = QString::fromLocal8Bit(p.readLine()).trimmed();
  // The link already points to the device when the path is printed, so a reader of that line can
  // use either name.
  EXPECT_EQ(QFileInfo(stable).symLinkTarget(), first);
  // The program's own watcher follows the link, as the window does.
  ReplugWatcher watcher(link);
  // Opened by the link's name on purpose: the first device path is of no use after the replug.
  ASSERT_TRUE(openPort(stable));
  bool lost = false;
  QObject::connect(&link.port(), &ComPort::portLost, [&] { lost = true; });
  ASSERT_TRUE(waiter.WaitUntil([&] { return lost; }, 5000));
  // Nothing in the test opens the port again; the watcher has to do it once the link leads to the
  // new device.
  ASSERT_TRUE(waiter.WaitUntil([&] { return link.port().isOpen(); }, 3000));
  // Each new device path is printed as a further line, so the second line read here belongs to the
  // replugged device.
  ASSERT_TRUE(waiter.WaitUntil([&] { return p.canReadLine(); }, 1000));
  const QString second = QString::fromLocal8Bit(p.readLine()).trimmed();
  EXPECT_NE(second, first);
  EXPECT_TRUE(second.startsWith("/dev/")) << second.toStdString();
  EXPECT_EQ(QFileInfo(stable).symLinkTarget(), second);
  QList<QByteArray> packets;
  QObject::connect(&link.packetReader(), &TComDataPacket::packetReceived,
                   [&](const QByteArray& pk) { packets.append(pk); });
  // An open port alone proves little; a version request shows that frames pass both ways and that
  // the packet reader still works after the reopening.
  link.SendFrame('v', BoardAddr(0));
  ASSERT_TRUE(waiter.WaitUntil([&] { return !packets.isEmpty(); }, 3000));
  EXPECT_EQ(packets[0].left(2), QByteArray("cV"));

  link.port().close();
  p.closeWriteChannel();
  EXPECT_TRUE(p.waitForFinished(5000));
  // It takes its link with it.
  EXPECT_FALSE(QFileInfo(stable).isSymLink());
}

TEST(VlSimOptions, KilledItTakesItsLinkWithIt)
{
  QTemporaryDir dir;
  const QString stable = dir.filePath("adapter");
  QProcess p;
  p.start(VL_SIM_PROGRAM, {"--link", stable});
  // This test has no fixture and so no waiter; the process's own blocking wait does the job. Once
  // output is there, the link must exist.
  ASSERT_TRUE(p.waitForReadyRead(5000));
  EXPECT_TRUE(QFileInfo(stable).isSymLink());
  // On Unix this sends SIGTERM, whose default action would end the program at once and leave the
  // link behind. The program has to handle the signal to remove it.
  p.terminate();
  ASSERT_TRUE(p.waitForFinished(5000));
  EXPECT_FALSE(QFileInfo(stable).isSymLink());
}

TEST(VlSimOptions, RefusesALinkThatWouldReplaceAFile)
{
  QTemporaryDir dir;
  const QString path = dir.filePath("taken");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("keep");
  f.close();
  QProcess p;
  p.start(VL_SIM_PROGRAM, {"--link", path});
  ASSERT_TRUE(p.waitForFinished(5000));
  // The program ends by itself here, without its input being closed, because it refuses to start.
  EXPECT_NE(p.exitCode(), 0);
  EXPECT_TRUE(QString::fromLocal8Bit(p.readAllStandardError()).contains("not a symbolic link"));
  // Reading the file again shows that the refusal came before anything was removed or overwritten.
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("keep"));
}

TEST(SimOptionsParse, EveryOptionReachesItsField)
{
  SimOptions o;
  QString why;
  // Takes both ways of giving a value, "--seed 9" and "--baud=115200", and switches without a
  // value such as "--silent".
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
                                 "--flash-resets-params",
                                 "--flash-sets-revision",
                                 "76",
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
  EXPECT_TRUE(o.flashResetsParams);
  EXPECT_EQ(o.flashSetsRevision, 76);
  // The option for the navigation board fills entry 2 of the controller list.
  EXPECT_EQ(o.controller[2], "mega32");
  EXPECT_EQ(o.blockSize, 128);
  EXPECT_EQ(o.crcErrorOnBlock, 3);
  EXPECT_EQ(o.refusePackedChunk, 2);
  // No option above sets this one: a chunk is refused once unless told otherwise.
  EXPECT_EQ(o.refusePackedTimes, 1);
  EXPECT_EQ(o.ackDelayMs, 40);
  EXPECT_EQ(o.gpsCapture, "x.ubx");

  // One case for each kind of mistake: a fraction above 1, an unknown topology, an unknown
  // controller, a missing value, text for a number, and a revision of 300 where 76 was accepted.
  // The fields of o were checked before, so it does not matter what these calls leave in it.
  for (const QStringList& bad :
       {QStringList{"--drop", "1.5"}, QStringList{"--topology", "star"}, QStringList{"--fc", "z80"},
        QStringList{"--block-size"}, QStringList{"--seed", "x"}, QStringList{"--flash-sets-revision", "300"}})
    EXPECT_FALSE(SimOptions::parse(bad, o, &why)) << bad.join(' ').toStdString();
}

TEST_F(VlSimProgram, RefusesAnUnknownOption)
{
  QProcess p;
  p.start(VL_SIM_PROGRAM, {"--no-such-option"});
  ASSERT_TRUE(p.waitForFinished(5000));
  // Code 2 stands for a wrong command line; the text goes to standard error, as standard output is
  // for device paths.
  EXPECT_EQ(p.exitCode(), 2);
  EXPECT_TRUE(p.readAllStandardError().contains("unknown option"));
}

} // namespace
