// The GPS window on a real port: on a pty where the test plays the receiver
// and reads the closing bytes, and behind the simulated navigation board.
#include "app/Program.h"
#include "common/Controls.h"
#include "common/Pty.h"
#include "common/ScriptedDialogs.h"
#include "core/Waiter.h"
#include "debug/TFDebug.h"
#include "gps/GpsWidgets.h"
#include "gps/TFGPS.h"
#include "link/ComLink.h"
#include "sim/SimBoardSet.h"

#include <QAccessible>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLCDNumber>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSocketNotifier>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Test windows go to the screen's bottom right corner, away from the middle
// where other tests' windows open on the shared test display.
inline void KeepAside(QWidget* w)
{
  if (const QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect r = s->availableGeometry();
    const QSize size = w->frameGeometry().size().expandedTo(w->size());
    w->move(r.right() - size.width(), r.bottom() - size.height());
  }
}

const QByteArray kSvInfoOff("\xB5\x62\x06\x01\x06\x00\x01\x30\x00\x00\x00\x00\x3E\x6B", 14);
const QByteArray kSwitch("\x1B\x1B\x55\xAA\x00", 5);

QByteArray capture(const QString& name)
{
  QFile f(QDir(qEnvironmentVariable("VL_SHARED_DIR")).filePath("testdata/ubx/" + name));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString() << " (VL_SHARED_DIR)";
  return f.readAll();
}

// Saves the window when VL_SCREENSHOT_DIR names a folder (for the docs).
void screenshot(QWidget* w, const QString& name)
{
  const QString dir = qEnvironmentVariable("VL_SCREENSHOT_DIR");
  if (!dir.isEmpty())
    w->grab().save(QDir(dir).filePath(name));
}

struct GpsWindowOnPty : ::testing::Test
{
  Pty pty;
  Waiter waiter;
  ScriptedDialogs dialogs;
  ComLink link{waiter};
  std::unique_ptr<TFGPS> gps;
  QStringList terminal;

  void SetUp() override
  {
    link.port().setPortName(pty.slavePath());
    ASSERT_TRUE(link.port().open()) << link.port().errorText().toStdString();
    gps = std::make_unique<TFGPS>(link);
    KeepAside(gps.get());
    QObject::connect(&link, &ComLink::terminalText, [this](const QString& t, TermColour) { terminal << t; });
  }
  void TearDown() override { link.port().close(); }

  struct Chunk
  {
    qint64 atMs;
    QByteArray bytes;
  };
  // Runs closeAction and records what reaches the wire meanwhile, each
  // chunk with the time it arrived: the pty is read from the event loop,
  // which the closing waits keep running.
  QList<Chunk> closeAndRead(const std::function<void()>& closeAction, int n, int ms)
  {
    QList<Chunk> got;
    QElapsedTimer t;
    t.start();
    int total = 0;
    QSocketNotifier notifier(pty.masterFd(), QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
      char buf[256];
      const ssize_t r = ::read(pty.masterFd(), buf, sizeof buf);
      if (r > 0) {
        got.append({t.elapsed(), QByteArray(buf, int(r))});
        total += int(r);
      }
    });
    closeAction();
    waiter.WaitUntil([&] { return total >= n; }, ms);
    return got;
  }
  static QByteArray joined(const QList<Chunk>& chunks)
  {
    QByteArray all;
    for (const Chunk& c : chunks)
      all += c.bytes;
    return all;
  }
  // When the byte at offset arrived.
  static qint64 arrival(const QList<Chunk>& chunks, int offset)
  {
    int at = 0;
    for (const Chunk& c : chunks) {
      if (offset < at + c.bytes.size())
        return c.atMs;
      at += int(c.bytes.size());
    }
    return -1;
  }
};

