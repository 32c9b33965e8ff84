#include "common/LinkFailures.h"
#include "common/LinkFixture.h"
#include "common/Pty.h"
#include "common/ScriptedDialogs.h"
#include "core/Waiter.h"
#include "link/ComLink.h"
#include "link/FrameCodec.h"
#include "link/PortLock.h"
#include "link/ReceiveDispatcher.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

struct LinkOnPty : LinkFixture
{
  void SetUp() override
  {
    LinkFixture::SetUp();
    ShowLinkFailures(link, dialogs);
    ASSERT_TRUE(openPort());
  }

  // Bytes in the raw buffer, as the bootloader code finds them.
  void fillRaw(const QByteArray& bytes)
  {
    link.detachReaders();
    link.clearRx();
    pty.write(bytes);
    link.WaitForBytes(uint32_t(bytes.size()), 5);
    ASSERT_EQ(link.rxCount(), uint32_t(bytes.size()));
  }
};

TEST_F(LinkOnPty, SendFrameWritesTheFrameInOneGo)
{
  link.SendFrame('v', BoardAddr(1));
  EXPECT_EQ(pty.read(6), QByteArray("#bv@x\r"));
}

TEST_F(LinkOnPty, RxOnlyWritesNothingButEmptiesTheRawBuffer)
{
  fillRaw("XXXXXXX");
  link.setRxOnly(true);
  link.SendFrame('v', BoardAddr(1));
  EXPECT_EQ(pty.drain(100), QByteArray());
  EXPECT_EQ(link.rxCount(), 0u);
  EXPECT_EQ(link.rxBytes()[0], 0);
}

TEST_F(LinkOnPty, WriteDisabledWritesNothingAndShowsNothing)
{
  link.disableWrites();
  link.SendFrame('v', BoardAddr(1));
  EXPECT_EQ(pty.drain(100), QByteArray());
  EXPECT_TRUE(dialogs.shown.isEmpty());
}

TEST_F(LinkOnPty, ClosedPortLeavesRawBufferAlone)
{
  fillRaw("abc");
  link.port().close();
  link.SendFrame('v', BoardAddr(1));
  EXPECT_EQ(link.rxCount(), 3u);
}

TEST_F(LinkOnPty, SendFrameHandlesPendingEventsWhateverItWrites)
{
  enum class State { Open, Closed, RxOnly, WriteDisabled };
  for (State st : {State::Open, State::Closed, State::RxOnly, State::WriteDisabled}) {
    if (st == State::Closed) {
      link.port().close();
    } else if (!link.port().isOpen()) {
      ASSERT_TRUE(link.port().open());
    }
    link.setRxOnly(st == State::RxOnly);
    if (st == State::WriteDisabled) // last: it is never cleared
      link.disableWrites();
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    link.SendFrame('v', BoardAddr(1));
    EXPECT_TRUE(ran) << int(st);
  }
}

TEST_F(LinkOnPty, DetachedBytesCollectInRxBufferAcrossBatches)
{
  link.detachReaders();
  link.port().clearRx();
  pty.write("V");
  link.WaitForBytes(1, 5);
  pty.write("VLBL");
  link.WaitForBytes(5, 5);
  EXPECT_EQ(link.rxCount(), 5u);
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(link.rxBytes()), 6), QByteArray("VVLBL\0", 6));
}

TEST_F(LinkOnPty, RawBufferNeverOverflowsAndDropsTheNewest)
{
  link.detachReaders();
  link.port().clearRx();
  QByteArray first(1500, 'a'), second(1500, 'b');
  pty.write(first);
  link.WaitForBytes(1500, 10);
  pty.write(second);
  EXPECT_TRUE(waiter.WaitUntil([&] { return link.port().rxDropped() == 1000u; }, 2000));
  EXPECT_EQ(link.rxCount(), 2000u);
  EXPECT_EQ(link.rxBytes()[1999], 'b');
  EXPECT_EQ(link.rxBytes()[2000], 0);
  EXPECT_EQ(link.port().rxDropped(), 1000u);
}

