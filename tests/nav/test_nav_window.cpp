// The navigation window against the board simulator, through the real port,
// and with real map files.
#include "JpegFiles.h"
#include "app/Program.h"
#include "app/TFMain.h"
#include "common/Controls.h"
#include "common/ScriptedDialogs.h"
#include "common/Wire.h"
#include "core/Waiter.h"
#include "debug/TFDebug.h"
#include "link/ComLink.h"
#include "nav/GeoReference.h"
#include "nav/MapView.h"
#include "nav/TFGeoTag.h"
#include "nav/TFNav.h"
#include "nav/TMyJPEG.h"
#include "sim/SimBoard.h"
#include "sim/SimBoardSet.h"
#include "widgets/AngularMeter.h"
#include "widgets/Lamp.h"
#include "widgets/LedMatrixText.h"
#include "widgets/LevelBar.h"
#include "widgets/NeedleMeter.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainterPath>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSet>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// The map of the simulated flying field: the home point lies inside it and
// the simulated 40 m circle fits well within it.
constexpr double kTop = 53.3098, kBottom = 53.3070, kLeft = 7.4752, kRight = 7.4828;

// A picture that looks like a piece of countryside: fields, a river, roads,
// a few buildings.
QImage MapPicture(int w, int h)
{
  // The new image holds undefined pixels, so the full fill three lines down has to come before the
  // rest of the drawing.
  QImage img(w, h, QImage::Format_RGB32);
  QPainter p(&img);
  // A fixed seed gives the same colours for the same size in every run, so a failure that depends
  // on the picture can be repeated.
  QRandomGenerator rng(7);
  p.fillRect(img.rect(), QColor(96, 128, 72));
  // The lower bound of 8 keeps the loop step above zero and the patch, cell - 4, at least 4 pixels
  // wide. A width of 400 gives cells of 44, while a width of 50 would give 5 and is raised to 8.
  const int cell = std::max(8, w / 9);
  for (int y = 0; y < h; y += cell)
    for (int x = 0; x < w; x += cell) {
      const QColor c =
          QColor::fromHsv(60 + int(rng.bounded(50)), 90 + int(rng.bounded(80)), 110 + int(rng.bounded(70)));
      // The patch starts 2 pixels inside its cell and ends 2 pixels before the next, so the green
      // background shows through as a 4 pixel border. Patches that run over the right or lower
      // edge are clipped by the painter.
      p.fillRect(QRect(x + 2, y + 2, cell - 4, cell - 4), c);
    }
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(70, 120, 190), std::max(2, w / 60)));
  QPainterPath river(QPointF(0, h * 0.75));
  river.cubicTo(w * 0.3, h * 0.55, w * 0.6, h * 0.95, w, h * 0.7);
  p.drawPath(river);
  p.setPen(QPen(QColor(225, 215, 190), std::max(2, w / 120)));
  p.drawLine(QPointF(0, h * 0.3), QPointF(w, h * 0.42));
  p.drawLine(QPointF(w * 0.62, 0), QPointF(w * 0.55, h));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(170, 70, 60));
  // Integer arithmetic lays the six blocks out in two rows of three: i = 4 gives column 4 % 3 = 1
  // and row 4 / 3 = 1. The sizes are fractions of w and h, so the group keeps its place at other
  // picture sizes.
  for (int i = 0; i < 6; ++i)
    p.drawRect(QRectF(w * 0.64 + (i % 3) * w * 0.03, h * 0.12 + (i / 3) * h * 0.06, w * 0.02, h * 0.035));
  return img;
}