TEST_F(GpsWindowOnPty, ShowsWhatTheReceiverSends)
{
  gps->show();
  ASSERT_TRUE(gps->readerAttached());
  pty.write(capture("ublox-aek-4t.ubx"));
  ASSERT_TRUE(waiter.WaitUntil([&] { return gps->view().solutions() == 4; }, 3000));
  waiter.WaitUntil([&] { return gps->view().satelliteMessages() == 3; }, 1000);
  EXPECT_EQ(gps->view().satelliteMessages(), 3u);
  EXPECT_EQ(Control<QTableWidget>(gps.get(), "SatInfo")->item(2, 0)->text(), "Data count");
  EXPECT_EQ(Control<QTableWidget>(gps.get(), "SatInfo")->item(2, 1)->text(), "3");
  EXPECT_EQ(Control<QTableWidget>(gps.get(), "SatInfo")->item(0, 0)->text(), "Satellites");
  EXPECT_EQ(Control<QTableWidget>(gps.get(), "SatInfo")->item(0, 1)->text(), gps->view().satellites());
  EXPECT_EQ(Control<QTableWidget>(gps.get(), "SatInfo")->item(1, 1)->text(), gps->view().fixMode());
  const auto& ch = gps->view().channels();
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(Control<gpsui::SignalBars>(gps.get(), "SVInfo")->value(i), ch[i].cno);
    EXPECT_EQ(Control<gpsui::LampRow>(gps.get(), "SV_Leds")->isOn(i), ch[i].used);
    EXPECT_EQ(Control<gpsui::NumberRow>(gps.get(), "CNoNumbers")->colour(i).rgb() & 0xFFFFFF, ch[i].colour);
    EXPECT_EQ(Control<gpsui::NumberRow>(gps.get(), "IdNumbers")->text(i),
              ch[i].present ? QString::number(ch[i].svid) : QString());
  }
  EXPECT_EQ(Control<gpsui::SkyPlot>(gps.get(), "Sky")->satellites().size(), gps->view().sky().size());
  EXPECT_FALSE(Control<gpsui::SkyPlot>(gps.get(), "Sky")->satellites().isEmpty());
  // A screen reader hears the clock's name and the time it shows, not the
  // number its digits make.
  QAccessibleInterface* clock =
      QAccessible::queryAccessibleInterface(Control<QLCDNumber>(gps.get(), "GPSClock"));
  ASSERT_NE(clock, nullptr);
  EXPECT_EQ(clock->text(QAccessible::Name), "UTC time");
  EXPECT_EQ(clock->text(QAccessible::Description), gps->view().ClockText());
  EXPECT_NE(gps->view().ClockText(), "00:00:00");
}

TEST_F(GpsWindowOnPty, DamagedMessagesAreNotShown)
{
  gps->show();
  QByteArray sol = capture("ublox-aek-4t.ubx");
  const qsizetype at = sol.indexOf("\xB5\x62\x01\x06");
  ASSERT_GE(at, 0);
  QByteArray one = sol.mid(at, 60);
  one[6 + 47] = char(one[6 + 47] + 1); // the satellites, changed on the line
  pty.write(one);
  ASSERT_TRUE(waiter.WaitUntil([&] { return gps->view().badPackets() == 1; }, 2000));
  EXPECT_EQ(gps->view().solutions(), 0u);
  EXPECT_TRUE(Control<QTableWidget>(gps.get(), "SatInfo")->item(0, 1)->text().isEmpty());
  EXPECT_TRUE(gps->reasonText().contains("wrong checksum")) << gps->reasonText().toStdString();
}