// The bootloader code waits for replies that cannot come once the port is
// gone: the wait ends then, however many steps it had left.
TEST_F(LinkOnPty, WaitForBytesEndsWhenThePortGoes)
{
  enum class Gone { ClosedByTheProgram, FarEndClosed }; // the far end last: it stays closed
  for (const Gone how : {Gone::ClosedByTheProgram, Gone::FarEndClosed}) {
    if (!link.port().isOpen())
      ASSERT_TRUE(openPort());
    link.detachReaders();
    link.clearRx();
    bool late = false;
    QTimer::singleShot(0, [&] {
      if (how == Gone::ClosedByTheProgram)
        link.port().close();
      else
        pty.closeMaster();
    });
    // 50 steps of 200 ms; the port goes at once, so the wait is over long
    // before this timer.
    QTimer lateTimer;
    lateTimer.setSingleShot(true);
    QObject::connect(&lateTimer, &QTimer::timeout, [&] { late = true; });
    lateTimer.start(5000);
    link.WaitForBytes(10, 50);
    EXPECT_FALSE(late) << int(how) << ": the wait went on after the port was gone";
    EXPECT_FALSE(link.port().isOpen()) << int(how);
    EXPECT_EQ(link.rxCount(), 0u) << int(how);
  }
}

// When more than 80 % of the input buffer waits (the program sat in a
// handler while the board streamed), everything waiting is thrown away.
// A pty holds 4 KiB, so the port's buffer is made 4 KiB here: the raw receive
// path's handler sits until the driver holds more than 80 % of it.
TEST_F(LinkOnPty, InputBufferPast80PercentIsDiscarded)
{
  link.detachReaders();
  link.clearRx();
  link.port().setInputBufferSize(4096);
  const int slave = ::open(pty.slavePath().toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(slave, 0);
  const auto inDriver = [&] {
    int n = 0;
    return ::ioctl(slave, FIONREAD, &n) == 0 ? n : -1;
  };
  bool filled = false;
  int calls = 0;
  QObject::connect(&link.port(), &ComPort::rxChar, [&](int) {
    if (calls++ > 0)
      return;
    // The board streams while the program is busy and reads nothing.
    const QByteArray burst(4000, 'x');
    ASSERT_EQ(::write(pty.masterFd(), burst.constData(), size_t(burst.size())), ssize_t(burst.size()));
    QDeadlineTimer limit(10000);
    while (inDriver() < burst.size() && !limit.hasExpired())
      std::this_thread::yield();
    filled = inDriver() == burst.size();
  });
  int reports = 0;
  QObject::connect(&link.port(), &ComPort::rx80Full, [&] { ++reports; });
  pty.write("a");
  ASSERT_TRUE(waiter.WaitUntil([&] { return calls > 0; }, 5000));
  ASSERT_TRUE(filled) << "the burst did not reach the driver: " << inDriver();
  EXPECT_TRUE(waiter.WaitUntil([&] { return reports > 0 || link.rxCount() > 1; }, 5000));
  EXPECT_EQ(reports, 1);
  // The next byte follows the first directly: the burst is gone.
  pty.write("Z");
  ASSERT_TRUE(waiter.WaitUntil([&] { return link.rxCount() >= 2; }, 5000));
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(link.rxBytes()), int(link.rxCount())), QByteArray("aZ"));
  EXPECT_EQ(link.port().rxDropped(), 0u);
  ::close(slave);
}

TEST_F(LinkOnPty, BytesArrivingWhileAReaderWaitsReachEveryReaderInOrder)
{
  link.detachReaders();
  QSignalSpy full(&link.port(), &ComPort::rx80Full);
  QByteArray sent("a"), first, second;
  bool waited = false, stuck = true;
  link.port().attachReader([&](const QByteArray& b) {
    first += b;
    if (waited)
      return;
    waited = true;
    // The board keeps streaming while this reader sits in a long wait (a
    // message box, say): more than the port's own buffer takes. What the
    // line does not take is not sent.
    for (int i = 0; i < 40; ++i) {
      const QByteArray chunk(4096, char('A' + i % 26));
      const ssize_t n = ::write(pty.masterFd(), chunk.constData(), size_t(chunk.size()));
      if (n > 0)
        sent += chunk.left(n);
      waiter.Delay(10);
    }
    stuck = false;
  });
  link.port().attachReader([&](const QByteArray& b) { second += b; });
  pty.write("a");
  ASSERT_TRUE(waiter.WaitUntil([&] { return !stuck; }, 10000));
  ASSERT_GT(sent.size(), ComPort::kInputBuffer + 1);
  pty.write("z");
  sent += "z";
  EXPECT_TRUE(
      waiter.WaitUntil([&] { return first.size() == sent.size() && second.size() == sent.size(); }, 3000))
      << first.size() << " and " << second.size() << " of " << sent.size();
  EXPECT_EQ(first, sent);
  EXPECT_EQ(second, sent);
  EXPECT_EQ(full.count(), 0);
}