QByteArray JpegOf(const QImage& img, int quality = 85)
{
  // The buffer writes straight into this array, so it must be declared first and outlive the
  // buffer. The quality also steers the size of the result, which is why the very large pictures
  // below ask for 60.
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "JPG", quality);
  return bytes;
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
  QFile f(path);
  // QFile::write returns the number of bytes taken or -1, so a partial write counts as a failure.
  // An empty array succeeds with 0 == 0, which the test with the empty map file relies on.
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray ReadFile(const QString& path)
{
  QFile f(path);
  // A file that can't be opened gives the same empty array as an empty file, so a comparison
  // against non-empty bytes fails in both cases.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray Tagged(const QByteArray& jpeg, double top, double bottom, double left, double right)
{
  // The tag is written by the same class the window uses. The byte layout it produces is therefore
  // checked elsewhere, against WithFirstSegment and rdjpgcom. A refusal is recorded as a failure,
  // but the function still returns the data it has.
  TMyJPEG j;
  j.setData(jpeg);
  QString why;
  EXPECT_TRUE(j.SetComment(GeoReference::Comment(top, bottom, left, right), &why));
  return j.data();
}

// An OSD record as the board sends it.
QByteArray OsdRecord78(double lat, double lon, double targetLat = 0, double targetLon = 0)
{
  // Fields that are not set below stay zero, so a test has to set the bytes it wants to see, such
  // as the satellites at 50.
  QByteArray b(78, '\0');
  b[0] = 1;
  // Writes the value least significant byte first, whatever the byte order of the host: 7.5
  // degrees is 75000000 = 0x047868C0 and becomes C0 68 78 04. The shift works on the unsigned
  // value, so negative coordinates keep their two's complement bytes.
  auto s32 = [&](int o, qint32 v) {
    for (int i = 0; i < 4; ++i)
      b[o + i] = char((quint32(v) >> (8 * i)) & 0xFF);
  };
  // Coordinates travel as whole ten-millionths of a degree, longitude before latitude. Rounding is
  // needed because the product can fall just below the whole number, and plain conversion would
  // then lose one unit. Even 180 degrees, 1800000000, fits into 32 signed bits.
  s32(1, qint32(std::lround(lon * 1e7)));
  s32(5, qint32(std::lround(lat * 1e7)));
  s32(14, qint32(std::lround(targetLon * 1e7)));
  s32(18, qint32(std::lround(targetLat * 1e7)));
  return b;
}

int S16(const QByteArray& b, int o)
{
  // The unsigned casts stop a byte above 0x7F from spreading its sign over the upper bits, and the
  // outer cast puts the sign of the whole value back: C8 00 gives 200, 00 80 gives -32768. For
  // fields without a sign the callers cast the result to uint16_t. The caller must make sure that
  // byte o + 1 exists.
  return int16_t(uint8_t(b[o]) | uint8_t(b[o + 1]) << 8);
}

struct NavOnSim : ::testing::Test
{
  // Members are destroyed in reverse order, so this folder goes after the program that keeps its
  // settings and maps in it. For the same reason the waiter must stay above the link, which is
  // built with it, and the link above the program.
  QTemporaryDir dir;
  SimOptions options;
  std::unique_ptr<SimBoardSet> sim;
  Waiter waiter;
  ScriptedDialogs dialogs;
  ComLink link{waiter};
  std::unique_ptr<Program> program;
  // This and nav point into the program and own nothing. They are set in SetUp and valid as long
  // as the program lives.
  TFDebug* debug = nullptr;
  TFNav* nav = nullptr;
  QByteArray lastOsd; // the last 'O' payload the program received
  // Received bytes gather here before SplitWire sees them, since one chunk from the port need not
  // hold a whole frame.
  QByteArray wireRest;
  QList<WireItem> wire; // frames the program wrote, as the boards got them
  // Runs in step with wire: entry i tells whether the poll timer was active when wire[i] arrived.
  // A test that uses one index for both must clear both together.
  QList<bool> pollRunningAtFrame;

  void SetUp() override
  {
    // This must come before the program is built, as a new path applies only to QSettings objects
    // created afterwards. It keeps the user's own settings out of the test and gives every test an
    // empty store.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath("settings"));
    sim = std::make_unique<SimBoardSet>(options);
    ASSERT_TRUE(sim->start()) << sim->errorText().toStdString();
    program = std::make_unique<Program>(link, dialogs, CommandLine{});
    debug = &program->FDebug();
    nav = &program->FNav();
    // The listeners are connected before the port is opened, so the first frames are caught too.
    QObject::connect(&link.packetReader(), &TComDataPacket::packetReceived, [this](const QByteArray& p) {
      // The length is tested first because the two bytes behind it are read without a further
      // check.
      if (p.size() > 2 && p[1] == 'O' && p[0] == 'c') {
        uint8_t buf[256] = {};
        lastOsd = QByteArray(reinterpret_cast<char*>(buf), DecodePayload(p, buf));
      }
    });
    // The poll timer is looked at while the bytes are being delivered. Asking later, when the test
    // checks its frames, would tell nothing about the moment of sending. Raw items are left out of
    // both lists, which keeps their indexes equal.
    QObject::connect(sim.get(), &SimBoardSet::received, [this](const QByteArray& bytes) {
      wireRest.append(bytes);
      for (const WireItem& w : SplitWire(wireRest))
        if (!w.raw) {
          wire.append(w);
          pollRunningAtFrame.append(debug->pollTimer()->isActive());
        }
    });
    // The device path is asked for after the simulator has started, and it replaces whatever port
    // name the settings would have given.
    link.port().setPortName(sim->devicePath());
    ASSERT_TRUE(link.port().open()) << link.port().errorText().toStdString();
  }
  void TearDown() override
  {
    // The timer is stopped before the port is closed, so no poll tick finds a closed port during
    // the clean-up.
    debug->pollTimer()->stop();
    link.port().close();
  }
  // Returns false when the time runs out first, so most callers wrap it in ASSERT_TRUE. The
  // condition is called repeatedly and may have side effects, as in the test that collects lamp
  // colours.
  bool waitFor(const std::function<bool()>& done, int ms = 5000) { return waiter.WaitUntil(done, ms); }

  // Shows both windows and brings the OSD subscription forward, which the
  // poll otherwise renews only every 246 ticks.
  void startOsd()
  {
    nav->show();
    debug->show();
    // An ASSERT in a helper leaves only the helper. After a failure here the test body goes on,
    // and its own checks then fail as well.
    ASSERT_TRUE(waitFor([&] { return debug->monitor().LinkUp(); }));
    // 240 is six ticks short of 246, so the renewal comes shortly after instead of a whole round
    // later. The wait below asks for a second reply, which shows that records keep coming.
    debug->monitor().SetTickCount(240);
    ASSERT_TRUE(waitFor([&] { return nav->osdReplies() >= 2; }, 5000));
  }

  QString writeMap(const QString& name, const QByteArray& bytes)
  {
    const QString path = dir.filePath(name);
    // EXPECT is used because ASSERT can't stand in a function that returns a value. Writing to a
    // name already in use replaces the file, which the tests with several bad maps depend on.
    EXPECT_TRUE(WriteFile(path, bytes));
    return path;
  }

  // Fixes the map area at w x h, whatever the window's size.
  void mapArea(int w, int h)
  {
    // The tests compare exact pixel positions, so the map must have a known size. The window is
    // made large enough to hold it, and the events are processed before the check because the
    // layout takes effect only then.
    Control<MapView>(nav, "Image1")->setFixedSize(w, h);
    nav->resize(std::max(900, w + 20), h + 260);
    waiter.ProcessMessages();
    ASSERT_EQ(Control<MapView>(nav, "Image1")->size(), QSize(w, h));
  }

  QList<WireItem> framesWith(char letter) const
  {
    // The frames keep the order in which they arrived, so index 0 is the oldest since wire was
    // last cleared.
    QList<WireItem> out;
    for (const WireItem& w : wire)
      if (w.letter == letter)
        out.append(w);
    return out;
  }

  // Accepts the geo-reference dialog with these edges once it opens.
  void answerGeoTag(double top, double bottom, double left, double right)
  {
    // Call this before the call that opens the dialog: that call returns only after the dialog has
    // been answered, so the answer has to come from a timer running meanwhile. The window is the
    // timer's parent and removes it if the dialog does not open.
    auto* t = new QTimer(nav);
    t->setInterval(20);
    // The edges and the timer are captured by value because this function has returned long before
    // the first tick. Capturing references would leave them dangling.
    QObject::connect(t, &QTimer::timeout, [=, this] {
      TFGeoTag* d = nav->geoTag();
      if (!d->isVisible())
        return;
      // Stopping comes before the click, since a further tick while the dialog is closing would
      // click a second time. The timer is deleted later because its own signal is still being
      // delivered.
      t->stop();
      t->deleteLater();
      Control<QDoubleSpinBox>(d, "EOben")->setValue(top);
      Control<QDoubleSpinBox>(d, "EUnten")->setValue(bottom);
      Control<QDoubleSpinBox>(d, "ELinks")->setValue(left);
      Control<QDoubleSpinBox>(d, "ERechts")->setValue(right);
      QTest::mouseClick(Control<QPushButton>(d, "Button1"), Qt::LeftButton);
    });
    t->start();
  }
};

TEST_F(NavOnSim, StartsWithTheInitialTexts)
{
  EXPECT_EQ(nav->windowTitle(), "OSD Data");
  EXPECT_EQ(nav->minimumWidth(), 790);
  // The hint must not exceed the minimum width, otherwise the layout would have to squeeze or cut
  // controls at 790 pixels.
  EXPECT_LE(nav->minimumSizeHint().width(), 790) << "everything fits the narrowest window";
  EXPECT_EQ(nav->palette().color(QPalette::Window), QColor(Qt::black));
  EXPECT_EQ(Control<QLabel>(nav, "LNrSat")->text(), "no OSD data");
  EXPECT_EQ(Control<QLabel>(nav, "LDataLink")->text(), "Data Link: ERR");
  EXPECT_FALSE(Control<Lamp>(nav, "LedDataLink")->isLit());
  EXPECT_EQ(Control<QLabel>(nav, "LFlightMode")->text(), "??");
  EXPECT_EQ(Control<LedMatrixText>(nav, "LFlytime")->text(), "0:00");
  EXPECT_EQ(Control<LedMatrixText>(nav, "LWaypointTime")->text(), "0:00");
  EXPECT_EQ(Control<LedMatrixText>(nav, "LAltitude")->text(), "0m");
  EXPECT_EQ(Control<LedMatrixText>(nav, "LHomeDistance")->text(), "0m");
  EXPECT_EQ(Control<LedMatrixText>(nav, "LSpeed")->text(), "0");
  EXPECT_EQ(Control<QLabel>(nav, "LInfoWaypoint")->text(), "0/0");
  EXPECT_EQ(Control<AngularMeter>(nav, "Kompass")->caption(), "");
  EXPECT_EQ(Control<NeedleMeter>(nav, "Spannung")->caption(), "UBat [V]");
  // Shown as "File" and "Data Link", with their keys underlined.
  EXPECT_EQ(Control<QMenu>(nav, "File1")->title(), "&File");
  EXPECT_EQ(Control<QMenu>(nav, "Data1")->title(), "&Data Link");
  EXPECT_EQ(Control<QAction>(nav, "ChkReadOnly")->text(), "RX only");
  EXPECT_FALSE(Control<QPushButton>(nav, "BGO")->isEnabled());
  // These start values return in the bytes of the go command further down: 15 as 0f, 3 as 03, 10
  // as 0a000000 and -1 as ffff.
  EXPECT_EQ(Control<QSpinBox>(nav, "EHaltTime")->value(), 15);
  EXPECT_EQ(Control<QSpinBox>(nav, "ERadius")->value(), 3);
  EXPECT_EQ(Control<QSpinBox>(nav, "EHoehe")->value(), 10);
  EXPECT_EQ(Control<QSpinBox>(nav, "EHeading")->value(), -1);
  EXPECT_EQ(Control<QSpinBox>(nav, "EEvent")->value(), 1);
  // The window isn't shown yet, so isVisible would be false for every control. isVisibleTo asks
  // whether the edit would appear once the window does, and so finds the one that is hidden on
  // purpose.
  EXPECT_FALSE(Control<QSpinBox>(nav, "EHoehe")->isVisibleTo(nav));
  nav->show();
  EXPECT_EQ(Control<QLabel>(nav, "Panel1")->text(), "Please select 'Load Picture' in File menu...");
  // The timer slot is called directly to avoid waiting. That it ran can be seen in the waypoint
  // label, which changes from "0/0" to "0 / 0".
  for (int i = 0; i < 3; ++i)
    nav->Timer1Timer();
  EXPECT_EQ(Control<QLabel>(nav, "LDataLink")->text(), "Data Link: ERR") << "no record, no link";
  EXPECT_EQ(Control<QLabel>(nav, "LInfoWaypoint")->text(), "0 / 0");
}

TEST_F(NavOnSim, TheMenusOpenFromTheKeyboard)
{
  nav->show();
  nav->activateWindow();
  // Menu keys work only in the active window, and activation is granted by the window system some
  // time after the request.
  ASSERT_TRUE(QTest::qWaitForWindowActive(nav));
  const struct
  {
    QKeyCombination key;
    QMenu* menu;
  } cases[] = {{Qt::ALT | Qt::Key_F, Control<QMenu>(nav, "File1")},
               {Qt::ALT | Qt::Key_D, Control<QMenu>(nav, "Data1")},
               {QKeyCombination(Qt::Key_F10), Control<QMenu>(nav, "File1")}};
  for (const auto& c : cases) {
    // Key and modifiers are stored as one combination and taken apart here, as keyClick wants them
    // separately. F10 has no modifier.
    QTest::keyClick(nav, c.key.key(), c.key.keyboardModifiers());
    if (c.key.key() == Qt::Key_F10) {
      // F10 puts the focus on the menu bar with File marked; Down opens it.
      EXPECT_EQ(Control<QMenuBar>(nav, "MainMenu")->activeAction(),
                Control<QMenu>(nav, "File1")->menuAction());
      QTest::keyClick(Control<QMenuBar>(nav, "MainMenu"), Qt::Key_Down);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == c.menu; }, 2000))
        << c.menu->title().toStdString();
    // The menu is closed before the next round, because an open popup would take the next key
    // press itself. The test for null covers the case where the expectation above failed and
    // nothing opened.
    if (QWidget* popup = QApplication::activePopupWidget())
      popup->close();
    QCoreApplication::processEvents();
  }
}

