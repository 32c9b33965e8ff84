/*
 * Drives the window that shows flight data on instruments, draws markers over a georeferenced map
 * picture and sends clicked points as waypoints. Replies of type 'O' go through m_osd, which keeps
 * the last state; the reply handler updates the instruments, while the timer tick updates the link
 * text and moves the markers. Loading a picture fills Geo from the file's comment, and Geo then
 * converts pixels to coordinates and back, so its scale must be recomputed whenever the map's size
 * or reference changes. A click on the map stores SelectedLat and SelectedLon, which the waypoint
 * buttons send. Decoding a map keeps the event loop running, so other handlers can run in the
 * middle of it; m_loading keeps a second load out.
 */
#include "nav/TFNav.h"

#include "core/Dialogs.h"
#include "core/Waiter.h"
#include "link/ComLink.h"
#include "link/ReceiveDispatcher.h"
#include "nav/GeoTagFile.h"
#include "nav/MapView.h"
#include "nav/TFGeoTag.h"
#include "nav/TMyJPEG.h"
#include "widgets/AngularMeter.h"
#include "widgets/Lamp.h"
#include "widgets/LedMatrixText.h"
#include "widgets/LevelBar.h"
#include "widgets/NeedleMeter.h"

#include <QBuffer>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

#ifdef Q_OS_WIN
#include <QLibrary>
#include <windows.h>
#endif

namespace {
const QColor kLime(0, 255, 0);
const QColor kGreen(0, 210, 0);
const QColor kYellow(255, 255, 0);
const QColor kWhite(255, 255, 255);
const QColor kCaptionGrey(170, 170, 170);

// Yellow leaves the switch for the shared return at the end, which also gives a value outside the
// enum a colour.
QColor LampColour(OsdMonitor::LampColour c)
{
  switch (c) {
  case OsdMonitor::LampColour::Lime:
    return kLime;
  case OsdMonitor::LampColour::Green:
    return kGreen;
  case OsdMonitor::LampColour::Yellow:
    break;
  }
  return kYellow;
}

QLabel* Caption(const QString& text, QWidget* parent)
{
  auto* l = new QLabel(text, parent);
  QFont f = l->font();
  f.setPointSizeF(f.pointSizeF() * 0.85);
  l->setFont(f);
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, kCaptionGrey);
  l->setPalette(p);
  return l;
}

// Controls carry the names the users' documentation gives them, so that
// tests and accessibility tools find them by name.
template <class T> T* Named(T* object, const char* name)
{
  object->setObjectName(name);
  return object;
}

// The picture of a map file's bytes, reduced to fit max where it is larger
// (the decoder then skips detail it will not need, which is also faster).
// A null picture with the reason in *why when it cannot be decoded.
QImage DecodePicture(QByteArray& bytes, const QSize& max, QString* why)
{
  // The buffer reads the caller's array in place, so the array must stay alive and unchanged until
  // the picture is decoded.
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "jpeg");
  const QSize size = reader.size();
  if (!size.isValid()) {
    *why = reader.errorString();
    return {};
  }
  // The ratio is kept: 10000 x 5000 with a limit of 2000 x 2000 becomes 2000 x 1000. A very thin
  // picture could round to a height of zero, as 60000 x 1 does at a width of 1920, hence the lower
  // bound of one pixel.
  if (size.width() > max.width() || size.height() > max.height())
    reader.setScaledSize(size.scaled(max, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
  QImage picture = reader.read();
  if (picture.isNull())
    *why = reader.errorString();
  return picture;
}

void SetTextColour(QLabel* l, const QColor& c)
{
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, c);
  l->setPalette(p);
}

// A number edit whose emptied text counts as its minimum, also once the field
// is left: a plain spin box would bring its last value back on leaving, and a
// click on "Add.." leaves it before the record is filled.
class EmptyIsMinimumSpinBox : public QSpinBox
{
public:
  using QSpinBox::QSpinBox;
  // The spin box calls this when editing ends on text it cannot accept. An emptied heading edit
  // thus becomes -1, its minimum, instead of going back to, say, 90. Other unfinished text keeps
  // the standard treatment.
  void fixup(QString& input) const override
  {
    if (input.trimmed().isEmpty())
      input = QString::number(minimum());
    else
      QSpinBox::fixup(input);
  }
};

QSpinBox* NumberEdit(QWidget* parent, int min, int max, int start)
{
  auto* e = new EmptyIsMinimumSpinBox(parent);
  e->setRange(min, max);
  e->setValue(start);
  e->setAlignment(Qt::AlignRight);
  return e;
}

LedMatrixText* LedText(int chars, QWidget* parent, const QString& text)
{
  auto* t = new LedMatrixText(chars, parent);
  // The width follows the number of characters: six give 64 pixels, seven give 74. A longer text
  // needs a larger count from the caller.
  t->setFixedSize(chars * 10 + 4, 18);
  t->setText(text);
  return t;
}

// Switches desktop composition off where Windows offers the switch, as the
// map's markers were drawn for; looked up at run time, nothing elsewhere.
void SwitchOffDesktopComposition()
{
#ifdef Q_OS_WIN
  using Fn = HRESULT(WINAPI*)(UINT);
  // Resolving by name yields null where the library or the function is missing, and the call is
  // then skipped; linking to it directly would make the program depend on it.
  QLibrary dwm("dwmapi");
  if (auto f = reinterpret_cast<Fn>(dwm.resolve("DwmEnableComposition")))
    f(0);
#endif
}
} // namespace

