// Following an unplugged adapter: who it is, how the port list names it, and
// the watcher that opens it again when it comes back, on real ptys with a
// port list the test changes as the system would.
#include "common/LinkFixture.h"
#include "common/Pty.h"
#include "link/ComLink.h"
#include "link/PortInfo.h"
#include "link/ReplugWatcher.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace {

constexpr quint16 kFtdi = 0x0403;
constexpr quint16 kFt232r = 0x6001;

struct LabelCase
{
  PortEntry entry;
  const char* label;
};

TEST(PortListLabel, NamesThePortAndWhatTheSystemKnowsOfItsAdapter)
{
  const LabelCase cases[] = {
      {{"/dev/ttyUSB0", kFtdi, kFt232r, "A50285BI", "FT232R USB UART"},
       "/dev/ttyUSB0 — FT232R USB UART (A50285BI)"},
      {{"/dev/ttyACM0", 0x2341, 0x0043, {}, "Arduino Uno"}, "/dev/ttyACM0 — Arduino Uno"},
      {{"/dev/ttyUSB1", 0x1a86, 0x7523, "5", {}}, "/dev/ttyUSB1 — (5)"},
      {{"/dev/ttyS0", 0, 0, {}, {}}, "/dev/ttyS0"},
      {{"COM3", kFtdi, kFt232r, "A50285BI", "USB Serial Port"}, "COM3 — USB Serial Port (A50285BI)"},
  };
  for (const LabelCase& c : cases) {
    const QString label = PortEntryLabel(c.entry);
    EXPECT_EQ(label, QString::fromUtf8(c.label));
    // Choosing the entry takes the device name, nothing of the words.
    EXPECT_EQ(PortNameFromLabel(label), c.entry.name) << c.label;
  }
  EXPECT_EQ(PortNameFromLabel("  /dev/pts/7 "), "/dev/pts/7");
}

struct MatchCase
{
  const char* name;
  PortEntry now;
  bool same;
};

TEST(PortIdentityMatch, SameVendorProductAndSerialUnderAnyNameAndNothingElse)
{
  const PortEntry was{"/dev/ttyUSB0", kFtdi, kFt232r, "A50285BI", "FT232R USB UART"};
  const PortIdentity id = PortIdentity::of("/dev/ttyUSB0", {was, {"/dev/ttyS0", 0, 0, {}, {}}});
  ASSERT_TRUE(id.byId());
  EXPECT_EQ(id.label(), "FT232R USB UART (A50285BI)");
  const MatchCase cases[] = {
      {"same name", was, true},
      {"new name", {"/dev/ttyUSB3", kFtdi, kFt232r, "A50285BI", "FT232R USB UART"}, true},
      {"other serial", {"/dev/ttyUSB0", kFtdi, kFt232r, "A50285BJ", "FT232R USB UART"}, false},
      {"other product", {"/dev/ttyUSB0", kFtdi, 0x6015, "A50285BI", "FT230X"}, false},
      {"other vendor", {"/dev/ttyUSB0", 0x10c4, kFt232r, "A50285BI", "CP2102"}, false},
      {"no serial", {"/dev/ttyUSB0", kFtdi, kFt232r, {}, "FT232R USB UART"}, false},
  };
  for (const MatchCase& c : cases)
    EXPECT_EQ(id.matches(c.now), c.same) << c.name;

  // Without a serial number two adapters of a kind look the same: the path
  // is all there is to follow.
  const PortIdentity ch340 =
      PortIdentity::of("/dev/ttyUSB1", {{"/dev/ttyUSB1", 0x1a86, 0x7523, {}, "USB Serial"}});
  EXPECT_FALSE(ch340.byId());
  EXPECT_FALSE(ch340.matches({"/dev/ttyUSB1", 0x1a86, 0x7523, {}, "USB Serial"}));
  EXPECT_EQ(ch340.label(), "/dev/ttyUSB1");
  // A pty is not listed at all.
  EXPECT_FALSE(PortIdentity::of("/dev/pts/7", {was}).byId());
}