TEST_F(NavOnSim, RecordsFromTheBoardReachEveryDisplay)
{
  startOsd();
  ASSERT_TRUE(waitFor([&] { return Control<QLabel>(nav, "LDataLink")->text() == "Data Link: OK"; }, 3000));
  EXPECT_TRUE(Control<Lamp>(nav, "LedDataLink")->isLit());
  // The record is copied, and no events are processed between here and the comparisons, so the
  // displays still belong to it. A wait in between would let a newer record change them.
  const QByteArray r = lastOsd;
  ASSERT_EQ(r.size(), 78);
  const int sats = uint8_t(r[50]);
  EXPECT_EQ(Control<QLabel>(nav, "LNrSat")->text(), QString("#Sat %1").arg(sats));
  EXPECT_EQ(Control<Lamp>(nav, "LedGPSFix")->isLit(), sats >= 3);
  // The raw altitude counts twentieths of a metre, so 200 reads as 10m. The home distance in the
  // next line counts tenths. Both divisions cut towards zero.
  EXPECT_EQ(Control<LedMatrixText>(nav, "LAltitude")->text(), QString("%1m").arg(S16(r, 51) / 20));
  EXPECT_EQ(Control<LedMatrixText>(nav, "LHomeDistance")->text(), QString("%1m").arg(S16(r, 44) / 10));
  // The time is unsigned, but S16 gives negative numbers above 32767. The cast brings them back:
  // -1 becomes 65535 seconds, shown as 1092:15.
  const int t = uint16_t(S16(r, 55));
  EXPECT_EQ(Control<LedMatrixText>(nav, "LFlytime")->text(), QString::asprintf("%d:%02d", t / 60, t % 60));
  const int v = uint16_t(S16(r, 58));
  // The speed is in hundredths and the second decimal is cut off, not rounded: 1234 gives 1234 /
  // 100 = 12 and (1234 / 10) % 10 = 3, so "12.3".
  EXPECT_EQ(Control<LedMatrixText>(nav, "LSpeed")->text(),
            QString::asprintf("%d.%d", v / 100, (v / 10) % 10));
  // The meter's scale ends at 87 and 155 in raw units, and a reading outside it rests at the
  // nearer end. The altitude slider below is held in the same way between -20 and 20.
  EXPECT_EQ(Control<NeedleMeter>(nav, "Spannung")->position(), std::clamp(int(uint8_t(r[57])), 87, 155));
  EXPECT_EQ(Control<AngularMeter>(nav, "Kompass")->position(), S16(r, 62));
  EXPECT_EQ(Control<AngularMeter>(nav, "DirToTarget")->position(), S16(r, 46));
  EXPECT_EQ(Control<LevelBar>(nav, "LevelRxQuality")->position(), uint8_t(r[66]));
  EXPECT_EQ(Control<QSlider>(nav, "HoeheAnzeige")->value(), std::clamp(S16(r, 53), -20, 20));
  EXPECT_EQ(Control<QLabel>(nav, "LFlightMode")->text(), "FREE");
  EXPECT_EQ(Control<QLabel>(nav, "LFlightMode")->palette().color(QPalette::WindowText), QColor(Qt::white));
  // The tolerances are slightly wider than the simulated circle of 40 m: 0.0005 degrees of
  // latitude are about 56 m, and 0.0007 degrees of longitude are about 47 m at this latitude.
  EXPECT_NEAR(nav->osd().currentLat(), 53.308408, 0.0005);
  EXPECT_NEAR(nav->osd().currentLon(), 7.479, 0.0007);

  // The values move with the flight.
  const QString firstTime = Control<LedMatrixText>(nav, "LFlytime")->text();
  const int firstHeading = Control<AngularMeter>(nav, "Kompass")->position();
  ASSERT_TRUE(
      waitFor([&] { return Control<AngularMeter>(nav, "Kompass")->position() != firstHeading; }, 5000));
  ASSERT_TRUE(waitFor([&] { return Control<LedMatrixText>(nav, "LFlytime")->text() != firstTime; }, 5000));
  EXPECT_NE(nav->needleTip().x(), 0) << "the heading needle is drawn";
}

TEST_F(NavOnSim, WatchdogOkRxOnlyAndErr)
{
  startOsd();
  ASSERT_TRUE(waitFor([&] { return Control<QLabel>(nav, "LDataLink")->text() == "Data Link: OK"; }, 3000));
  // Records keep arriving from here on; the flag in them alone turns OK into RX only.
  sim->board(SimBoard::Navigation)->osdFlags = 0x10;
  ASSERT_TRUE(
      waitFor([&] { return Control<QLabel>(nav, "LDataLink")->text() == "Data Link: RX only"; }, 3000));
  EXPECT_TRUE(Control<Lamp>(nav, "LedDataLink")->isLit());
  // The lamp flashes lime and yellow.
  QSet<QRgb> colours;
  // The result is ignored on purpose: the condition gathers the colours as it is called, and the
  // two checks below tell which one is lacking if the time runs out.
  waitFor(
      [&] {
        colours.insert(Control<Lamp>(nav, "LedDataLink")->onColour().rgb());
        return colours.size() >= 2;
      },
      3000);
  EXPECT_TRUE(colours.contains(QColor(0, 255, 0).rgb()));
  EXPECT_TRUE(colours.contains(QColor(255, 255, 0).rgb()));

  sim->options().silent = true;
  // The clock starts after the board has gone silent, so the elapsed time holds no waiting from
  // before. 2 * 315 = 630 ms is the lower limit, and the 5000 ms of the wait are the upper one.
  QElapsedTimer since;
  since.start();
  ASSERT_TRUE(waitFor([&] { return Control<QLabel>(nav, "LDataLink")->text() == "Data Link: ERR"; }, 5000));
  EXPECT_GE(since.elapsed(), 2 * 315) << "not before the eighth tick";
  EXPECT_FALSE(Control<Lamp>(nav, "LedDataLink")->isLit());
  EXPECT_NE(Control<QLabel>(nav, "LNrSat")->text(), "no OSD data") << "the last values stay";
}

TEST_F(NavOnSim, AnotherLayoutVersionShowsIncompatibleAndTheLinkFalls)
{
  startOsd();
  ASSERT_TRUE(waitFor([&] { return Control<QLabel>(nav, "LDataLink")->text() == "Data Link: OK"; }, 3000));
  // Kept for the comparison at the end, when records with another version have been arriving for
  // some time.
  const QString altitude = Control<LedMatrixText>(nav, "LAltitude")->text();
  sim->board(SimBoard::Navigation)->osdVersion = 2;
  ASSERT_TRUE(waitFor([&] { return Control<QLabel>(nav, "LNrSat")->text() == "OSD incomp.!"; }, 3000));
  // The board is still sending here, so ERR shows that a record of an unknown layout does not
  // count as a sign of life for the watchdog.
  ASSERT_TRUE(waitFor([&] { return Control<QLabel>(nav, "LDataLink")->text() == "Data Link: ERR"; }, 5000));
  EXPECT_EQ(Control<QLabel>(nav, "LNrSat")->text(), "OSD incomp.!");
  EXPECT_EQ(Control<LedMatrixText>(nav, "LAltitude")->text(), altitude) << "nothing else changes";
}

