#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/core/Dialogs.h"
#include "app/core/Waiter.h"
#include "common/Pty.h"
#include "link/ComLink.h"

namespace {

struct LinkOnPty : ::testing::Test
{
  Pty pty;
  Waiter waiter;
  ScriptedDialogs dialogs;
  ComLink link{waiter, dialogs};

  void SetUp() override
  {
    link.port().setPortName(pty.slavePath());
    ASSERT_TRUE(link.port().open()) << link.port().errorText().toStdString();
  }
};

TEST_F(LinkOnPty, SendFrameWritesTheFrameInOneGo)
{
  link.SendFrame('v', 1);
  EXPECT_EQ(pty.read(6), QByteArray("#bv@x\r"));
}

TEST_F(LinkOnPty, RxOnlyWritesNothingButEmptiesTheRawBuffer)
{
  link.port().RxCount = 7;
  link.port().RxBuffer[0] = 'X';
  link.RxOnly = true;
  link.SendFrame('v', 1);
  EXPECT_EQ(pty.drain(100), QByteArray());
  EXPECT_EQ(link.port().RxCount, 0u);
  EXPECT_EQ(link.port().RxBuffer[0], 0);
}

TEST_F(LinkOnPty, WriteDisabledWritesNothingAndShowsNothing)
{
  link.WriteDisabled = true;
  link.SendFrame('v', 1);
  EXPECT_EQ(pty.drain(100), QByteArray());
  EXPECT_TRUE(dialogs.shown.isEmpty());
}

TEST_F(LinkOnPty, ClosedPortLeavesRawBufferAlone)
{
  link.port().close();
  link.port().RxCount = 3;
  link.SendFrame('v', 1);
  EXPECT_EQ(link.port().RxCount, 3u);
}

TEST_F(LinkOnPty, DetachedBytesCollectInRxBufferAcrossBatches)
{
  link.detachReaders();
  link.port().clearRx();
  pty.write("V");
  link.WaitForBytes(1, 5);
  pty.write("VLBL");
  link.WaitForBytes(5, 5);
  EXPECT_EQ(link.port().RxCount, 5u);
  EXPECT_EQ(QByteArray(reinterpret_cast<char*>(link.port().RxBuffer), 6), QByteArray("VVLBL\0", 6));
}

TEST_F(LinkOnPty, RawBufferNeverOverflowsAndDropsTheNewest)
{
  link.detachReaders();
  link.port().clearRx();
  QByteArray first(1500, 'a'), second(1500, 'b');
  pty.write(first);
  link.WaitForBytes(1500, 10);
  pty.write(second);
  waiter.Delay(200);
  EXPECT_EQ(link.port().RxCount, 2000u);
  EXPECT_EQ(link.port().RxBuffer[1999], 'b');
  EXPECT_EQ(link.port().RxBuffer[2000], 0);
  EXPECT_EQ(link.port().rxDropped(), 1000u);
}

TEST_F(LinkOnPty, AttachedFrameIsShownAndDispatched)
{
  QSignalSpy packets(&link, &ComLink::packetReceived);
  QSignalSpy shown(&link, &ComLink::terminalBytes);
  pty.write("#bv@x\r");
  waiter.WaitUntil([&] { return packets.count() == 1; }, 1000);
  ASSERT_EQ(packets.count(), 1);
  EXPECT_EQ(packets[0][0].toByteArray(), QByteArray("bv@x"));
  ASSERT_GE(shown.count(), 1);
  EXPECT_TRUE(shown[0][0].toByteArray().contains("#bv@x"));
}

TEST_F(LinkOnPty, LosingTheFarEndClosesThePortOnceAndSaysSo)
{
  QSignalSpy lost(&link.port(), &ComPort::portLost);
  QSignalSpy text(&link, &ComLink::terminalText);
  pty.closeMaster();
  waiter.WaitUntil([&] { return lost.count() > 0; }, 2000);
  waiter.Delay(200);  // a busy error loop would show up as more signals here
  EXPECT_EQ(lost.count(), 1);
  EXPECT_FALSE(link.port().isOpen());
  ASSERT_EQ(text.count(), 1);
  EXPECT_TRUE(text[0][0].toString().contains("Connection lost"));
  EXPECT_EQ(text[0][1].value<QColor>(), term::kLightRed);
}

TEST(ComPortOpen, MissingDeviceSaysWhatIsWrong)
{
  ComPort port;
  port.setPortName("/dev/does-not-exist-42");
  EXPECT_FALSE(port.open());
  EXPECT_TRUE(port.errorText().contains("does not exist")) << port.errorText().toStdString();
}

TEST(BaudRateNumber, KnownRatesAndOthers)
{
  for (int b : {9600, 19200, 38400, 57600, 115200})
    EXPECT_EQ(ComLink::BaudRateNumber(b), b);
  EXPECT_EQ(ComLink::BaudRateNumber(4800), 0);
  EXPECT_EQ(ComLink::BaudRateNumber(230400), 0);
}

}  // namespace