// A flood of frames at the board's own pace, some of them 'V' replies whose
// handler sends the next request (and so lets events run inside the read),
// others opening a box that waits while the flood goes on.
TEST_F(LinkOnPty, EveryFrameOfAFloodIsDispatchedAlsoWhileHandlersWait)
{
  constexpr int kFrames = 6000;
  QByteArray stream;
  for (int i = 0; i < kFrames; ++i) {
    const char letter = i % 7 == 0 ? 'V' : 'D';
    stream += frame::Encode(letter, BoardAddr(1), QByteArray::number(i));
  }
  stream += frame::Encode('X', BoardAddr(1), QByteArray("end"));
  int received = 0, boxes = 0;
  bool inOrder = true;
  QObject::connect(&link.packetReader(), &TComDataPacket::packetReceived, [&](const QByteArray& packet) {
    QByteArray payload(64, 0);
    DecodePayload(packet, reinterpret_cast<uint8_t*>(payload.data()));
    if (packet[1] == 'X')
      return;
    inOrder &= payload.startsWith(QByteArray::number(received));
    ++received;
    if (packet[1] == 'V')
      link.SendFrame('v', BoardAddr(1)); // the next poll, from inside the read
    if (received % 2000 == 1000) {
      ++boxes;
      waiter.Delay(400); // a box open while the board streams
    }
  });
  QTimer feeder;
  qsizetype sentBytes = 0;
  QObject::connect(&feeder, &QTimer::timeout, [&] {
    const qsizetype n = std::min<qsizetype>(2000, stream.size() - sentBytes);
    pty.write(stream.mid(sentBytes, n));
    sentBytes += n;
    pty.drain(0);
    if (sentBytes == stream.size())
      feeder.stop();
  });
  feeder.start(1);
  EXPECT_TRUE(waiter.WaitUntil([&] { return received == kFrames; }, 20000)) << received << " of " << kFrames;
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(boxes, 3);
  EXPECT_TRUE(link.port().isOpen());
  EXPECT_TRUE(dialogs.shown.isEmpty());
}

// The "WARNUNG" box of a revision-74 parameter set opens inside the dispatch
// of its frame while the board streams values at full speed, more than the
// port's own buffer holds: every value frame is dispatched, during the box and
// after it closed.
TEST_F(LinkOnPty, ValueFramesBehindAWarningBoxAreAllDispatched)
{
  ReceiveDispatcher dispatcher;
  QObject::connect(&link.packetReader(), &TComDataPacket::packetReceived,
                   [&](const QByteArray& p) { dispatcher.Dispatch(p); });
  QList<int> values;
  dispatcher.subscribe(
      'D', [&](const ReceiveDispatcher::Reply& r) { values << (r.payload[2] | r.payload[3] << 8); });
  dispatcher.subscribeIncompatibleParameterSet(
      [&](uint8_t, const QString& text) { dialogs.MsgBox("WARNUNG", text, MsgIcon::Error); });
  const auto valueFrame = [](int v) {
    QByteArray payload(66, '\0');
    payload[2] = char(v & 0xFF);
    payload[3] = char(v >> 8);
    return frame::Encode('D', BoardAddr(1), payload);
  };

  constexpr int kDuringBox = 1000, kAfter = 100; // 94 bytes each: 94 KB behind the box
  int next = 0;
  // Faster than any board (about 16 times 57600 baud), once the box is up.
  // What the line does not take yet waits on the board's side.
  QTimer board;
  QByteArray unsent;
  QObject::connect(&board, &QTimer::timeout, [&] {
    for (int i = 0; i < 2 && next < kDuringBox + kAfter && unsent.size() < 4096; ++i)
      unsent += valueFrame(next++);
    const ssize_t n = ::write(pty.masterFd(), unsent.constData(), size_t(unsent.size()));
    if (n > 0)
      unsent.remove(0, n);
  });
  dialogs.holdLimitMs = 10000;
  dialogs.holdBoxOpen = [&] {
    if (!board.isActive() && next == 0)
      board.start(2);
    return values.size() >= kDuringBox;
  };
  QByteArray set(95, '\0');
  set[0] = 1;
  set[1] = 74;
  pty.write(frame::Encode('Q', BoardAddr(1), set));
  ASSERT_TRUE(waiter.WaitUntil([&] { return dialogs.shown.size() == 1 && dialogs.boxesOpen() == 0; }, 15000))
      << values.size() << " values while the box was open";
  EXPECT_EQ(dialogs.shown[0].caption, "WARNUNG");
  EXPECT_TRUE(waiter.WaitUntil([&] { return values.size() == kDuringBox + kAfter; }, 5000))
      << values.size() << " of " << kDuringBox + kAfter;
  QList<int> expected;
  for (int i = 0; i < kDuringBox + kAfter; ++i)
    expected << i;
  EXPECT_EQ(values, expected);
}