TEST_F(NavOnSim, HeadingNeedleIsDrawnWithXorSoTheOldOneGoes)
{
  // This is a reference to the marker's own layer, not a copy, so the counts below see what each
  // draw has just changed.
  const QImage& layer = Control<MapMarker>(nav, "ImgPos")->needleLayer();
  // Counts fully white pixels with both limits included. The call on 0 to 13 in both directions
  // covers the whole layer of 14 x 14 pixels and shows that it starts without a needle.
  auto whiteIn = [&](int x0, int x1, int y0, int y1) {
    int n = 0;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x)
        n += layer.pixel(x, y) == 0xFFFFFFFFu;
    return n;
  };
  EXPECT_EQ(whiteIn(0, 13, 0, 13), 0);
  nav->DrawHeadingNeedle(0);
  EXPECT_EQ(nav->needleTip().x(), 7);
  EXPECT_EQ(nav->needleTip().y(), 2);
  EXPECT_GT(whiteIn(6, 8, 2, 4), 0) << "pointing up";
  // XOR with the same line a second time restores what was there, so turning the needle means
  // drawing the old one again and then the new one. For that the window has to remember the last
  // tip, which here moves from (7, 2) to (11, 6).
  nav->DrawHeadingNeedle(90);
  EXPECT_EQ(nav->needleTip().x(), 11);
  EXPECT_EQ(nav->needleTip().y(), 6);
  EXPECT_EQ(whiteIn(5, 9, 0, 4), 0) << "the old needle is gone";
  EXPECT_GT(whiteIn(10, 12, 5, 7), 0) << "pointing right";
  // The layer is walked as one run of 14 * 14 = 196 pixels. That is possible because the rows of a
  // 32-bit image have no padding between them.
  for (uint32_t px : {0xFF000000u, 0xFFFFFFFFu})
    EXPECT_GT(std::count_if(reinterpret_cast<const uint32_t*>(layer.constBits()),
                            reinterpret_cast<const uint32_t*>(layer.constBits()) + 14 * 14,
                            [px](uint32_t v) { return v == px; }),
              0);
  EXPECT_EQ(std::count_if(reinterpret_cast<const uint32_t*>(layer.constBits()),
                          reinterpret_cast<const uint32_t*>(layer.constBits()) + 14 * 14,
                          [](uint32_t v) { return v != 0xFF000000u && v != 0xFFFFFFFFu; }),
            0)
      << "only black and white pixels: XOR leaves nothing in between";
}

TEST_F(NavOnSim, RxOnlyStopsEveryFrameUntilTheWindowCloses)
{
  nav->show();
  Control<QAction>(nav, "ChkReadOnly")->trigger();
  EXPECT_TRUE(link.rxOnly());
  EXPECT_TRUE(Control<QAction>(nav, "ChkReadOnly")->isChecked());
  // Only frames that arrive from here on are judged; what the program sent before RX only was
  // switched on is dropped.
  wire.clear();
  nav->BClearWaypointsClick();
  // One attempt goes through a button's handler and one straight to the link, so the block is
  // shown to lie in the link and not just in the window.
  link.SendFrame('g', BoardAddr(0), QByteArray(1, '\0'));
  Control<QAction>(nav, "ChkReadOnly")->trigger();
  EXPECT_FALSE(link.rxOnly());
  // A frame behind them: once it is through, they would have been too.
  link.SendFrame('z', BoardAddr(1), QByteArray("mark"));
  ASSERT_TRUE(waiter.WaitUntil(
      [&] {
        return std::any_of(wire.begin(), wire.end(), [](const WireItem& w) { return w.letter == 'z'; });
      },
      5000));
  // The loop ends at the marker because frames sent after it are allowed again.
  for (const WireItem& w : wire) {
    if (w.letter == 'z')
      break;
    EXPECT_NE(w.letter, 'g') << "sent while RX only";
    EXPECT_NE(w.letter, 'w') << "the waypoint sent while RX only";
  }
  Control<QAction>(nav, "ChkReadOnly")->trigger();
  nav->close();
  EXPECT_FALSE(link.rxOnly()) << "closing the window clears it";
  EXPECT_FALSE(Control<QAction>(nav, "ChkReadOnly")->isChecked());
}