// The program's link on a pty the test lists as an FTDI adapter; the list
// changes as the system's does when the adapter is pulled and plugged.
struct Replug : LinkFixture
{
  QList<PortEntry> listed;
  int looks = 0;
  std::unique_ptr<ReplugWatcher> watcher;
  QStringList reopened, held;
  QString green;

  static PortEntry ftdi(const QString& name, const QString& serial = "A50285BI")
  {
    return {name, kFtdi, kFt232r, serial, "FT232R USB UART"};
  }

  void SetUp() override
  {
    LinkFixture::SetUp();
    watcher = std::make_unique<ReplugWatcher>(link, [this] {
      ++looks;
      return listed;
    });
    QObject::connect(watcher.get(), &ReplugWatcher::reopened,
                     [this](const QString& a, const QString& n) { reopened << a + " @ " + n; });
    QObject::connect(watcher.get(), &ReplugWatcher::held,
                     [this](const QString& a, const QString& n) { held << a + " @ " + n; });
    QObject::connect(&link, &ComLink::terminalText, [this](const QString& t, TermColour c) {
      if (c == term::kGreen)
        green += t;
    });
    listed = {ftdi(pty.slavePath()), {"/dev/ttyS0", 0, 0, {}, {}}};
    ASSERT_TRUE(openPort());
    ASSERT_TRUE(watcher->identity().byId());
  }

  // Pulls the adapter: the port is lost and the system no longer lists it.
  void pull()
  {
    listed = {{"/dev/ttyS0", 0, 0, {}, {}}};
    pty.closeMaster();
    ASSERT_TRUE(waitFor([&] { return !link.port().isOpen(); }));
    ASSERT_TRUE(watcher->watching());
  }
  // Lets the watcher take n more looks at the list.
  bool lookTimes(int n)
  {
    const int until = looks + n;
    return waitFor([&] { return looks >= until; }, (n + 2) * ReplugWatcher::kPollMs);
  }
};

TEST_F(Replug, SameAdapterUnderANewNameIsOpenedAgainWithOneLine)
{
  pull();
  ASSERT_TRUE(lookTimes(1)); // missing at a look
  Pty again;
  listed.append(ftdi(again.slavePath()));
  ASSERT_TRUE(waitFor([&] { return !reopened.isEmpty(); }, 2000));
  EXPECT_TRUE(link.port().isOpen());
  EXPECT_EQ(link.port().portName(), again.slavePath());
  EXPECT_EQ(reopened, QStringList{"FT232R USB UART (A50285BI) @ " + again.slavePath()});
  EXPECT_EQ(green.count("Reconnected"), 1);
  EXPECT_TRUE(
      green.contains("\n\rReconnected: FT232R USB UART (A50285BI) is back as " + again.slavePath() + ".\n\r"))
      << green.toStdString();
  EXPECT_FALSE(watcher->watching());
  link.SendFrame('R', BoardAddr(0));
  EXPECT_EQ(again.read(6), QByteArray("#aR@S\r"));
}

TEST_F(Replug, ADifferentAdapterIsNotFollowed)
{
  pull();
  Pty other;
  // Another FT232R (another serial number), then a CH340 without one.
  listed.append(ftdi(other.slavePath(), "B77003XY"));
  listed.append({other.slavePath() + "x", 0x1a86, 0x7523, {}, "USB Serial"});
  ASSERT_TRUE(lookTimes(3));
  EXPECT_FALSE(link.port().isOpen());
  EXPECT_TRUE(reopened.isEmpty());
  EXPECT_TRUE(held.isEmpty());
  EXPECT_EQ(link.port().portName(), pty.slavePath());
  EXPECT_TRUE(watcher->watching());
  // The right one comes, beside the wrong one: that one is taken.
  Pty mine;
  listed.append(ftdi(mine.slavePath()));
  ASSERT_TRUE(waitFor([&] { return link.port().isOpen(); }, 2000));
  EXPECT_EQ(link.port().portName(), mine.slavePath());
}