TFNav::TFNav(ComLink& link, Dialogs& dialogs, QWidget* parent)
    : QDialog(parent), m_link(link), m_dialogs(dialogs)
{
  setWindowTitle("OSD Data");
  // The widgets must exist before the timer starts, since its tick writes to the labels, the lamp
  // and the markers without checking them for null.
  buildWindow();
  Timer1 = Named(new QTimer(this), "Timer1");
  // About three ticks a second. The link text and the marker positions can therefore trail a reply
  // by up to 315 ms.
  Timer1->setInterval(315);
  connect(Timer1, &QTimer::timeout, this, &TFNav::Timer1Timer);
  Timer1->start();
}

// A window that was closed has already stored its settings through done(), so just a visible one
// still has something to save here.
TFNav::~TFNav()
{
  // The program may end with this window still open: keep the map name.
  if (isVisible())
    writeSettings();
}

void TFNav::Subscribe(ReceiveDispatcher& dispatcher)
{
  // The handler keeps a bare pointer to this window, so the dispatcher must not deliver replies
  // after the window is destroyed.
  dispatcher.subscribe('O', [this](const ReceiveDispatcher::Reply& r) { ShowOsdData(r.payload, r.length); });
}

// A window supplied through m_geoTagWindow takes precedence. Otherwise the dialog is created at
// first use, owned by this window and used again later, which is how edges set by LoadMap are
// still in the edits when WriteGeoReference opens it.
TFGeoTag* TFNav::geoTag()
{
  if (TFGeoTag* given = m_geoTagWindow.open())
    return given;
  if (!m_geoTag)
    m_geoTag = new TFGeoTag(m_link, this);
  return m_geoTag;
}

void TFNav::buildWindow()
{
  setMinimumWidth(790);
  resize(900, 680);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  pal.setColor(QPalette::WindowText, kWhite);
  pal.setColor(QPalette::Base, QColor(35, 35, 35));
  pal.setColor(QPalette::Text, kWhite);
  pal.setColor(QPalette::Button, QColor(55, 55, 55));
  pal.setColor(QPalette::ButtonText, kWhite);
  // A disabled button ("GO..." until a point is clicked) stays visible: a
  // theme's own disabled colours may be those of its light variant.
  pal.setColor(QPalette::Disabled, QPalette::Button, QColor(45, 45, 45));
  pal.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(150, 150, 150));
  // Child widgets inherit this palette, so the instruments and edits turn dark without setting
  // colours one by one; captions and the flight mode label override the text colour themselves.
  setPalette(pal);
  setAutoFillBackground(true);

  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(4, 2, 4, 4);
  v->setSpacing(4);
  v->setMenuBar(buildMenu());
  v->addWidget(buildInstruments());
  // The stretch factor hands spare height to the map, while the instrument row keeps its own.
  v->addWidget(buildMap(), 1);
}

QMenuBar* TFNav::buildMenu()
{
  MainMenu = Named(new QMenuBar(this), "MainMenu");
  // Alt+F and Alt+D open the menus, F10 the first one, as on any desktop.
  File1 = Named(MainMenu->addMenu("&File"), "File1");
  BLoadPicture = Named(File1->addAction("Load Picture..."), "BLoadPicture");
  GeoTag1 = Named(File1->addAction("GeoTag..."), "GeoTag1");
  Data1 = Named(MainMenu->addMenu("&Data Link"), "Data1");
  connect(new QShortcut(QKeySequence(Qt::Key_F10), this), &QShortcut::activated, this, [this] {
    MainMenu->setFocus(Qt::ShortcutFocusReason);
    MainMenu->setActiveAction(File1->menuAction());
  });
  ChkReadOnly = Named(Data1->addAction("RX only"), "ChkReadOnly");
  ChkReadOnly->setCheckable(true);
  connect(BLoadPicture, &QAction::triggered, this, &TFNav::BLoadPictureClick);
  connect(GeoTag1, &QAction::triggered, this, &TFNav::GeoTag1Click);
  // The triggered signal comes from the user's choice, not from setChecked. With toggled instead,
  // setRxOnly would call back into the click handler and flip the mode again.
  connect(ChkReadOnly, &QAction::triggered, this, &TFNav::ChkReadOnlyClick);
  return MainMenu;
}