TEST_F(NavOnSim, The800By400MapClickFlagAndAircraft)
{
  // The edges are chosen so that the sums come out exact in binary, which allows comparisons
  // without a tolerance. The picture has half the size of the map area, so the test also shows
  // that positions follow the area shown and not the picture's own pixels.
  const QString file = writeMap("field.jpg", Tagged(JpegOf(MapPicture(400, 200)), 53.5, 53.25, 7.25, 7.75));
  nav->show();
  mapArea(800, 400);
  ASSERT_TRUE(nav->LoadMap(file));
  EXPECT_TRUE(dialogs.shown.isEmpty());
  EXPECT_EQ(nav->windowTitle(), GeoReference::Comment(53.5, 53.25, 7.25, 7.75));
  // The width gives 800 px / 0.5 degrees = 1600, and the height gives 400 px / 0.25 degrees =
  // 1600.
  EXPECT_DOUBLE_EQ(nav->geo().ScaleX(), 1600);
  EXPECT_DOUBLE_EQ(nav->geo().ScaleY(), 1600);
  EXPECT_EQ(nav->geoTag()->EdgeTop(), 53.5);
  EXPECT_EQ(nav->geoTag()->EdgeLeft(), 7.25);

  // A move without a button held would make QTest warp the X server's one
  // pointer, which other tests on the same display move too: the event goes
  // straight to the picture instead.
  QMouseEvent move(QEvent::MouseMove, QPointF(400, 200),
                   Control<MapView>(nav, "Image1")->mapToGlobal(QPointF(400, 200)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(Control<MapView>(nav, "Image1"), &move);
  // The vertical axis runs downwards from the top edge: 53.5 - 200 / 1600 = 53.375. The horizontal
  // one runs from the left: 7.25 + 400 / 1600 = 7.5.
  EXPECT_EQ(nav->windowTitle(), "Imagesize (800x400) Position 53.375000 : 7.500000");

  QTest::mouseClick(Control<MapView>(nav, "Image1"), Qt::LeftButton, {}, QPoint(400, 200));
  EXPECT_DOUBLE_EQ(nav->selectedLat(), 53.375);
  EXPECT_DOUBLE_EQ(nav->selectedLon(), 7.5);
  // The flag is not centred on the click: its corner lies 7 pixels to the left and 3 above, so
  // (400, 200) becomes (393, 197). The aircraft below is shifted by 7 in both directions.
  EXPECT_EQ(Control<MapMarker>(nav, "Image3")->pos(), QPoint(393, 197));
  EXPECT_TRUE(Control<MapMarker>(nav, "Image3")->isVisible());
  EXPECT_TRUE(Control<QPushButton>(nav, "BGO")->isEnabled());

  const QByteArray r = OsdRecord78(53.375, 7.5, 53.5, 7.25);
  nav->ShowOsdData(reinterpret_cast<const uint8_t*>(r.constData()), 78);
  // Showing the record takes in the values, and the timer slot then moves the markers. Without
  // this call they would stay where they were until the next tick.
  nav->Timer1Timer();
  EXPECT_EQ(Control<MapMarker>(nav, "ImgPos")->pos(), QPoint(393, 193));
  EXPECT_EQ(Control<MapMarker>(nav, "ITarget")->pos(), QPoint(-6, -6)) << "target on the top-left corner";

  // A resize rescales; the flag stays until the next click.
  Control<MapView>(nav, "Image1")->setFixedSize(400, 200);
  waiter.ProcessMessages();
  // 400 px / 0.5 degrees = 800. The aircraft then lies at 0.25 * 800 = 200 and 0.125 * 800 = 100,
  // which less 7 gives (193, 93) after the next timer call.
  EXPECT_DOUBLE_EQ(nav->geo().ScaleX(), 800);
  EXPECT_EQ(Control<MapMarker>(nav, "Image3")->pos(), QPoint(393, 197));
  nav->Timer1Timer();
  EXPECT_EQ(Control<MapMarker>(nav, "ImgPos")->pos(), QPoint(193, 93));
}

TEST_F(NavOnSim, AShortRecordChangesOnlyWhatItCarries)
{
  QByteArray full = OsdRecord78(53.3, 7.4);
  full[50] = 9;                           // satellites
  full[51] = char(200);                   // altitude 10 m
  full[68] = 0x02;                        // PH
  // The two bytes form 0x04D2 = 1234, low byte first.
  full[58] = char(0xD2), full[59] = 0x04; // 12.34 m/s
  nav->ShowOsdData(reinterpret_cast<const uint8_t*>(full.constData()), 78);
  EXPECT_EQ(Control<LedMatrixText>(nav, "LAltitude")->text(), "10m");
  QByteArray shorter = OsdRecord78(53.31, 7.41);
  shorter[50] = 2;
  shorter[51] = char(100);
  // A length of 51 covers the bytes 0 to 50: the satellites are the last byte inside and the
  // altitude is the first one outside. Byte 51 is still filled with 100, so reading past the given
  // length would show up as "5m".
  nav->ShowOsdData(reinterpret_cast<const uint8_t*>(shorter.constData()), 51);
  EXPECT_EQ(Control<QLabel>(nav, "LNrSat")->text(), "#Sat 2");
  EXPECT_FALSE(Control<Lamp>(nav, "LedGPSFix")->isLit());
  EXPECT_EQ(Control<LedMatrixText>(nav, "LAltitude")->text(), "10m") << "the altitude did not come along";
  EXPECT_EQ(Control<LedMatrixText>(nav, "LSpeed")->text(), "12.3");
  EXPECT_EQ(Control<QLabel>(nav, "LFlightMode")->text(), "PH");
  EXPECT_DOUBLE_EQ(nav->osd().currentLat(), 53.31);
}

TEST_F(NavOnSim, EveryReadOutHoldsTheWidestTextOfItsField)
{
  QByteArray r = OsdRecord78(53.3, 7.4);
  // Holds r by reference, so the calls change the record itself. It also takes values above 32767,
  // since just the bit pattern matters.
  const auto u16 = [&](int o, int v) {
    r[o] = char(v & 0xFF);
    r[o + 1] = char((v >> 8) & 0xFF);
  };
  // The most negative value gives the longest text, as the minus sign takes a place too: -32768 /
  // 20 = -1638.4 is cut to -1638, and -32768 / 10 is cut to -3276.
  u16(51, 0x8000);   // altitude -32768 / 20
  u16(44, 0x8000);   // home distance -32768 / 10
  u16(58, 65535);    // ground speed
  u16(55, 65535);    // flying time, s
  r[73] = char(255); // waypoint hold time, s
  nav->ShowOsdData(reinterpret_cast<const uint8_t*>(r.constData()), 78);
  const struct
  {
    const char* name;
    LedMatrixText* display;
    const char* text;
  } cases[] = {{"LAltitude", Control<LedMatrixText>(nav, "LAltitude"), "-1638m"},
               {"LHomeDistance", Control<LedMatrixText>(nav, "LHomeDistance"), "-3276m"},
               {"LSpeed", Control<LedMatrixText>(nav, "LSpeed"), "655.3"},
               {"LFlytime", Control<LedMatrixText>(nav, "LFlytime"), "1092:15"},
               {"LWaypointTime", Control<LedMatrixText>(nav, "LWaypointTime"), "4:15"}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.display->text(), c.text) << c.name;
    // Comparing the texts is not enough, because a display with too few places would keep the
    // whole text and still draw just part of it.
    EXPECT_GE(c.display->charCount(), c.display->text().size()) << c.name << " shows its text whole";
  }
  nav->show();
  EXPECT_LE(nav->minimumSizeHint().width(), 790) << "and the window still fits its narrowest width";
}

TEST_F(NavOnSim, AMovingMarkerRepaintsOnlyAroundItself)
{
  const QString file = writeMap("field.jpg", Tagged(JpegOf(MapPicture(800, 400)), 53.5, 53.25, 7.25, 7.75));
  nav->show();
  mapArea(800, 400);
  ASSERT_TRUE(nav->LoadMap(file));
  // A window that isn't exposed gets no paint events, and the log below would stay empty.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(nav));

  struct PaintLog : QObject
  {
    QList<int> areas; // of each paint event's region
    bool eventFilter(QObject*, QEvent* e) override
    {
      if (e->type() == QEvent::Paint) {
        int area = 0;
        // The rectangles of a region do not overlap, so their areas can be added up. Using the
        // bounding rectangle instead would count all the ground between two distant markers.
        for (const QRect& r : static_cast<QPaintEvent*>(e)->region())
          area += r.width() * r.height();
        areas.append(area);
      }
      // Returning false passes the event on, so the map still paints itself while it is being
      // watched.
      return false;
    }
  } log;
  Control<MapView>(nav, "Image1")->installEventFilter(&log);
  // The whole map once, so that nothing from loading it is still due.
  Control<MapView>(nav, "Image1")->update();
  ASSERT_TRUE(waiter.WaitUntil([&] { return !log.areas.isEmpty(); }, 5000));
  // What is still queued is handled before the log is cleared, otherwise a late full repaint would
  // be charged to the first move.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  log.areas.clear();
  for (int i = 0; i < 5; ++i) {
    // At 1600 pixels per degree a step of 0.01 moves the aircraft 16 pixels right and 16 down.
    // That is more than its 14 pixels, so the old and the new place are separate areas.
    const QByteArray r = OsdRecord78(53.4 - i * 0.01, 7.4 + i * 0.01);
    const qsizetype before = log.areas.size();
    nav->ShowOsdData(reinterpret_cast<const uint8_t*>(r.constData()), 78);
    nav->Timer1Timer();
    // Each move is painted before the next.
    waiter.WaitUntil([&] { return log.areas.size() > before; }, 2000);
  }
  // The filter is a local object and is taken off the view here, before the results are judged.
  Control<MapView>(nav, "Image1")->removeEventFilter(&log);
  ASSERT_FALSE(log.areas.isEmpty()) << "the map was painted where the markers moved";
  // The limit is 4 * 16 * 16 = 1024 pixels, against 800 * 400 = 320000 for the whole map, so a
  // full repaint can't slip through.
  for (int area : log.areas)
    EXPECT_LE(area, 4 * 16 * 16) << "two markers, each at its old and new place";
}

TEST_F(NavOnSim, WithoutAGeoReferenceClicksSelectNothing)
{
  nav->show();
  mapArea(800, 400);
  // Without edges the conversion leaves the position at pixel (0, 0), and just the markers' own
  // offsets of 7 and 6 remain.
  nav->Timer1Timer();
  EXPECT_EQ(Control<MapMarker>(nav, "ImgPos")->pos(), QPoint(-7, -7)) << "centred on the top-left corner";
  EXPECT_EQ(Control<MapMarker>(nav, "ITarget")->pos(), QPoint(-6, -6));
  nav->Image1MouseMove(10, 10);
  EXPECT_EQ(nav->windowTitle(), "");
  // The handlers are called directly. A move clears the title, while a press puts "#" there, so
  // the two can be told apart even though neither yields a position.
  nav->Image1MouseDown(10, 10);
  EXPECT_EQ(nav->windowTitle(), "#");
  EXPECT_FALSE(Control<QPushButton>(nav, "BGO")->isEnabled());
  EXPECT_EQ(nav->selectedLat(), 0);
}

TEST_F(NavOnSim, UntaggedMapIsTaggedInPlaceAndReadBackByAnIndependentReader)
{
  // A second empty folder becomes the current one during the load, so a scratch file written by
  // relative name would be found there, apart from the map's own folder.
  QTemporaryDir cwd;
  const QString oldCwd = QDir::currentPath();
  QDir::setCurrent(cwd.path());
  const QByteArray original = JpegOf(MapPicture(760, 380));
  const QString file = writeMap("untagged.jpg", original);
  nav->show();
  mapArea(760, 380);
  dialogs.answers = {MsgResult::Yes};
  // Set up before the load, because LoadMap returns only after both the question and the dialog
  // have been answered.
  answerGeoTag(kTop, kBottom, kLeft, kRight);
  ASSERT_TRUE(nav->LoadMap(file));
  QDir::setCurrent(oldCwd);

  ASSERT_EQ(dialogs.shown.size(), 1);
  EXPECT_EQ(dialogs.shown[0].caption, "Add GPS data to file ?");
  EXPECT_EQ(dialogs.shown[0].text,
            "No GPS position data found in picture.\n\rDo you want to add the data now ?");
  EXPECT_EQ(dialogs.shown[0].buttons, MsgButtons::YesNo);

  // The file: our comment right behind the start-of-image marker, every
  // other byte as it was.
  const QString comment = GeoReference::Comment(kTop, kBottom, kLeft, kRight);
  const QByteArray written = ReadFile(file);
  // The expected file is built from the original bytes instead of being read back through the
  // window's own code. The comment is stored with a closing zero byte.
  EXPECT_EQ(written, WithFirstSegment(original, ComSegment(comment.toLatin1() + '\0')));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"untagged.jpg"}) << "no scratch file left";
  EXPECT_TRUE(QDir(cwd.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty())
      << "nothing written to the current folder";

  QProcess rd;
  // With -raw the tool prints non-printing characters as they are, so the zero byte can be seen in
  // the output. The newline behind it comes from the tool, not from the file.
  rd.start("rdjpgcom", {"-raw", file});
  ASSERT_TRUE(rd.waitForFinished(10000));
  EXPECT_EQ(rd.exitCode(), 0);
  EXPECT_EQ(rd.readAllStandardOutput(), comment.toLatin1() + '\0' + '\n');

  // The picture decodes as before: not encoded again.
  EXPECT_EQ(QImage::fromData(written), QImage::fromData(original));

  // Loaded again: the edges and the markers where they belong.
  EXPECT_EQ(nav->windowTitle(), comment);
  // The edges are compared exactly: on their way through the text of the comment these values must
  // not lose a digit.
  EXPECT_EQ(nav->geo().CornerLat(1), kTop);
  EXPECT_EQ(nav->geo().CornerLat(3), kBottom);
  EXPECT_EQ(nav->geo().CornerLon(2), kLeft);
  EXPECT_EQ(nav->geo().CornerLon(3), kRight);
  const double midLat = (kTop + kBottom) / 2, midLon = (kLeft + kRight) / 2;
  const QByteArray r = OsdRecord78(midLat, midLon);
  nav->ShowOsdData(reinterpret_cast<const uint8_t*>(r.constData()), 78);
  nav->Timer1Timer();
  // Adding 7 turns the marker's corner into its centre. The middle of the edges belongs in the
  // middle of the area, 760 / 2 = 380 and 380 / 2 = 190, with one pixel left for rounding.
  EXPECT_NEAR(Control<MapMarker>(nav, "ImgPos")->x() + 7, 380, 1);
  EXPECT_NEAR(Control<MapMarker>(nav, "ImgPos")->y() + 7, 190, 1);

  // A second load asks nothing.
  dialogs.shown.clear();
  ASSERT_TRUE(nav->LoadMap(file));
  EXPECT_TRUE(dialogs.shown.isEmpty());
  EXPECT_EQ(nav->mapFile(), file);
}