TEST_F(Replug, SwitchedOffOrBusyItIsHeldAndTakenOnceAllowed)
{
  pull();
  bool busy = true;
  watcher->setBusy([&] { return busy; });
  Pty again;
  listed.append(ftdi(again.slavePath()));
  ASSERT_TRUE(waitFor([&] { return !held.isEmpty(); }, 2000));
  EXPECT_FALSE(link.port().isOpen());
  busy = false;
  watcher->setEnabled(false);
  const qsizetype before = held.size();
  ASSERT_TRUE(waitFor([&] { return held.size() > before; }, 2000));
  EXPECT_FALSE(link.port().isOpen());
  EXPECT_TRUE(reopened.isEmpty());
  watcher->setEnabled(true);
  ASSERT_TRUE(waitFor([&] { return !reopened.isEmpty(); }, 2000));
  EXPECT_TRUE(link.port().isOpen());
}

TEST_F(Replug, PortThatFailedWhileItsAdapterStayedIsNotReopenedOverAndOver)
{
  // The port is lost but the system keeps listing the adapter under its
  // name: nothing came back, so nothing is opened.
  pty.closeMaster();
  ASSERT_TRUE(waitFor([&] { return !link.port().isOpen(); }));
  ASSERT_TRUE(lookTimes(3));
  EXPECT_TRUE(reopened.isEmpty());
  EXPECT_FALSE(link.port().isOpen());
}

TEST_F(Replug, ChoosingAnotherPortEndsTheWatch)
{
  pull();
  Pty typed;
  link.port().setPortName(typed.slavePath());
  Pty again;
  listed.append(ftdi(again.slavePath()));
  ASSERT_TRUE(waitFor([&] { return !watcher->watching(); }, 2000));
  EXPECT_FALSE(link.port().isOpen());
  EXPECT_EQ(link.port().portName(), typed.slavePath());
}

// A pty has no identity: its path is followed, here a stable link such as
// /dev/serial/by-id/… that is pointed at the new device.
TEST_F(LinkFixture, PathWithoutIdentityIsFollowedWhenItLeadsToADeviceAgain)
{
  QTemporaryDir dir;
  const QString stable = dir.filePath("usb-Velkaro_Link-if00");
  auto first = std::make_unique<Pty>();
  ASSERT_TRUE(QFile::link(first->slavePath(), stable));
  ReplugWatcher watcher(link, [] { return QList<PortEntry>{}; });
  QString line;
  QObject::connect(&link, &ComLink::terminalText, [&](const QString& t, TermColour) { line += t; });
  ASSERT_TRUE(openPort(stable));
  EXPECT_FALSE(watcher.identity().byId());
  first.reset(); // both ends gone: the link leads nowhere
  ASSERT_TRUE(waitFor([&] { return !link.port().isOpen(); }));
  ASSERT_TRUE(watcher.watching());
  Pty second;
  ASSERT_TRUE(QFile::remove(stable));
  ASSERT_TRUE(QFile::link(second.slavePath(), stable));
  ASSERT_TRUE(waitFor([&] { return link.port().isOpen(); }, 2000));
  EXPECT_EQ(link.port().portName(), stable);
  EXPECT_TRUE(line.contains("Reconnected: " + stable + " is back as " + second.slavePath() + "."))
      << line.toStdString();
  link.SendFrame('R', BoardAddr(0));
  EXPECT_EQ(second.read(6), QByteArray("#aR@S\r"));
}

// A pty has no identity: its name is all there is, and once it is given up
// the system hands that name to the next pty opened anywhere on the
// machine, another program's. Here the test is that other program: it takes
// the name the moment the program's port lets go of it, and either locks it
// as a terminal program would or, as a terminal window's shell does, not.
struct LostPty : LinkFixture, ::testing::WithParamInterface<bool>
{
};