TEST_F(LinkOnPty, AttachedFrameIsShownAndDispatched)
{
  QSignalSpy packets(&link.packetReader(), &TComDataPacket::packetReceived);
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
  // A busy error loop would show up as more signals.
  EXPECT_FALSE(waiter.WaitUntil([&] { return lost.count() > 1; }, 200));
  EXPECT_EQ(lost.count(), 1);
  EXPECT_FALSE(link.port().isOpen());
  ASSERT_EQ(text.count(), 1);
  EXPECT_TRUE(text[0][0].toString().contains("Connection lost"));
  EXPECT_EQ(text[0][1].value<TermColour>(), term::kLightRed);
  // Losing the device is not the port's I/O error: no box, writing stays on,
  // and the user can open a port again.
  EXPECT_TRUE(dialogs.shown.isEmpty());
  EXPECT_FALSE(link.writeDisabled());
}

TEST_F(LinkOnPty, HealthyPortClosesAndOpensWithoutIoError)
{
  link.port().close();
  ASSERT_TRUE(link.port().open());
  link.port().close();
  EXPECT_TRUE(dialogs.shown.isEmpty());
  EXPECT_FALSE(link.writeDisabled());
}

TEST_F(LinkOnPty, FailedWriteDisablesWritingAndSaysRestart)
{
  QSignalSpy written(&link, &ComLink::frameWritten);
  // The far end is gone, and the event loop has not noticed yet.
  pty.closeMaster();
  link.SendFrame('v', BoardAddr(1));
  ASSERT_GE(dialogs.shown.size(), 1);
  EXPECT_EQ(dialogs.shown[0].caption, "ERROR");
  EXPECT_EQ(dialogs.shown[0].text, "Unexpected Comport ERROR - Restart application !");
  EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::Error);
  EXPECT_TRUE(link.writeDisabled());
  EXPECT_EQ(written.count(), 0);
  const auto boxes = dialogs.shown.size();
  link.SendFrame('v', BoardAddr(1));
  EXPECT_EQ(dialogs.shown.size(), boxes);
}

TEST_F(LinkOnPty, PayloadTooLargeForTheFrameBufferClosesThePortAndSaysSo)
{
  const QByteArray fits(186, char(0x55));
  link.SendFrame('s', BoardAddr(1), fits);
  EXPECT_EQ(pty.read(6 + 62 * 4).size(), 6 + 62 * 4);
  EXPECT_TRUE(dialogs.shown.isEmpty());

  link.SendFrame('s', BoardAddr(1), QByteArray(187, char(0x55)));
  EXPECT_EQ(pty.drain(50), QByteArray());
  EXPECT_FALSE(link.port().isOpen());
  ASSERT_EQ(dialogs.shown.size(), 1);
  EXPECT_EQ(dialogs.shown[0].caption, "ERROR");
  EXPECT_EQ(dialogs.shown[0].text, "Write Error - Comport disabled !");
  EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::Error);
  // Unlike a refused write, this leaves writing allowed once the port is open again.
  EXPECT_FALSE(link.writeDisabled());
}

using ComPortIoError = LinkFixture;

TEST_F(ComPortIoError, ErrorRightAfterOpeningDisablesWritingAndSaysIoErrro)
{
  ShowLinkFailures(link, dialogs);
  link.port().setPortName(pty.slavePath());
  // The device fails the moment it is opened, before the check runs.
  QObject::connect(&link.port(), &ComPort::opened, [&] { pty.closeMaster(); });
  ASSERT_TRUE(link.port().open());
  ASSERT_EQ(dialogs.shown.size(), 1);
  EXPECT_EQ(dialogs.shown[0].caption, "Error Comport");
  EXPECT_EQ(dialogs.shown[0].text, "IO errro");
  EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::Error);
  EXPECT_TRUE(link.writeDisabled());
  QSignalSpy written(&link, &ComLink::frameWritten);
  link.SendFrame('v', BoardAddr(1));
  EXPECT_EQ(written.count(), 0);
  EXPECT_EQ(dialogs.shown.size(), 1);
}

