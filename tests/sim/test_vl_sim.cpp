#include <gtest/gtest.h>

#include <QProcess>

#include "app/Simulate.h"
#include "app/core/Dialogs.h"
#include "app/core/Waiter.h"
#include "link/ComLink.h"
#include "link/FrameCodec.h"

namespace {

TEST(VlSimProgram, PrintsADevicePathThatAnswersAndEndsWithItsInput)
{
  QProcess p;
  p.start(VL_SIM_PROGRAM, {"--seed", "3"});
  ASSERT_TRUE(p.waitForStarted());
  Waiter waiter;
  ASSERT_TRUE(waiter.WaitUntil([&] { return p.canReadLine(); }, 5000));
  const QString path = QString::fromLocal8Bit(p.readLine()).trimmed();
  ASSERT_TRUE(path.startsWith("/dev/")) << path.toStdString();

  ScriptedDialogs dialogs;
  ComLink link{waiter, dialogs};
  link.port().setPortName(path);
  ASSERT_TRUE(link.port().open()) << link.port().errorText().toStdString();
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

TEST(SimulateOption, StartsTheSimulatorInsideTheProgram)
{
  QObject owner;
  QString why;
  const QString path = StartSimulator(&owner, &why);
  ASSERT_FALSE(path.isEmpty()) << why.toStdString();
  Waiter waiter;
  ScriptedDialogs dialogs;
  ComLink link{waiter, dialogs};
  link.port().setPortName(path);
  ASSERT_TRUE(link.port().open()) << link.port().errorText().toStdString();
  QList<QByteArray> packets;
  QObject::connect(&link, &ComLink::packetReceived, [&](const QByteArray& pk) { packets.append(pk); });
  link.SendFrame('g', 0, QByteArray(1, '\0'));
  ASSERT_TRUE(waiter.WaitUntil([&] { return !packets.isEmpty(); }, 3000));
  EXPECT_EQ(packets[0].left(2), QByteArray("cG"));
}

TEST(SimulateOption, RefusesBadOptionsFromTheEnvironment)
{
  qputenv("VL_SIM_OPTIONS", "--drop 7");
  QObject owner;
  QString why;
  EXPECT_TRUE(StartSimulator(&owner, &why).isEmpty());
  EXPECT_TRUE(why.contains("--drop")) << why.toStdString();
  qunsetenv("VL_SIM_OPTIONS");
}

TEST(VlSimProgram, RefusesAnUnknownOption)
{
  QProcess p;
  p.start(VL_SIM_PROGRAM, {"--no-such-option"});
  ASSERT_TRUE(p.waitForFinished(5000));
  EXPECT_EQ(p.exitCode(), 2);
  EXPECT_TRUE(p.readAllStandardError().contains("unknown option"));
}

}  // namespace