TEST_F(NavOnSim, DecliningTheQuestionRemovesThePictureAndGeoTagIsThenRefused)
{
  const QString tagged =
      writeMap("tagged.jpg", Tagged(JpegOf(MapPicture(200, 100)), 53.5, 53.25, 7.25, 7.75));
  const QString plain = writeMap("plain.jpg", JpegOf(MapPicture(200, 100)));
  nav->show();
  // A tagged map comes first so that there is a picture to remove and a geo-reference that can
  // stay.
  ASSERT_TRUE(nav->LoadMap(tagged));
  dialogs.answers = {MsgResult::No};
  // Declining is not a failed load: the call returns true although no picture is left afterwards.
  ASSERT_TRUE(nav->LoadMap(plain));
  EXPECT_FALSE(Control<MapView>(nav, "Image1")->hasPicture());
  EXPECT_EQ(nav->geo().CornerLat(1), 53.5) << "the geo-reference stays";

  const QByteArray before = ReadFile(plain);
  dialogs.shown.clear();
  // The action stays available, and the handler itself refuses when no picture is loaded. Opening
  // the dialog at this point would block the test, since no answer has been prepared.
  Control<QAction>(nav, "GeoTag1")->trigger();
  ASSERT_EQ(dialogs.shown.size(), 1);
  EXPECT_EQ(dialogs.shown[0].caption, "Information");
  EXPECT_TRUE(dialogs.shown[0].text.contains("Load Picture"));
  EXPECT_FALSE(nav->geoTag()->isVisible());
  EXPECT_EQ(ReadFile(plain), before);
}

TEST_F(NavOnSim, AFailedTagLeavesTheFileAsItWasAndSaysWhy)
{
  const QString file = writeMap("map.jpg", Tagged(JpegOf(MapPicture(200, 100)), 53.5, 53.25, 7.25, 7.75));
  nav->show();
  ASSERT_TRUE(nav->LoadMap(file));
  // Meanwhile something else has put another kind of file there.
  const QByteArray other("\x89PNG\r\n\x1A\n not a map", 19);
  ASSERT_TRUE(WriteFile(file, other));
  answerGeoTag(1, 0, 0, 1);
  nav->GeoTag1Click();
  ASSERT_EQ(dialogs.shown.size(), 1);
  EXPECT_EQ(dialogs.shown[0].caption, "ERROR");
  EXPECT_TRUE(dialogs.shown[0].text.contains(file));
  EXPECT_TRUE(dialogs.shown[0].text.contains("not a JPEG"));
  EXPECT_EQ(ReadFile(file), other);
  // Finding the map alone in the folder shows that a failed attempt also clears away what it wrote
  // on the way.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"map.jpg"});

  // The file has gone: the reason is the system's.
  QFile::remove(file);
  dialogs.shown.clear();
  // The proper map is written and loaded again so that the window holds a picture. It is removed
  // only after that, so the tag meets a missing file and not a missing picture.
  ASSERT_TRUE(WriteFile(file, Tagged(JpegOf(MapPicture(200, 100)), 53.5, 53.25, 7.25, 7.75)));
  ASSERT_TRUE(nav->LoadMap(file));
  QFile::remove(file);
  answerGeoTag(1, 0, 0, 1);
  nav->GeoTag1Click();
  ASSERT_EQ(dialogs.shown.size(), 1);
  EXPECT_TRUE(dialogs.shown[0].text.contains(file));
  // The failed attempt must not create a new file under the old name either.
  EXPECT_FALSE(QFile::exists(file));
}