// Opens path as a user without access. As root, permissions do not apply,
// so the open runs in a child that has given up root for "nobody".
QString openWithoutPermission(const QString& path)
{
  if (::geteuid() != 0) {
    ComPort port;
    port.setPortName(path);
    port.open();
    return port.errorText();
  }
  int fds[2];
  if (::pipe(fds) != 0)
    return "pipe failed";
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody)
    return "no user nobody";
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only this thread lives on in the child; should a lock taken by another
    // thread at the fork block it, the alarm ends it and the test fails.
    ::alarm(10);
    ::close(fds[0]);
    QByteArray text = "could not drop root";
    if (::setgroups(0, nullptr) == 0 && ::setgid(nobody->pw_gid) == 0 && ::setuid(nobody->pw_uid) == 0) {
      ComPort port;
      port.setPortName(path);
      text = port.open() ? QByteArray("opened") : port.errorText().toUtf8();
    }
    [[maybe_unused]] auto n = ::write(fds[1], text.constData(), size_t(text.size()));
    ::_exit(0);
  }
  ::close(fds[1]);
  QByteArray out;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
    out.append(buf, int(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return QString::fromUtf8(out);
}

TEST(ComPortOpen, NoPermissionSaysHowToGetAccess)
{
  Pty pty;
  ASSERT_EQ(::chmod(pty.slavePath().toLocal8Bit().constData(), 0), 0);
  const QString text = openWithoutPermission(pty.slavePath());
  EXPECT_TRUE(text.contains("No permission")) << text.toStdString();
  EXPECT_TRUE(text.contains("dialout")) << text.toStdString();
}

TEST(ComPortOpen, PortHeldByAnotherProgramSaysSo)
{
  Pty pty;
  ComPort first, second;
  first.setPortName(pty.slavePath());
  second.setPortName(pty.slavePath());
  ASSERT_TRUE(first.open()) << first.errorText().toStdString();
  EXPECT_FALSE(second.open());
  EXPECT_TRUE(second.errorText().contains("in use by another program")) << second.errorText().toStdString();
  first.close();
  EXPECT_TRUE(second.open()) << second.errorText().toStdString();
}

// Another process reading the same pty (a program that reopened a name it
// had lost, say) takes bytes away between the port's wake-up and its read:
// the read finds nothing, and the serial port library reports a read error
// with whatever error number was last set ("Inappropriate ioctl for
// device"). The device is still there: that is no lost port.
TEST_F(LinkOnPty, AnotherReaderTakingBytesAwayIsNoLostPort)
{
  ASSERT_TRUE(openPort());
  const int thief = ::open(pty.slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(thief, 0);
  std::atomic<bool> stop{false};
  std::atomic<long> stolen{0};
  std::thread reader([&] {
    char buf[64];
    while (!stop) {
      const ssize_t n = ::read(thief, buf, sizeof buf);
      if (n > 0)
        stolen += n;
    }
  });
  QString lost;
  QObject::connect(&link.port(), &ComPort::portLost, [&](const QString& why) { lost = why; });
  QDeadlineTimer until(1500);
  while (!until.hasExpired() && lost.isEmpty()) {
    pty.write("x");
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  stop = true;
  reader.join();
  ::close(thief);
  EXPECT_GT(stolen.load(), 0);
  EXPECT_TRUE(lost.isEmpty()) << lost.toStdString();
  EXPECT_TRUE(link.port().isOpen());
  // Still a working port, both ways.
  link.SendFrame('R', BoardAddr(0));
  EXPECT_TRUE(pty.read(6, 2000).contains("#aR@S\r"));
  QList<QByteArray> packets;
  QObject::connect(&link.packetReader(), &TComDataPacket::packetReceived,
                   [&](const QByteArray& pk) { packets.append(pk); });
  answer('V', 2, QByteArray(6, char(1)));
  EXPECT_TRUE(waitFor([&] { return !packets.isEmpty(); }));
}

// Another program's lock on a device, as a terminal program writes it (the
// process id in ten characters). The serial port library takes over a lock
// older than 30 s although its process lives, and locks only the name it
// opens, so a device reached through a link looks free to it.
struct LockCase
{
  const char* name;
  bool throughLink;
  int ageSeconds;
};

struct ComPortLock : ::testing::TestWithParam<LockCase>
{
};

TEST_P(ComPortLock, DeviceAnotherLiveProgramHoldsIsLeftAloneAndItsLockKept)
{
  const LockCase& c = GetParam();
  Pty pty;
  QTemporaryDir dir;
  const QString link = dir.filePath("usb-Other_Adapter-if00");
  ASSERT_TRUE(QFile::link(pty.slavePath(), link));
  const QString lock = pty.lockAs(::getppid());
  ASSERT_FALSE(lock.isEmpty());
  if (c.ageSeconds) {
    QFile f(lock);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-c.ageSeconds),
                              QFileDevice::FileModificationTime));
  }
  QFile before(lock);
  ASSERT_TRUE(before.open(QIODevice::ReadOnly));
  const QByteArray content = before.readAll();

  ComPort port;
  port.setPortName(c.throughLink ? link : pty.slavePath());
  ASSERT_FALSE(port.open());
  EXPECT_TRUE(port.errorText().contains(
      QString("is in use by another program (process %1 holds its lock %2)").arg(::getppid()).arg(lock)))
      << port.errorText().toStdString();
  EXPECT_FALSE(port.isOpen());
  QFile after(lock);
  ASSERT_TRUE(after.open(QIODevice::ReadOnly));
  EXPECT_EQ(after.readAll(), content);
  EXPECT_EQ(pty.drain(), QByteArray());
}