QWidget* TFNav::buildMap()
{
  // The map area: the panel's hint shows while no picture covers it.
  Panel1 = Named(new QLabel(this), "Panel1");
  Panel1->setAlignment(Qt::AlignCenter);
  Panel1->setFrameShape(QFrame::StyledPanel);
  Panel1->setMinimumHeight(200);
  Panel1->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  Panel1->setText("Please select 'Load Picture' in File menu...");
  auto* mapLayout = new QGridLayout(Panel1);
  mapLayout->setContentsMargins(0, 0, 0, 0);
  Image1 = Named(new MapView(Panel1), "Image1");
  // The picture and the progress bar share one grid cell, so the bar floats over the map;
  // showLoading raises it to keep it on top.
  mapLayout->addWidget(Image1, 0, 0);
  MapProgress = Named(new QProgressBar(Panel1), "MapProgress");
  MapProgress->setRange(0, 0); // busy: the decoder tells no progress
  MapProgress->setFormat("Loading map...");
  MapProgress->setTextVisible(true);
  MapProgress->setFixedWidth(260);
  MapProgress->hide();
  mapLayout->addWidget(MapProgress, 0, 0, Qt::AlignCenter);

  ITarget = Named(new MapMarker(MapMarker::Kind::Target, Image1), "ITarget");
  Image3 = Named(new MapMarker(MapMarker::Kind::Flag, Image1), "Image3");
  ImgPos = Named(new MapMarker(MapMarker::Kind::Aircraft, Image1), "ImgPos");
  // The markers are children of the map view, so positions count from its top left corner. Half
  // the size is taken off to centre each marker on that corner until a real position is known.
  for (MapMarker* m : {ITarget, Image3, ImgPos})
    m->move(-m->width() / 2, -m->height() / 2);
  // The flag shows only once a point has been clicked.
  Image3->hide();

  connect(Image1, &MapView::mouseMoved, this, &TFNav::Image1MouseMove);
  connect(Image1, &MapView::mousePressed, this, &TFNav::Image1MouseDown);
  // Each new size of the map view changes the pixels per degree, so the scale has to follow before
  // the next conversion.
  connect(Image1, &MapView::resized, this, &TFNav::FormResize);
  return Panel1;
}

QWidget* TFNav::buildInstruments()
{
  auto* top = new QWidget(this);
  auto* h = new QHBoxLayout(top);
  h->setContentsMargins(0, 2, 0, 2);
  h->setSpacing(4);
  // Columns appear from left to right in the order they are added. buildMeters adds its dials
  // straight to the row, whereas the other helpers return a layout to add, so moving a call moves
  // its column.
  h->addLayout(buildStatus(top));
  buildMeters(top, h);
  h->addLayout(buildReadouts(top));

  HoeheAnzeige = Named(new QSlider(Qt::Vertical, top), "HoeheAnzeige");
  HoeheAnzeige->setRange(-20, 20);
  HoeheAnzeige->setValue(0);
  // Disabled because it is a display: the user must not be able to drag the climb rate.
  HoeheAnzeige->setEnabled(false);
  HoeheAnzeige->setFixedHeight(68);
  HoeheAnzeige->setToolTip("Climb rate");
  h->addWidget(HoeheAnzeige);

  h->addLayout(buildWaypointEdits(top));
  h->addLayout(buildWaypointButtons(top));
  h->addStretch(1);
  return top;
}

QGridLayout* TFNav::buildStatus(QWidget* top)
{
  // Satellites, data link and flight mode.
  auto* status = new QGridLayout;
  status->setVerticalSpacing(3);
  status->setHorizontalSpacing(5);
  LNrSat = Named(new QLabel("no OSD data", top), "LNrSat");
  LedGPSFix = Named(new Lamp(top, kLime), "LedGPSFix");
  LedGPSFix->setToolTip("GPS fix (3 satellites or more)");
  LDataLink = Named(new QLabel("Data Link: ERR", top), "LDataLink");
  LedDataLink = Named(new Lamp(top, kLime), "LedDataLink");
  LFlightMode = Named(new QLabel("??", top), "LFlightMode");
  QFont big = LFlightMode->font();
  big.setBold(true);
  big.setPointSizeF(big.pointSizeF() * 1.3);
  LFlightMode->setFont(big);
  LFlightMode->setMinimumWidth(120);
  status->addWidget(LedGPSFix, 0, 0);
  status->addWidget(LNrSat, 0, 1);
  status->addWidget(LedDataLink, 1, 0);
  status->addWidget(LDataLink, 1, 1);
  status->addWidget(LFlightMode, 2, 0, 1, 2);
  // Reserves room for the longest of the three link texts, so the columns to the right do not
  // shift when the state changes.
  LDataLink->setMinimumWidth(LDataLink->fontMetrics().horizontalAdvance("Data Link: RX only") + 4);
  return status;
}

void TFNav::buildMeters(QWidget* top, QHBoxLayout* h)
{
  Spannung = Named(new NeedleMeter(top, 87, 155), "Spannung");
  Spannung->setCaption("UBat [V]");
  Spannung->setScale(90, 20, 5, 10);
  Spannung->setFixedSize(86, 72);
  h->addWidget(Spannung);

  Kompass = Named(new AngularMeter(top, 0, 360), "Kompass");
  DirToTarget = Named(new AngularMeter(top, 0, 360), "DirToTarget");
  DirToTarget->setToolTip("Direction to home position");
  Kompass->setToolTip("Compass heading");
  DirToTarget->setPointerColour(QColor(0, 200, 255));
  // Both dials share the same scale and compass letters, so a heading and the direction home can
  // be compared at a glance; the pointer colour tells them apart.
  for (AngularMeter* m : {Kompass, DirToTarget}) {
    m->setFixedSize(68, 68);
    m->setTicks(90, 30);
    m->addLabel(0, "N");
    m->addLabel(90, "E");
    m->addLabel(180, "S");
    m->addLabel(270, "W");
    m->setCaption(QString());
    h->addWidget(m);
  }
}