TEST_F(NavOnSim, BadMapsAndCommentsGiveAMessageNeverACrash)
{
  const QByteArray good = JpegOf(MapPicture(300, 150));
  QByteArray corrupt = good;
  // The damage starts after the first third, so the headers stay readable and the decoder fails in
  // the picture data. The last two bytes, the end-of-image marker, are spared, which keeps this
  // case apart from the truncated one.
  for (qsizetype i = corrupt.size() / 3; i < corrupt.size() - 2; i += 7)
    corrupt[i] = char(0xFF);
  QByteArray png;
  {
    QBuffer b(&png);
    b.open(QIODevice::WriteOnly);
    MapPicture(50, 50).save(&b, "PNG");
  }
  // An empty caption means that no message is expected. The text is just a part to look for, so an
  // empty text matches whatever is shown. The flag loads is the result expected from LoadMap,
  // which can be true although a message appears.
  struct Case
  {
    const char* name;
    QByteArray bytes;
    bool loads;
    QString caption, text;
  };
  // Words are split at commas and colons: the header and the letters a to i make ten, one pair
  // less makes nine. Letters are accepted as coordinates, while 1e999 is refused because it
  // exceeds the range of a double. Half a JPEG still decodes and has no comment, so it leads to
  // the question about adding one.
  const Case cases[] = {
      {"ten words that are no numbers",
       WithFirstSegment(good, ComSegment("GEO-Information,a:b,c:d,e:f,g:h,i")), true, "", ""},
      {"other header", WithFirstSegment(good, ComSegment("Made with a camera,1:2,3:4,5:6,7:8,9")), true,
       "ERROR", "Wrong header in JPEG comment!"},
      {"nine words", WithFirstSegment(good, ComSegment("GEO-Information,1:2,3:4,5:6,7:8")), true, "ERROR",
       "Illegal GPS JPEG comment! \n\r9 words not 10 !"},
      {"number too large", WithFirstSegment(good, ComSegment("GEO-Information,1e999:2,3:4,5:6,7:8,9")), true,
       "ERROR", "Can't read GPS coordinates from JPEG comment !"},
      {"comment too long", WithFirstSegment(good, ComSegment(QByteArray(300, 'x'))), true, "ERROR",
       "300 bytes"},
      {"png renamed", png, false, "ERROR", "not a JPEG"},
      {"truncated", good.left(good.size() / 2), true, "Add GPS data to file ?", ""},
      {"corrupt", corrupt, false, "ERROR", "Can't load the map picture"},
      {"header only", good.left(2), false, "ERROR", ""},
      {"empty", QByteArray(), false, "ERROR", ""},
  };
  nav->show();
  for (const Case& c : cases) {
    const QString file = writeMap("bad.jpg", c.bytes);
    dialogs.shown.clear();
    // The answer is set again in each round, as the truncated map asks the question and would
    // otherwise find no answer prepared.
    dialogs.answers = {MsgResult::No};
    EXPECT_EQ(nav->LoadMap(file), c.loads) << c.name;
    if (c.caption.isEmpty()) {
      EXPECT_TRUE(dialogs.shown.isEmpty()) << c.name;
      continue;
    }
    // ASSERT instead of EXPECT, because the next line reads element 0 of the list.
    ASSERT_FALSE(dialogs.shown.isEmpty()) << c.name;
    EXPECT_EQ(dialogs.shown[0].caption, c.caption) << c.name;
    EXPECT_TRUE(dialogs.shown[0].text.contains(c.text))
        << c.name << ": " << dialogs.shown[0].text.toStdString();
  }
  dialogs.shown.clear();
  EXPECT_FALSE(nav->LoadMap(dir.filePath("missing.jpg")));
  ASSERT_EQ(dialogs.shown.size(), 1);
  EXPECT_TRUE(dialogs.shown[0].text.contains("missing.jpg"));

  // What is no file: a FIFO blocked the loading for ever, /dev/zero filled
  // the memory until the program died. Both are refused before they are read.
  const QString fifo = dir.filePath("pipe.jpg");
  // No process opens the other end of this FIFO, so an ordinary open for reading would wait
  // without end. The refusal therefore has to rest on the kind of file and come before the open.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  for (const QString& path : {fifo, QString("/dev/zero")}) {
    dialogs.shown.clear();
    EXPECT_FALSE(nav->LoadMap(path));
    ASSERT_EQ(dialogs.shown.size(), 1) << path.toStdString();
    EXPECT_EQ(dialogs.shown[0].caption, "ERROR");
    EXPECT_TRUE(dialogs.shown[0].text.contains(path) && dialogs.shown[0].text.contains("not a regular file"))
        << dialogs.shown[0].text.toStdString();
  }
  // The action has to be usable again after all these failures, not just after a load that
  // succeeded.
  EXPECT_TRUE(Control<QAction>(nav, "BLoadPicture")->isEnabled()) << "the window can load the next map";
}

TEST_F(NavOnSim, AHugeMapLoadsBesideARunningWindow)
{
  // 10,000 x 10,000 pixels in colour: decoded whole it would need 400 MB,
  // more than the image reader allows at all.
  QImage big(10000, 10000, QImage::Format_RGB888);
  big.fill(QColor(96, 128, 72));
  {
    QPainter p(&big);
    // Ten stripes of 500 pixels, at x = 0, 1000 and so on up to 9000, give the picture some
    // content to decode.
    for (int i = 0; i < 20; i += 2)
      p.fillRect(QRect(i * 500, 0, 500, 10000), QColor(150, 170, 90));
  }
  const QString file = writeMap("huge.jpg", Tagged(JpegOf(big, 60), kTop, kBottom, kLeft, kRight));
  // The 300 MB are given back before the load, so they don't add to what the window needs.
  big = QImage();
  nav->show();
  int ticks = 0;
  bool progressShown = false;
  QTimer t;
  t.setInterval(10);
  // The timer can fire during LoadMap only if events are processed inside that call. Ticks outside
  // the load are not counted, since they would prove nothing. The bar's state is latched because
  // it is hidden again by the time the call returns.
  QObject::connect(&t, &QTimer::timeout, [&] {
    if (nav->loadingMap()) {
      ++ticks;
      progressShown = progressShown || Control<QProgressBar>(nav, "MapProgress")->isVisible();
    }
  });
  t.start();
  ASSERT_TRUE(nav->LoadMap(file));
  EXPECT_GT(ticks, 0) << "events kept running during the load";
  EXPECT_TRUE(progressShown);
  EXPECT_FALSE(Control<QProgressBar>(nav, "MapProgress")->isVisible());
  ASSERT_TRUE(Control<MapView>(nav, "Image1")->hasPicture());
  const QSize kept = Control<MapView>(nav, "Image1")->picture().size();
  EXPECT_LE(kept.width(), nav->maxPictureSize().width());
  EXPECT_LE(kept.height(), nav->maxPictureSize().height());
  // The original is square, so a correct reduction is square as well, whatever the shape of the
  // screen.
  EXPECT_EQ(kept.width(), kept.height()) << "reduced keeping its shape";
  EXPECT_EQ(nav->geo().CornerLat(1), kTop);
}

TEST_F(NavOnSim, GoAddAndClearOnTheWireWithThePollPaused)
{
  const QString file = writeMap("field.jpg", Tagged(JpegOf(MapPicture(400, 200)), 53.5, 53.25, 7.25, 7.75));
  startOsd();
  mapArea(800, 400);
  ASSERT_TRUE(nav->LoadMap(file));
  // With the edges above, this point is 53.375 and 7.5, whose bytes are expected in the frame
  // below.
  nav->Image1MouseDown(400, 200);
  ASSERT_TRUE(Control<QPushButton>(nav, "BGO")->isEnabled());
  ASSERT_TRUE(debug->pollTimer()->isActive());
  // Both lists are cleared together, so that one index still fits both in the loop below.
  wire.clear();
  pollRunningAtFrame.clear();

  QTest::mouseClick(Control<QPushButton>(nav, "BGO"), Qt::LeftButton);
  // There is no wait before this check: the frame has to have reached the board by the time the
  // click returns.
  ASSERT_EQ(framesWith('s').size(), 1);
  // lon 7.5 = 75000000 = 0x047868C0, lat 53.375 = 533750000 = 0x1FD060F0
  const QByteArray go = QByteArray::fromHex("c0687804"
                                            "f060d01f"
                                            "0a000000"
                                            "01"
                                            "ffff"
                                            "03"
                                            "0f"
                                            "01") +
                        QByteArray(12, '\0');
  EXPECT_EQ(framesWith('s')[0].data, go);
  EXPECT_EQ(framesWith('s')[0].address, 2);
  EXPECT_TRUE(framesWith('s')[0].checkOk);
  EXPECT_TRUE(debug->pollTimer()->isActive()) << "the poll runs again";
  for (int i = 0; i < wire.size(); ++i) {
    if (wire[i].letter == 's') {
      EXPECT_FALSE(pollRunningAtFrame[i]) << "the poll rests while the frame goes out";
    }
  }
  EXPECT_EQ(sim->board(SimBoard::Navigation)->target(), go);

  Control<QSpinBox>(nav, "EHaltTime")->setValue(20);
  Control<QSpinBox>(nav, "ERadius")->setValue(5);
  QTest::mouseClick(Control<QPushButton>(nav, "BAddWaypoint"), Qt::LeftButton);
  // The title shows the length of the payload, the 30 bytes worked out above.
  EXPECT_EQ(nav->windowTitle(), "30");
  ASSERT_EQ(framesWith('w').size(), 1);
  QByteArray add = go;
  // The radius sits in byte 15 and the halt time in byte 16; the rest equals the go command, since
  // the selected point is the same.
  add[15] = 5;
  add[16] = 20;
  EXPECT_EQ(framesWith('w')[0].data, add);
  EXPECT_EQ(framesWith('w')[0].address, 2);
  // The board's counters follow.
  ASSERT_TRUE(waitFor([&] { return Control<QLabel>(nav, "LInfoWaypoint")->text() == "0 / 1"; }, 3000));
  ASSERT_TRUE(waitFor([&] { return Control<LedMatrixText>(nav, "LWaypointTime")->text() != "0:00"; }, 3000))
      << "the hold time counts";
  EXPECT_EQ(Control<QLabel>(nav, "LFlightMode")->text(), "CH");

  QTest::mouseClick(Control<QPushButton>(nav, "BClearWaypoints"), Qt::LeftButton);
  ASSERT_EQ(framesWith('w').size(), 2);
  QByteArray cleared = add;
  // Clearing sends the last waypoint once more with byte 12 set to 0, so the window has to keep
  // the record it sent last.
  cleared[12] = 0;
  EXPECT_EQ(framesWith('w')[1].data, cleared);
  ASSERT_TRUE(waitFor([&] { return Control<QLabel>(nav, "LInfoWaypoint")->text() == "0 / 0"; }, 3000));
}