INSTANTIATE_TEST_SUITE_P(Locks, ComPortLock,
                         ::testing::Values(LockCase{"ByItsName", false, 0}, LockCase{"ThroughALink", true, 0},
                                           LockCase{"ByItsNameAnHourOld", false, 3600},
                                           LockCase{"ThroughALinkAnHourOld", true, 3600}),
                         [](const auto& info) { return std::string(info.param.name); });

// A lock whose process is gone holds nothing; a port opened through a link
// locks its device too, and lets go of it when it closes.
TEST(ComPortLockFile, StaleLockIsTakenOverAndTheDeviceBehindALinkIsLockedWhileOpen)
{
  Pty pty;
  QTemporaryDir dir;
  const QString link = dir.filePath("usb-Velkaro_Link-if00");
  ASSERT_TRUE(QFile::link(pty.slavePath(), link));
  const pid_t gone = ::fork();
  if (gone == 0)
    ::_exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const QString lock = pty.lockAs(gone);
  ComPort port;
  port.setPortName(link);
  ASSERT_TRUE(port.open()) << port.errorText().toStdString();
  EXPECT_EQ(PortLockFilePid(lock), qint64(::getpid()));
  port.close();
  EXPECT_FALSE(QFile::exists(lock));
}

// Whoever hands out ptys passes over a name whose lock would make the serial
// port library refuse it, and only such names: a run killed long ago leaves
// dozens of locks of dead processes behind, which the library takes over, and
// passing over all of them would use up the names that may be skipped.
TEST(SerialDeviceLocked, OnlyALockTheSerialPortLibraryWouldRefuseCounts)
{
  const pid_t gone = ::fork();
  if (gone == 0)
    ::_exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  struct Case
  {
    const char* what;
    QByteArray content; // empty: no lock file at all
    bool locked;
  };
  const QByteArray live = QByteArray::number(qint64(::getppid()));
  const QByteArray dead = QByteArray::number(qint64(gone));
  const Case cases[] = {
      {"no lock file", {}, false},
      {"a dead process, as UUCP programs write it", dead.rightJustified(10, ' ') + '\n', false},
      {"a dead process, as the serial port library writes it", dead + "\nvl-tool\nhost\n", false},
      {"a live process", live.rightJustified(10, ' ') + '\n', true},
      {"a live process of the serial port library", live + "\nvl-tool\nhost\n", true},
      {"no process id at all", "not a lock\n", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    const QString device = QString("/dev/vl-lock-case-%1-%2").arg(::getpid()).arg(n++);
    const QString file = PortLockFolder() + "/" + PortLockFileName(device);
    if (!c.content.isEmpty()) {
      QFile f(file);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << file.toStdString();
      f.write(c.content);
    }
    EXPECT_EQ(SerialDeviceLocked(device), c.locked) << c.what;
    QFile::remove(file);
  }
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

} // namespace