QGridLayout* TFNav::buildReadouts(QWidget* top)
{
  // Read-outs, each under its caption.
  auto* values = new QGridLayout;
  values->setVerticalSpacing(0);
  values->setHorizontalSpacing(3);
  LAltitude = Named(LedText(6, top, "0m"), "LAltitude");
  LAltitude->setToolTip("Altitude");
  LHomeDistance = Named(LedText(6, top, "0m"), "LHomeDistance");
  LHomeDistance->setToolTip("Distance to home position");
  LSpeed = Named(LedText(6, top, "0"), "LSpeed");
  LSpeed->setToolTip("Ground speed");
  // Seven characters: 65535 s is "1092:15".
  LFlytime = Named(LedText(7, top, "0:00"), "LFlytime");
  LFlytime->setToolTip("Flying time");
  LWaypointTime = Named(LedText(6, top, "0:00"), "LWaypointTime");
  LWaypointTime->setToolTip("Waypoint Holdtime");
  LevelRxQuality = Named(new LevelBar(top, 0, 200), "LevelRxQuality");
  LevelRxQuality->setBands(45, 35);
  LevelRxQuality->setToolTip("RX quality");
  LevelRxQuality->setFixedSize(LWaypointTime->width(), 12);
  const std::pair<const char*, QWidget*> cells[] = {{"Altitude:", LAltitude},    {"Home:", LHomeDistance},
                                                    {"Speed [m/s]:", LSpeed},    {"Flytime:", LFlytime},
                                                    {"WP hold:", LWaypointTime}, {"RX:", LevelRxQuality}};
  // Three pairs to a line, each pair taking two grid rows. Cell 4 gives row (4 / 3) * 2 = 2 and
  // column 1, so its caption stands in row 2 and its value in row 3. The bound of 6 must match the
  // length of the table.
  for (int i = 0; i < 6; ++i) {
    const int row = (i / 3) * 2, col = i % 3;
    values->addWidget(Caption(cells[i].first, top), row, col, Qt::AlignBottom);
    values->addWidget(cells[i].second, row + 1, col, Qt::AlignTop);
  }
  // Row 1 holds the first line of values; its extra height separates them from the captions of the
  // second line.
  values->setRowMinimumHeight(1, 22);
  return values;
}

QGridLayout* TFNav::buildWaypointEdits(QWidget* top)
{
  auto* wp = new QGridLayout;
  wp->setVerticalSpacing(3);
  wp->setHorizontalSpacing(4);
  EHaltTime = Named(NumberEdit(top, 0, 250, 15), "EHaltTime");
  ERadius = Named(NumberEdit(top, 0, 250, 3), "ERadius");
  EHoehe = Named(NumberEdit(top, 0, 250, 10), "EHoehe");
  EHeading = Named(NumberEdit(top, -1, 360, -1), "EHeading");
  EEvent = Named(NumberEdit(top, 0, 255, 1), "EEvent");
  auto* lHalt = Caption("HaltTime:[s]", top);
  auto* lRadius = Caption("Radius:[m]", top);
  auto* lHoehe = Caption("Height:[m]", top);
  auto* lHeading = Caption(QString::fromUtf8("Heading:[°]"), top);
  auto* lEvent = Caption("Event", top);
  // Hidden edits still count: properties() reads them for each waypoint, so height 10, heading -1
  // and event 1 are sent unless code sets other values.
  for (QWidget* w :
       {static_cast<QWidget*>(EHoehe), static_cast<QWidget*>(EHeading), static_cast<QWidget*>(EEvent),
        static_cast<QWidget*>(lHoehe), static_cast<QWidget*>(lHeading), static_cast<QWidget*>(lEvent)})
    w->hide();
  LInfoWaypoint = Named(new QLabel("0/0", top), "LInfoWaypoint");
  LInfoWaypoint->setToolTip("Waypoint being flown / waypoints stored on the board");
  LInfoWaypoint->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  wp->addWidget(lHalt, 0, 0);
  wp->addWidget(EHaltTime, 0, 1);
  wp->addWidget(lRadius, 1, 0);
  wp->addWidget(ERadius, 1, 1);
  wp->addWidget(lHoehe, 0, 2);
  wp->addWidget(EHoehe, 0, 3);
  wp->addWidget(lHeading, 1, 2);
  wp->addWidget(EHeading, 1, 3);
  wp->addWidget(lEvent, 2, 2);
  wp->addWidget(EEvent, 2, 3);
  wp->addWidget(Caption("WP:", top), 2, 0);
  wp->addWidget(LInfoWaypoint, 2, 1);
  return wp;
}