TEST_F(GpsWindowOnPty, ClosingSendsSatelliteInformationOffAndTheSwitchSequenceTwice)
{
  const struct
  {
    const char* how;
    std::function<void(TFGPS*)> close;
  } ways[] = {
      {"the window's close box", [](TFGPS* g) { g->close(); }},
      {"Konec",
       [](TFGPS* g) { QTest::mouseClick(Control<QPushButton>(g, "VrDemoButton1"), Qt::LeftButton); }},
      {"Escape", [](TFGPS* g) { QTest::keyClick(g, Qt::Key_Escape); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.how);
    // Shown modally (without blocking the test; the debug window's exec()
    // is run by the test against the simulator).
    gps->open();
    ASSERT_TRUE(waiter.WaitUntil([&] { return gps->isVisible() && gps->readerAttached(); }, 2000));
    pty.drain();
    link.setRxOnly(true); // the closing bytes go out regardless
    const auto got = closeAndRead([&] { way.close(gps.get()); }, 24, 3000);
    link.setRxOnly(false);
    ASSERT_EQ(joined(got), kSvInfoOff + kSwitch + kSwitch);
    const qint64 off = arrival(got, 0), first = arrival(got, 14), second = arrival(got, 19);
    // Arrival is when this side read the bytes: on a busy machine a late
    // read of the earlier ones makes a gap look shorter than it was. The
    // exact waits are the board-switch tests' to check; here it is enough
    // that the 250 ms ones are not the shorter waits of other sequences.
    EXPECT_GE(first - off, 200) << "250 ms after CFG-MSG";
    EXPECT_GE(second - first, 200) << "250 ms between the two switch sequences";
    EXPECT_LT(second - off, 1500);
    ASSERT_TRUE(waiter.WaitUntil([&] { return !gps->isVisible(); }, 1000));
    EXPECT_FALSE(gps->readerAttached());
    EXPECT_TRUE(pty.drain(150).isEmpty()) << "nothing more";
  }
}

TEST_F(GpsWindowOnPty, ClosingWithThePortClosedWritesNothingAndSaysSo)
{
  gps->show();
  link.port().close();
  gps->close();
  EXPECT_FALSE(gps->isVisible());
  EXPECT_FALSE(gps->readerAttached());
  ASSERT_FALSE(terminal.isEmpty());
  EXPECT_TRUE(terminal.last().contains("-> Routra")) << terminal.last().toStdString();
  ASSERT_TRUE(link.port().open());
  EXPECT_TRUE(pty.drain(100).isEmpty());
}

// The whole path with the simulated boards: the debug window's "-> VIVOD"
// opens this window, which shows the receiver behind the navigation board;
// closing it brings the board back out of pass-through.
struct GpsWindowOnSim : ::testing::Test
{
  QTemporaryDir dir;
  std::unique_ptr<SimBoardSet> sim;
  Waiter waiter;
  ScriptedDialogs dialogs;
  ComLink link{waiter};
  std::unique_ptr<Program> program;
  TFDebug* debug = nullptr;
  TFGPS* gps = nullptr;

  void SetUp() override
  {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    sim = std::make_unique<SimBoardSet>();
    ASSERT_TRUE(sim->start()) << sim->errorText().toStdString();
    program = std::make_unique<Program>(link, dialogs, CommandLine{});
    debug = &program->FDebug();
    gps = &program->FGPS();
    KeepAside(gps);
    KeepAside(debug);
    link.port().setPortName(sim->devicePath());
    ASSERT_TRUE(link.port().open()) << link.port().errorText().toStdString();
  }
  void TearDown() override
  {
    debug->pollTimer()->stop();
    link.port().close();
  }
  QPushButton* switchToGps() const { return Control<QPushButton>(debug, "BSwitchToGPS"); }
};

TEST_F(GpsWindowOnSim, SwitchToGpsShowsLiveSatellitesAndClosingEndsThePassThrough)
{
  debug->show();
  bool shown = false, live = false, clockRuns = false, skyFilled = false;
  QString reason;
  int closedFromInside = 0;
  // Runs inside the modal window: watches it fill, then closes it with the
  // close box.
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!gps->isVisible())
      return;
    shown = true;
    if (!live && gps->view().satelliteMessages() >= 2) {
      live = true;
    }
    if (live && gps->view().solutions() >= 3) {
      clockRuns = gps->view().clockSeconds() != 0;
      skyFilled = !Control<gpsui::SkyPlot>(gps, "Sky")->satellites().isEmpty();
      reason = gps->reasonText();
      screenshot(gps, "gps-window.png");
      ++closedFromInside;
      gps->close();
    }
  });
  watch.start(50);
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] { gps->close(); }); // never hang
  guard.start(15000);
  QTest::mouseClick(switchToGps(), Qt::LeftButton);
  watch.stop();

  EXPECT_TRUE(shown);
  EXPECT_TRUE(live) << "NAV-SVINFO arrives after the set-up message";
  EXPECT_EQ(closedFromInside, 1);
  EXPECT_TRUE(clockRuns);
  EXPECT_TRUE(skyFilled);
  EXPECT_TRUE(reason.isEmpty()) << "the simulated receiver has a 3D fix: " << reason.toStdString();
  EXPECT_EQ(Control<QTableWidget>(gps, "SatInfo")->item(1, 1)->text(), "3D-Fix");
  int used = 0;
  for (int i = 0; i < 16; ++i)
    used += Control<gpsui::LampRow>(gps, "SV_Leds")->isOn(i);
  EXPECT_GT(used, 0);

  // On the wire: the receiver got CFG-MSG off, the board took the line back.
  EXPECT_FALSE(sim->engine().gps().svInfoEnabled());
  EXPECT_EQ(sim->engine().route(), SimEngine::Route::Navigation);
  EXPECT_FALSE(gps->readerAttached());

  // Opened again, the count goes on from where it was.
  const uint32_t count = gps->view().gpsSolutionCount();
  QTimer again;
  QObject::connect(&again, &QTimer::timeout, [&] {
    if (gps->isVisible() && gps->view().gpsSolutionCount() > count)
      gps->close();
  });
  again.start(50);
  guard.start(15000);
  QTest::mouseClick(switchToGps(), Qt::LeftButton);
  EXPECT_EQ(Control<QTableWidget>(gps, "SatInfo")->item(2, 1)->text(), QString::number(count));
}

} // namespace