TEST_P(LostPty, WhoseNameGoesToAnotherProgramIsNotOpened)
{
  const bool locked = GetParam();
  std::unique_ptr<Pty> other;
  QString lockFile;
  QByteArray lockBefore;
  QString path;
  QStringList notFollowed;
  QString lines;
  QObject::connect(&link, &ComLink::terminalText, [&](const QString& t, TermColour) { lines += t; });
  // Another program may take the freed name before the test does; then the
  // loss is played again on a new pty.
  for (int attempt = 0; attempt < 25 && !other; ++attempt) {
    auto mine = std::make_unique<Pty>();
    path = mine->slavePath();
    notFollowed.clear();
    ReplugWatcher* watcher = new ReplugWatcher(link, SystemPortEntries, &link);
    QObject::connect(watcher, &ReplugWatcher::notFollowed, [&](const QString& n) { notFollowed << n; });
    const auto c = QObject::connect(&link.port(), &ComPort::portLost, [&] {
      // The port has closed its end: the name is free now.
      other = Pty::WithPath(path);
    });
    ASSERT_TRUE(openPort(path));
    mine.reset();
    ASSERT_TRUE(waitFor([&] { return !link.port().isOpen(); }));
    QObject::disconnect(c);
    if (!other)
      delete watcher;
  }
  ASSERT_TRUE(other) << "another program took " << path.toStdString() << " every time";
  if (locked) {
    lockFile = other->lockAs(::getppid());
    ASSERT_FALSE(lockFile.isEmpty());
    QFile f(lockFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    lockBefore = f.readAll();
  }
  // The watcher looked every 500 ms and opened such a name within one look.
  EXPECT_FALSE(waitFor([&] { return link.port().isOpen(); }, 3000));
  link.SendFrame('g', BoardAddr(0), QByteArray(1, '\0'));
  EXPECT_EQ(other->drain(100), QByteArray());
  EXPECT_EQ(link.port().portName(), path);
  if (locked) {
    QFile f(lockFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "the other program's lock was taken";
    EXPECT_EQ(f.readAll(), lockBefore);
  }
  EXPECT_EQ(notFollowed, QStringList{path});
  EXPECT_TRUE(lines.contains(path + " is not opened again by itself: it has no serial number"))
      << lines.toStdString();
}

INSTANTIATE_TEST_SUITE_P(OtherProgram, LostPty, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Locking" : "NotLocking"); });

// An adapter without a serial number (a CH340) is known by the USB port it
// is plugged into, and is taken back only there.
struct ReplugNoSerial : Replug
{
  static constexpr const char* kPort12 = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0";
  static constexpr const char* kPort13 = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0";

  static PortEntry ch340(const QString& name, const char* usbPort)
  {
    PortEntry e{name, 0x1a86, 0x7523, {}, "USB Serial"};
    e.usbPort = usbPort;
    return e;
  }

  void SetUp() override
  {
    LinkFixture::SetUp();
    watcher = std::make_unique<ReplugWatcher>(link, [this] {
      ++looks;
      return listed;
    });
    QObject::connect(watcher.get(), &ReplugWatcher::reopened,
                     [this](const QString& a, const QString& n) { reopened << a + " @ " + n; });
    QObject::connect(&link, &ComLink::terminalText, [this](const QString& t, TermColour c) {
      if (c == term::kGreen)
        green += t;
    });
    listed = {ch340(pty.slavePath(), kPort12)};
    ASSERT_TRUE(openPort());
    ASSERT_EQ(watcher->identity().follow, PortIdentity::Follow::ByUsbPort);
  }
};

TEST_F(ReplugNoSerial, IsTakenBackOnlyOnTheSameUsbPortAndTheLineSaysSo)
{
  pull();
  EXPECT_TRUE(green.contains("on the same USB port (1-2)")) << green.toStdString();
  // One of its kind on another USB port: not this one as far as anyone can tell.
  Pty elsewhere;
  listed.append(ch340(elsewhere.slavePath(), kPort13));
  ASSERT_TRUE(lookTimes(3));
  EXPECT_FALSE(link.port().isOpen());
  EXPECT_TRUE(reopened.isEmpty());
  // Plugged back into its own port under a new name.
  Pty again;
  listed.append(ch340(again.slavePath(), kPort12));
  ASSERT_TRUE(waitFor([&] { return link.port().isOpen(); }, 2000));
  EXPECT_EQ(link.port().portName(), again.slavePath());
  EXPECT_TRUE(
      green.contains("\n\rReconnected: " + pty.slavePath() + " is back as " + again.slavePath() +
                     ". It has no serial number: it was taken because it is on the same USB port (1-2).\n\r"))
      << green.toStdString();
  link.SendFrame('R', BoardAddr(0));
  EXPECT_EQ(again.read(6), QByteArray("#aR@S\r"));
  EXPECT_EQ(elsewhere.drain(), QByteArray());
}

TEST(UsbPortLabel, NamesTheUsbPortAndAnInterfaceOtherThanTheFirst)
{
  EXPECT_EQ(UsbPortLabel("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0"), "1-2");
  EXPECT_EQ(UsbPortLabel("/sys/devices/pci0000:00/0000:00:14.0/usb3/3-1/3-1.4/3-1.4:1.1"), "3-1.4:1.1");
  EXPECT_EQ(UsbPortLabel({}), "");
}

// The first frame after a reopen names the board that sent it: another
// board than before the loss is said in light red.
struct BoardCase
{
  const char* name;
  uint8_t before;
  uint8_t after;
  const char* line; // empty: nothing is said
};

struct ReplugBoard : Replug, ::testing::WithParamInterface<BoardCase>
{
};

TEST_P(ReplugBoard, FirstReplyAfterAReopenIsComparedWithTheBoardBeforeTheLoss)
{
  const BoardCase& c = GetParam();
  QString red;
  QObject::connect(&link, &ComLink::terminalText, [&](const QString& t, TermColour col) {
    if (col == term::kLightRed)
      red += t;
  });
  QList<QPair<int, int>> others;
  QObject::connect(watcher.get(), &ReplugWatcher::otherBoard, [&](BoardAddr b, BoardAddr n) {
    others.append({b.value(), n.value()});
  });
  answer('V', c.before, QByteArray(6, char(1)));
  ASSERT_TRUE(waitFor([&] { return watcher->lastBoard().value() == c.before; }));
  pull();
  Pty again;
  listed.append(ftdi(again.slavePath()));
  ASSERT_TRUE(waitFor([&] { return link.port().isOpen(); }, 2000));
  again.write(Reply('V', c.after, QByteArray(6, char(1))));
  ASSERT_TRUE(waitFor([&] { return watcher->lastBoard().value() == c.after; }));
  // A later reply of yet another board is the user's own switching.
  again.write(Reply('V', 3, QByteArray(6, char(1))));
  ASSERT_TRUE(waitFor([&] { return watcher->lastBoard().value() == 3; }));
  if (*c.line) {
    EXPECT_TRUE(red.contains(QString(c.line).arg(again.slavePath()))) << red.toStdString();
    EXPECT_EQ(others, (QList<QPair<int, int>>{{c.before, c.after}}));
  } else {
    EXPECT_FALSE(red.contains("Another board")) << red.toStdString();
    EXPECT_TRUE(others.isEmpty());
  }
}

const BoardCase kBoardCases[] = {
    {"SameBoard", 2, 2, ""},
    {"FlightControllerInsteadOfNavigation", 2, 1,
     "\n\rAnother board answers on %1: Routra before the connection was lost, Pilotra now. Check that this "
     "is "
     "the aircraft you mean.\n\r"},
    {"NavigationInsteadOfFlightController", 1, 2,
     "Another board answers on %1: Pilotra before the connection was lost, Routra now."},
};

INSTANTIATE_TEST_SUITE_P(Boards, ReplugBoard, ::testing::ValuesIn(kBoardCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