QVBoxLayout* TFNav::buildWaypointButtons(QWidget* top)
{
  BGO = Named(new QPushButton("GO...", top), "BGO");
  // Locked until Image1MouseDown has stored a point; a later click that cannot be converted locks
  // it again.
  BGO->setEnabled(false);
  BGO->setToolTip("Fly to the point last clicked on the map");
  BAddWaypoint = Named(new QPushButton("Add..", top), "BAddWaypoint");
  BAddWaypoint->setToolTip("Add the point last clicked as a waypoint");
  BClearWaypoints = Named(new QPushButton("Clear...", top), "BClearWaypoints");
  BClearWaypoints->setToolTip("Clear the board's waypoint list");
  auto* buttons = new QVBoxLayout;
  buttons->setSpacing(2);
  for (QPushButton* b : {BGO, BAddWaypoint, BClearWaypoints}) {
    b->setFixedWidth(56);
    // Buttons in a QDialog are automatic defaults, so without this Enter in one of the number
    // edits could press a button and send a waypoint.
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  connect(BGO, &QPushButton::clicked, this, &TFNav::BGOClick);
  connect(BAddWaypoint, &QPushButton::clicked, this, &TFNav::BAddWaypointClick);
  connect(BClearWaypoints, &QPushButton::clicked, this, &TFNav::BClearWaypointsClick);
  return buttons;
}

// ---- OSD ----

void TFNav::ShowOsdData(const uint8_t* payload, int length)
{
  // Counts each reply that arrives, including those the monitor then drops or finds incompatible.
  ++m_osdReplies;
  // The monitor judges the reply first. After a rejected one the instruments keep their last
  // readings; an incompatible one also replaces the satellite text.
  switch (m_osd.ShowOsdData(payload, length)) {
  case OsdMonitor::Accept::Incompatible:
    LNrSat->setText("OSD incomp.!");
    return;
  case OsdMonitor::Accept::Dropped:
    return;
  case OsdMonitor::Accept::Accepted:
    break;
  }
  // Sets just the colour the lamp has when lit; switching it on or off is left to Timer1Timer.
  LedDataLink->setOnColour(LampColour(m_osd.dataLinkColour()));
  LFlightMode->setText(m_osd.flightModeText());
  SetTextColour(LFlightMode, m_osd.manual() ? kYellow : kWhite);

  const OsdRecord& r = m_osd.lastOsd();
  // From here on, a field the record does not carry leaves its instrument at the last value
  // instead of showing a false zero.
  if (m_osd.carries(osd::kSatsInUse)) {
    LNrSat->setText(osdtext::Satellites(r.u8(osd::kSatsInUse)));
    LedGPSFix->setLit(r.u8(osd::kSatsInUse) >= 3);
  }
  if (m_osd.carries(osd::kVoltage))
    Spannung->setPosition(r.u8(osd::kVoltage));
  if (m_osd.carries(osd::kAltimeter))
    LAltitude->setText(osdtext::Altitude(r.s16(osd::kAltimeter)));
  if (m_osd.carries(osd::kCompassHeading))
    Kompass->setPosition(r.s16(osd::kCompassHeading));
  if (m_osd.carries(osd::kHomeBearing))
    DirToTarget->setPosition(r.s16(osd::kHomeBearing));
  if (m_osd.carries(osd::kHomeDistance))
    LHomeDistance->setText(osdtext::HomeDistance(r.s16(osd::kHomeDistance)));
  // The same heading also turns the needle on the aircraft marker, apart from the compass dial
  // above.
  if (m_osd.carries(osd::kCompassHeading))
    DrawHeadingNeedle(r.s16(osd::kCompassHeading));
  if (m_osd.carries(osd::kRcQuality))
    LevelRxQuality->setPosition(r.u8(osd::kRcQuality));
  if (m_osd.carries(osd::kVariometer))
    HoeheAnzeige->setValue(r.s16(osd::kVariometer)); // the bar keeps it within -20..20
  if (m_osd.carries(osd::kFlyingTime))
    LFlytime->setText(osdtext::MinutesSeconds(r.u16(osd::kFlyingTime)));
  if (m_osd.carries(osd::kWaypointHoldTime))
    LWaypointTime->setText(osdtext::MinutesSeconds(r.u8(osd::kWaypointHoldTime)));
  if (m_osd.carries(osd::kGroundSpeed))
    LSpeed->setText(osdtext::Speed(r.u16(osd::kGroundSpeed)));
}

// Moves the needle by drawing the old line a second time and then the new one. Inverting the same
// pixels twice restores them, so both passes need the same pen and start point, and the stored tip
// must be exactly the one drawn last.
void TFNav::DrawHeadingNeedle(int heading)
{
  const NeedleTip tip = HeadingNeedleTip(heading);
  // A reference to the marker's own layer: the drawing stays in it from call to call, which the
  // erasing relies on.
  QImage& layer = ImgPos->needleLayer();
  {
    // The inner block destroys the painter, and so finishes the drawing, before the marker is
    // asked to repaint.
    QPainter p(&layer);
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(Qt::white);
    // XOR: drawing the last needle again takes it away.
    if (NeedleTipX != 0)
      p.drawLine(7, 7, NeedleTipX, NeedleTipY);
    p.drawLine(7, 7, tip.x, tip.y);
  }
  // Kept for the next call, which erases this line. An x of 0 stands for "no needle drawn yet".
  NeedleTipX = tip.x;
  NeedleTipY = tip.y;
  ImgPos->update();
}

void TFNav::Timer1Timer()
{
  // The tick makes the monitor reassess the link, so a link gone silent is noticed even though no
  // reply arrives to report it. Unchanged leaves text and lamp alone.
  switch (m_osd.Timer1Tick()) {
  case OsdMonitor::Link::Err:
    LDataLink->setText("Data Link: ERR");
    LedDataLink->setLit(false);
    break;
  case OsdMonitor::Link::Ok:
    LDataLink->setText("Data Link: OK");
    LedDataLink->setLit(true);
    break;
  case OsdMonitor::Link::RxOnly:
    LDataLink->setText("Data Link: RX only");
    LedDataLink->setLit(true);
    break;
  case OsdMonitor::Link::Unchanged:
    break;
  }
  // Markers and waypoint count are refreshed at each tick, whatever the link state, from the last
  // values the monitor holds.
  placeMarker(ITarget, m_osd.targetLat(), m_osd.targetLon());
  LInfoWaypoint->setText(osdtext::WaypointProgress(m_osd.shownWaypointIndex(), m_osd.shownWaypointNumber()));
  placeMarker(ImgPos, m_osd.currentLat(), m_osd.currentLon());
}

// The link object holds the mode; this window keeps no copy that could disagree with it.
bool TFNav::rxOnly() const
{
  return m_link.rxOnly();
}

// Changes the mode and its menu tick together. Code that calls the link directly would leave the
// tick showing the old state.
void TFNav::setRxOnly(bool on)
{
  m_link.setRxOnly(on);
  ChkReadOnly->setChecked(on);
}

// The menu entry has already flipped its own tick when this runs. The new mode is taken from the
// link instead, and setRxOnly then makes the tick agree with it.
void TFNav::ChkReadOnlyClick()
{
  setRxOnly(!rxOnly());
}

// ---- Window ----

void TFNav::showEvent(QShowEvent* e)
{
  QDialog::showEvent(e);
  // A window can be shown several times, for instance after being closed and opened again.
  // Centring, reading the settings and loading the stored map happen the first time; the flag also
  // permits writeSettings to write.
  if (!m_shownOnce) {
    m_shownOnce = true;
    FormShow();
  }
}

void TFNav::FormShow()
{
  if (const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen())
    move(s->availableGeometry().center() - rect().center());
  // Must come before the panel text and the file check below, as both depend on values it reads.
  readSettings();
  SwitchOffDesktopComposition();
  Panel1->setText(MenuAutostartGEChecked ? "Starting Google Earth - please wait..."
                                         : "Please select 'Load Picture' in File menu...");
  // The stored map loads from the event loop, not inside the show event: it
  // waits for the decoder and may ask a question.
  if (!OpenPictureDialogFileName.isEmpty() && QFileInfo::exists(OpenPictureDialogFileName)) {
    // The file name is copied into the callback, so a change of the member before the event runs
    // does not matter. With this window as context, the call is dropped if the window is destroyed
    // first.
    const QString file = OpenPictureDialogFileName;
    QTimer::singleShot(0, this, [this, file] { LoadMap(file); });
  }
}

// QDialog sends accepting, rejecting and closing a visible window through here, so the clean-up
// runs whichever way the user leaves.
void TFNav::done(int r)
{
  FormClose();
  QDialog::done(r);
}

void TFNav::FormClose()
{
  // Receive-only mode ends with the window, since its menu entry is then out of reach.
  setRxOnly(false);
  writeSettings();
}

void TFNav::readSettings()
{
  QSettings st;
  st.beginGroup("OSD_Setup");
  // The second argument applies where nothing is stored yet: no map, no autostart, and the move
  // option on.
  OpenPictureDialogFileName = st.value("OpenPictureDialog.FileName", QString()).toString();
  MenuAutostartGEChecked = st.value("MenuAutostartGE.Checked", false).toBool();
  MenuAutoMoveToChecked = st.value("MenuAutoMoveTo.Checked", true).toBool();
  st.endGroup();
}

void TFNav::writeSettings()
{
  if (!m_shownOnce)
    return; // nothing was read, nothing to write back
  QSettings st;
  st.beginGroup("OSD_Setup");
  st.setValue("OpenPictureDialog.FileName", OpenPictureDialogFileName);
  st.setValue("MenuAutostartGE.Checked", MenuAutostartGEChecked);
  st.setValue("MenuAutoMoveTo.Checked", MenuAutoMoveToChecked);
  st.endGroup();
}

// ---- Map ----

void TFNav::BLoadPictureClick()
{
  // Starts in the folder of the last map; without one the choice of folder is left to the dialog.
  const QString dir =
      OpenPictureDialogFileName.isEmpty() ? QString() : QFileInfo(OpenPictureDialogFileName).absolutePath();
  const QString file = m_dialogs.OpenFileName("Map laden...", dir, "JPEG Bilddatei (*.jpg *.JPG *.jpeg)");
  // An empty name means no file was chosen, and the present map stays.
  if (!file.isEmpty())
    LoadMap(file);
}

void TFNav::GeoTag1Click()
{
  WriteGeoReference();
}

// Upper bound for a decoded picture: the whole virtual desktop in device pixels, but at least 1024
// each way. Two 1920 x 1080 screens side by side at ratio 1 give 3840 x 1080; a single 1366 x 768
// screen gives 1366 x 1024.
QSize TFNav::maxPictureSize() const
{
  const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  QSize size = s ? s->virtualSize() * s->devicePixelRatio() : QSize(1920, 1200);
  return size.expandedTo(QSize(1024, 1024));
}

// Reads and decodes a map on a worker thread and returns when that is done. On failure *why holds
// the reason and the other outputs are left untouched, so the caller can keep its present map.
bool TFNav::decodeMap(const QString& file, QImage* picture, QByteArray* bytes, QString* why)
{
  struct Job
  {
    QString file;
    QSize max;
    QImage picture;
    QByteArray bytes;
    QString why;
  };
  // The worker and this function share ownership of the job, and the worker touches nothing else:
  // no widget and none of the output pointers.
  auto job = std::make_shared<Job>();
  job->file = file;
  // Worked out here because it queries the screen, which belongs to the GUI thread.
  job->max = maxPictureSize();

  // A 10,000 x 10,000 picture takes a while to decode: it is done beside
  // the event loop, which keeps the window, the instruments and the link
  // running meanwhile. Only a regular file of at most TMyJPEG::kMaxFileSize
  // bytes is read: a FIFO would block the thread for ever, a device fill the
  // memory.
  QThread* worker = QThread::create([job] {
    if (geotag::Load(job->file, &job->bytes, &job->why))
      job->picture = DecodePicture(job->bytes, job->max, &job->why);
  });
  // Only to wake the wait below: the signal reaches this thread as an event.
  // It captures nothing, as it may be delivered after this function has
  // returned.
  connect(worker, &QThread::finished, this, [] {});

  // Set before the wait starts processing events; otherwise a second load or tagging could begin
  // while this one is under way.
  showLoading(true);
  worker->start();
  // The limit is a full day, 86,400,000 ms, which still fits an int.
  m_link.waiter().WaitUntil([&] { return worker->isFinished(); }, 24 * 3600 * 1000);
  // Waiting for the thread is required before deleting it: destroying a running QThread aborts the
  // program. If the wait above ended early, this line blocks until the decoder is done.
  worker->wait();
  delete worker;
  showLoading(false);

  if (job->picture.isNull()) {
    *why = job->why.isEmpty() ? QString("The picture could not be decoded.") : job->why;
    return false;
  }
  *picture = job->picture;
  *bytes = job->bytes;
  return true;
}

// The flag and the two disabled menu entries belong together: the entries stop the user, the flag
// stops calls from code, such as the delayed load at start.
void TFNav::showLoading(bool loading)
{
  m_loading = loading;
  BLoadPicture->setEnabled(!loading);
  GeoTag1->setEnabled(!loading);
  MapProgress->setVisible(loading);
  if (loading)
    MapProgress->raise();
}

// Returns true once the picture is decoded and shown, even if it carries no usable GPS data.
// Returns false for a failed decode or while another load is running.
bool TFNav::LoadMap(const QString& file)
{
  if (m_loading)
    return false;
  m_link.waiter().ProcessMessages();
  QImage picture;
  QByteArray bytes;
  QString why;
  if (!decodeMap(file, &picture, &bytes, &why)) {
    m_dialogs.MsgBox("ERROR", QString("Can't load the map picture %1:\n%2").arg(file, why), MsgIcon::Error);
    return false;
  }
  // Reached after a successful decode, so a broken file changes neither the shown map nor the name
  // kept in the settings.
  m_mapFile = file;
  OpenPictureDialogFileName = file;
  Image1->setPicture(picture);

  // Takes the reference from the file's original bytes, as the decoded picture may have been
  // scaled down.
  const geotag::Comment comment = geotag::ReadComment(bytes, &Geo);
  switch (comment.found) {
  case geotag::Comment::Found::TooLong:
    setWindowTitle("OSD Data");
    m_dialogs.MsgBox("ERROR", comment.message, MsgIcon::Error);
    break;
  case geotag::Comment::Found::None:
    setWindowTitle("ERROR");
    // On yes, a successful write loads the file again from within this call; that is possible
    // because the decode has ended and m_loading is clear. If the tagging dialog is cancelled, the
    // picture stays on show without a reference. On no, it is removed.
    if (m_dialogs.MsgBox("Add GPS data to file ?",
                         "No GPS position data found in picture.\n\rDo you want to add the data now ?",
                         MsgIcon::Question, MsgButtons::YesNo) == MsgResult::Yes)
      WriteGeoReference();
    else
      Image1->clearPicture();
    break;
  case geotag::Comment::Found::Unreadable:
    setWindowTitle(comment.text);
    m_dialogs.MsgBox("ERROR", comment.message, MsgIcon::Error);
    break;
  case geotag::Comment::Found::GeoReference:
    setWindowTitle(comment.text);
    // Corners 2 and 3 lie diagonally opposite: corner 2 supplies the top latitude and left
    // longitude, corner 3 the bottom latitude and right longitude.
    geoTag()->SetEdges(Geo.CornerLat(2), Geo.CornerLat(3), Geo.CornerLon(2), Geo.CornerLon(3));
    // The new reference needs a scale for the present size before any marker can be placed; no
    // resize event has to follow a load.
    FormResize();
    // Moves the markers at once instead of leaving them at the old map's positions until the next
    // tick.
    PlaceMarkers();
    break;
  }
  return true;
}

void TFNav::WriteGeoReference()
{
  if (m_loading)
    return;
  // The picture is checked as well as the name, because declining to tag a map clears the picture
  // but leaves m_mapFile set.
  if (!Image1->hasPicture() || m_mapFile.isEmpty()) {
    m_dialogs.MsgBox("Information",
                     "No map loaded: please select 'Load Picture' in File menu first, "
                     "then add the GPS data to it.",
                     MsgIcon::Information);
    return;
  }
  TFGeoTag* d = geoTag();
  // The edits hold the edges of the last georeferenced map, or the dialog's start values.
  // Cancelling leaves the file as it is.
  if (d->exec() != QDialog::Accepted)
    return;
  // The comment goes into the file's own bytes; the picture is not encoded
  // again, so tagging costs no quality. The file is replaced only once the
  // new one is completely written.
  const QString file = m_mapFile;
  QString message;
  if (!geotag::Write(file, d->EdgeTop(), d->EdgeBottom(), d->EdgeLeft(), d->EdgeRight(), &message)) {
    m_dialogs.MsgBox("ERROR", message, MsgIcon::Error);
    return;
  }
  // Loading the file again takes title, scale and markers from what was really stored, not from
  // the values typed in.
  LoadMap(file);
}

// Must run after each change of the map's size or of Geo; pixel conversions otherwise use the
// scale of the former size.
void TFNav::FormResize()
{
  Geo.ComputeMapScale(Image1->width(), Image1->height());
}

void TFNav::Image1MouseMove(int x, int y)
{
  double lat = 0, lon = 0;
  // Where the pixel cannot be converted, the title is emptied so that no stale position remains in
  // it.
  if (!Geo.PixelToCoord(x, y, Image1->height(), &lat, &lon)) {
    setWindowTitle(QString());
    return;
  }
  setWindowTitle(
      QString::asprintf("Imagesize (%dx%d) Position %f : %f", Image1->width(), Image1->height(), lat, lon));
}

void TFNav::Image1MouseDown(int x, int y)
{
  double lat = 0, lon = 0, px = 0, py = 0;
  // The pixel is converted to a coordinate and back, so the flag marks the stored coordinate by
  // the same calculation that places the other markers. If either step fails, GO is locked and the
  // earlier point remains stored.
  if (!Geo.PixelToCoord(x, y, Image1->height(), &lat, &lon) || !Geo.CoordToPixel(lat, lon, &px, &py)) {
    setWindowTitle("#");
    BGO->setEnabled(false);
    return;
  }
  SelectedLat = lat;
  SelectedLon = lon;
  Image3->move(GeoReference::FlagLeft(px, ImgPos->width()), GeoReference::FlagTop(py, ImgPos->height()));
  Image3->show();
  Image3->raise();
  // Keeps the aircraft visible above a flag set on the same spot.
  ImgPos->raise();
  BGO->setEnabled(true);
}

// Centres a marker on a coordinate. If the conversion fails, the marker stays where it was.
void TFNav::placeMarker(MapMarker* m, double lat, double lon)
{
  double x = 0, y = 0;
  if (!Geo.CoordToPixel(lat, lon, &x, &y))
    return;
  const QPoint at(GeoReference::MarkerPos(x, m->width()), GeoReference::MarkerPos(y, m->height()));
  // This runs for two markers at each tick, so an unchanged position causes no move.
  if (m->pos() != at)
    m->move(at);
}

void TFNav::PlaceMarkers()
{
  placeMarker(ITarget, m_osd.targetLat(), m_osd.targetLon());
  placeMarker(ImgPos, m_osd.currentLat(), m_osd.currentLon());
}

// ---- Waypoints ----

WaypointRecord::Properties TFNav::properties() const
{
  // An edit the user has emptied counts as its minimum.
  const auto value = [](const QSpinBox* e) {
    // While an edit is still being typed in, value() returns the last valid number. An emptied
    // radius would be sent as 3, for example, where the user sees nothing; this yields 0.
    return e->cleanText().trimmed().isEmpty() ? e->minimum() : e->value();
  };
  WaypointRecord::Properties p;
  p.altitude = value(EHoehe);
  p.heading = value(EHeading);
  p.radius = value(ERadius);
  p.holdTime = value(EHaltTime);
  p.event = value(EEvent);
  return p;
}

// Sends whatever m_waypoint holds, so each caller fills the record first. The letter selects the
// command.
void TFNav::sendWaypoint(char letter)
{
  // The poll timer rests around the frame, so that it is not crowded out.
  const bool wasRunning = m_pollPause.pause ? m_pollPause.pause() : false;
  // The gaps of 100 ms before and after set the frame apart from other traffic on the link.
  m_link.waiter().Delay(100);
  m_link.SendFrame(letter, BoardAddr::Routra, m_waypoint.toByteArray());
  m_link.waiter().Delay(100);
  // Resumes just what was running before; a poll timer that was already stopped stays stopped.
  if (wasRunning && m_pollPause.resume)
    m_pollPause.resume();
}

void TFNav::BGOClick()
{
  // The button is enabled only after a converted click, so the selected point is a real map
  // position here.
  m_waypoint.SetPoint(SelectedLat, SelectedLon, properties());
  sendWaypoint('s');
}

void TFNav::BAddWaypointClick()
{
  // Builds the same record as GO from the point and the edits; the letter 'w' instead of 's' makes
  // the difference.
  m_waypoint.SetPoint(SelectedLat, SelectedLon, properties());
  sendWaypoint('w');
  setWindowTitle(QString::number(WaypointRecord::kSize));
}

void TFNav::BClearWaypointsClick()
{
  m_waypoint.SetClear();
  // Clearing uses the same letter as adding a waypoint, so it is the record prepared by SetClear
  // that tells the two apart.
  sendWaypoint('w');
}