TEST_F(NavOnSim, AnEmptiedEditCountsAsItsMinimumAlsoOnceItIsLeft)
{
  nav->show();
  const struct
  {
    const char* name;
    QSpinBox* edit;
    int offset;
  } cases[] = {{"EHaltTime", Control<QSpinBox>(nav, "EHaltTime"), 16},
               {"ERadius", Control<QSpinBox>(nav, "ERadius"), 15}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 7 is neither the start value nor the minimum, so if the old value came back it would be seen
    // in the frame.
    c.edit->setValue(7);
    c.edit->selectAll();
    QTest::keyClick(c.edit, Qt::Key_Delete);
    ASSERT_TRUE(c.edit->cleanText().isEmpty());
    // What a click on "Add.." does to the field first; sent, as other tests
    // on the same display may hold the focus.
    QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
    QApplication::sendEvent(c.edit, &out);
    // The second round already finds the frame of the first, so the count is compared with its
    // value before the click.
    const int before = int(framesWith('w').size());
    QTest::mouseClick(Control<QPushButton>(nav, "BAddWaypoint"), Qt::LeftButton);
    ASSERT_EQ(framesWith('w').size(), before + 1);
    EXPECT_EQ(uint8_t(framesWith('w').last().data[c.offset]), 0) << "the minimum, not the last value";
    EXPECT_EQ(c.edit->value(), 0);
  }
}

TEST_F(NavOnSim, ClearRightAfterStartSendsThirtyZeros)
{
  debug->show();
  ASSERT_TRUE(waitFor([&] { return debug->monitor().LinkUp(); }));
  // No waypoint has been sent yet, so the record that clearing repeats is still blank: 30 bytes of
  // zero.
  nav->BClearWaypointsClick();
  ASSERT_EQ(framesWith('w').size(), 1);
  EXPECT_EQ(framesWith('w')[0].data, QByteArray(30, '\0'));
}

TEST_F(NavOnSim, StoredMapComesBackOnTheFirstShow)
{
  const QString file =
      writeMap("stored.jpg", Tagged(JpegOf(MapPicture(200, 100)), kTop, kBottom, kLeft, kRight));
  {
    // The inner block ends the life of this object before the window is shown, which writes the
    // values out. The program already exists at this point, so the stored map must be read on the
    // first show and not in a constructor.
    QSettings st;
    st.setValue("OSD_Setup/OpenPictureDialog.FileName", file);
    st.setValue("OSD_Setup/MenuAutostartGE.Checked", true);
  }
  nav->show();
  EXPECT_EQ(Control<QLabel>(nav, "Panel1")->text(), "Starting Google Earth - please wait...");
  // Both conditions are needed: a picture may be present while the load is still running, and
  // before the load begins nothing is running either.
  ASSERT_TRUE(
      waitFor([&] { return Control<MapView>(nav, "Image1")->hasPicture() && !nav->loadingMap(); }, 10000));
  EXPECT_EQ(nav->geo().CornerLat(1), kTop);
  nav->close();
  QSettings st;
  EXPECT_EQ(st.value("OSD_Setup/OpenPictureDialog.FileName").toString(), file);
  // The test has not set this key, so finding it true shows that closing the window writes its
  // settings out and not just the ones it was given.
  EXPECT_EQ(st.value("OSD_Setup/MenuAutoMoveTo.Checked").toBool(), true);
}

// The window in flight, for the documentation: a map, the markers and the
// instruments with live values.
TEST_F(NavOnSim, ScreenshotInFlight)
{
  const QString file =
      writeMap("field.jpg", Tagged(JpegOf(MapPicture(1600, 900)), kTop, kBottom, kLeft, kRight));
  startOsd();
  nav->resize(960, 700);
  ASSERT_TRUE(nav->LoadMap(file));
  // Click a point north-east of home and send the aircraft there.
  double x = 0, y = 0;
  // The map area has no fixed size here, so the pixel is worked out from the coordinates at the
  // size the layout gave it.
  ASSERT_TRUE(nav->geo().CoordToPixel(53.3090, 7.4805, &x, &y));
  QTest::mouseClick(Control<MapView>(nav, "Image1"), Qt::LeftButton, {}, QPoint(int(x), int(y)));
  QTest::mouseClick(Control<QPushButton>(nav, "BGO"), Qt::LeftButton);
  const QPoint start = Control<MapMarker>(nav, "ImgPos")->pos();
  // A path of more than 12 pixels, sideways and down added together, is enough to tell flying from
  // the jitter of a single rounding step.
  ASSERT_TRUE(waitFor(
      [&] { return (Control<MapMarker>(nav, "ImgPos")->pos() - start).manhattanLength() > 12; }, 10000))
      << "the aircraft flies towards the target";
  ASSERT_TRUE(waitFor([&] { return Control<QLabel>(nav, "LFlightMode")->text() == "PH"; }, 3000));
  double tx = 0, ty = 0;
  ASSERT_TRUE(nav->geo().CoordToPixel(53.3090, 7.4805, &tx, &ty));
  // The marker's corner lies 6 pixels from its centre. The click cut the position to whole pixels,
  // so 2 pixels of tolerance remain.
  EXPECT_NEAR(Control<MapMarker>(nav, "ITarget")->x() + 6, tx, 2) << "target marker on the clicked point";
  EXPECT_NEAR(Control<MapMarker>(nav, "ITarget")->y() + 6, ty, 2);
  // The same point as a waypoint: the board's counters follow.
  QTest::mouseClick(Control<QPushButton>(nav, "BAddWaypoint"), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return Control<QLabel>(nav, "LInfoWaypoint")->text() == "0 / 1"; }, 3000));
  // The halt time is 15 seconds by default, so 0:14 is the first value that proves the countdown
  // is running, and it gives the picture a fixed reading.
  ASSERT_TRUE(waitFor([&] { return Control<LedMatrixText>(nav, "LWaypointTime")->text() == "0:14"; }, 3000));
  // Loading, clicking and adding a waypoint have all written to the title, so it is set back
  // before the picture is taken.
  nav->setWindowTitle("OSD Data");
  const QImage shot = nav->grab().toImage();
  EXPECT_FALSE(shot.isNull());
  EXPECT_TRUE(shot.save(QString(VL_SCREENSHOT_DIR) + "/nav-window.png"));

  TFGeoTag* d = nav->geoTag();
  // Shown without waiting for an answer, so the test can go on and take the picture while the
  // dialog is open.
  d->show();
  waiter.ProcessMessages();
  // QString::arg writes a double with up to six significant digits, which is enough here: the
  // label reads (53.3098 : 7.4828).
  EXPECT_EQ(Control<QLabel>(d, "Lor")->text(), QString("(%1 : %2)").arg(kTop).arg(kRight))
      << "filled from the map's comment";
  EXPECT_TRUE(d->grab().toImage().save(QString(VL_SCREENSHOT_DIR) + "/geotag-dialog.png"));
  d->hide();
}

} // namespace

// The map's bound is the screen: a picture of exactly that size is kept as it
// is, one pixel wider is decoded reduced to fit it.
TEST_F(NavOnSim, AMapOfTheScreenSizeIsKeptWholeOnePixelMoreIsReduced)
{
  const QSize max = nav->maxPictureSize();
  // The two sizes lie on either side of the limit, so a comparison that is off by one fails in one
  // of the rounds.
  for (const QSize size : {max, max + QSize(1, 0)}) {
    SCOPED_TRACE(size.width());
    QImage picture(size, QImage::Format_RGB888);
    picture.fill(QColor(96, 128, 72));
    const QString file = writeMap("screen.jpg", Tagged(JpegOf(picture, 60), kTop, kBottom, kLeft, kRight));
    ASSERT_TRUE(nav->LoadMap(file));
    const QSize kept = Control<MapView>(nav, "Image1")->picture().size();
    if (size == max) {
      EXPECT_EQ(kept, max);
    } else {
      EXPECT_LE(kept.width(), max.width());
      EXPECT_LE(kept.height(), max.height());
      // The height was within its limit already, so it shrinks only if both sides are scaled
      // together. A picture of 1921 x 1080 fitted to a width of 1920 gets a height of about
      // 1079.4, which ends up below 1080.
      EXPECT_LT(kept.height(), max.height()) << "reduced keeping its shape";
    }
  }
}
