/*
 * The GPS data dialog: bytes from the port go to the packet reader, whole packets to the view
 * model, and what the model reports as changed to the widgets. The port reader is attached when
 * the dialog is shown and detached when it closes. Showing does not switch the line to the
 * receiver, but closing sends the sequence that takes it back, so each way of closing should pass
 * through closeEvent. A timer keeps the line explaining a missing fix up to date even when no
 * packets arrive.
 */
#include "gps/TFGPS.h"

#include "gps/GpsPassThrough.h"
#include "gps/GpsWidgets.h"
#include "link/ComLink.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLCDNumber>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {
const QColor kGrey(128, 128, 128);

QColor rgb(uint32_t c)
{
  // Splits 0xRRGGBB as the view model stores it: 0xFFFF00 becomes (255, 255, 0).
  return QColor(int(c >> 16 & 0xFF), int(c >> 8 & 0xFF), int(c & 0xFF));
}
} // namespace

const QByteArray& TFGPS::SvInfoOffMessage()
{
  return gpslink::SvInfoOffMessage();
}

TFGPS::TFGPS(ComLink& link, QWidget* parent) : QDialog(parent), m_link(link)
{
  setWindowTitle("GPS-Data");
  m_elapsed.start();
  connect(&ComDataPacket2, &UbxPacketReader::packetReceived, this, &TFGPS::ComDataPacket2Packet);
  connect(&ComDataPacket2, &UbxPacketReader::badPacket, this, [this] {
    // A damaged packet changes no values, but it can change the reason shown.
    m_view.BadPacket(now());
    showReason();
  });

  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  pal.setColor(QPalette::WindowText, QColor(192, 192, 192));
  setPalette(pal);
  setAutoFillBackground(true);

  // Left: lamps, bars with their scale, the two number rows; right: the sky.
  auto* top = new QHBoxLayout;
  top->addLayout(buildChannels());
  top->addSpacing(8);
  Sky = new gpsui::SkyPlot(this);
  Sky->setObjectName("Sky");
  top->addWidget(Sky, 1);

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(buildSatInfo());
  bottom->addSpacing(8);
  // The table has to be built first: its fixed height becomes the clock's.
  bottom->addWidget(buildClock(SatInfo->height()));
  bottom->addStretch(1);
  VrDemoButton1 = new QPushButton("Konec", this);
  VrDemoButton1->setObjectName("VrDemoButton1");
  // Otherwise Enter could press this button and close the window.
  VrDemoButton1->setAutoDefault(false);
  connect(VrDemoButton1, &QPushButton::clicked, this, &TFGPS::VrDemoButton1Click);
  bottom->addWidget(VrDemoButton1, 0, Qt::AlignBottom);

  LReason = new QLabel(this);
  LReason->setObjectName("LReason");
  LReason->setWordWrap(true);
  QPalette reasonPal = LReason->palette();
  reasonPal.setColor(QPalette::WindowText, QColor(255, 255, 0));
  LReason->setPalette(reasonPal);

  auto* col = new QVBoxLayout(this);
  col->addLayout(top, 1);
  col->addLayout(bottom);
  col->addWidget(LReason);

  for (int i = 0; i < GpsReceiverView::kChannels; ++i) {
    CNoNumbers->setNumber(i, {}, rgb(GpsReceiverView::kSilver));
    IdNumbers->setNumber(i, {}, kGrey);
  }

  // The reason depends on elapsed time too, so silence must be noticed without a packet. With a
  // 500 ms tick the text follows the model's 3000 ms quiet limit within about half a second.
  m_reasonTimer = new QTimer(this);
  m_reasonTimer->setInterval(500);
  connect(m_reasonTimer, &QTimer::timeout, this, &TFGPS::showReason);
  showReason();
}

QGridLayout* TFGPS::buildChannels()
{
  auto* channels = new QGridLayout;
  channels->setSpacing(0);
  channels->setHorizontalSpacing(4);
  SV_Leds = new gpsui::LampRow(this);
  SV_Leds->setObjectName("SV_Leds");
  SVInfo = new gpsui::SignalBars(this);
  SVInfo->setObjectName("SVInfo");
  SVInfo->setToolTip("Signal of each receiver channel (C/N0, dBHz)");
  VrScale1 = new gpsui::Scale(this);
  VrScale1->setObjectName("VrScale1");
  CNoNumbers = new gpsui::NumberRow(this);
  CNoNumbers->setObjectName("CNoNumbers");
  CNoNumbers->setToolTip(
      "Signal in dBHz: lime used for navigation, green 35 and above, yellow 25 to 34, silver below");
  IdNumbers = new gpsui::NumberRow(this);
  IdNumbers->setObjectName("IdNumbers");
  IdNumbers->setToolTip("Satellite number");
  Label1 = new QLabel("dB", this);
  Label1->setObjectName("Label1");
  Label2 = new QLabel("ID", this);
  Label2->setObjectName("Label2");
  channels->addWidget(SV_Leds, 0, 0);
  channels->addWidget(SVInfo, 1, 0);
  // The scale shares the bars' row, which keeps both equally high and the ticks on the grid lines.
  // That row alone takes the extra height.
  channels->addWidget(VrScale1, 1, 1);
  channels->addWidget(CNoNumbers, 2, 0);
  channels->addWidget(Label1, 2, 1);
  channels->addWidget(IdNumbers, 3, 0);
  channels->addWidget(Label2, 3, 1);
  channels->setRowStretch(1, 1);
  return channels;
}

QTableWidget* TFGPS::buildSatInfo()
{
  SatInfo = new QTableWidget(3, 2, this);
  SatInfo->setObjectName("SatInfo");
  SatInfo->setFocusPolicy(Qt::NoFocus);
  SatInfo->setEditTriggers(QAbstractItemView::NoEditTriggers);
  SatInfo->setSelectionMode(QAbstractItemView::NoSelection);
  SatInfo->horizontalHeader()->hide();
  SatInfo->verticalHeader()->hide();
  SatInfo->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  SatInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  SatInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  const QStringList captions{"Satellites", "Fix mode", "Data count"};
  for (int r = 0; r < 3; ++r) {
    SatInfo->setItem(r, 0, new QTableWidgetItem(captions[r]));
    // The value cells are created empty now because showSolution() uses them without a null check.
    SatInfo->setItem(r, 1, new QTableWidgetItem);
  }
  const int rowHeight = SatInfo->fontMetrics().height() + 6;
  SatInfo->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  SatInfo->verticalHeader()->setMinimumSectionSize(rowHeight);
  SatInfo->verticalHeader()->setDefaultSectionSize(rowHeight);
  // The height is exactly three rows plus the frame, and the scroll bars are off, so a taller row
  // would be cut. With a font height of 16, each row is 22 and the three take 66.
  const int tableHeight = 2 * SatInfo->frameWidth() + 3 * rowHeight;
  SatInfo->setFixedSize(220, tableHeight);
  return SatInfo;
}

QLCDNumber* TFGPS::buildClock(int height)
{
  // Eight digits hold "HH:MM:SS".
  GPSClock = new QLCDNumber(8, this);
  GPSClock->setObjectName("GPSClock");
  GPSClock->setToolTip("UTC time");
  GPSClock->setSegmentStyle(QLCDNumber::Flat);
  GPSClock->setFixedSize(160, height);
  QPalette clockPal = GPSClock->palette();
  clockPal.setColor(QPalette::WindowText, QColor(0, 255, 0));
  GPSClock->setPalette(clockPal);
  // A screen reader would hear the number the digits make ("0"): the time
  // goes into the description each time it is shown.
  GPSClock->setAccessibleName("UTC time");
  GPSClock->display("00:00:00");
  GPSClock->setAccessibleDescription("00:00:00");
  return GPSClock;
}

TFGPS::~TFGPS()
{
  // Covers deletion without a close: the reader's callback captures this object and must not
  // outlive it.
  if (m_readerId)
    m_link.port().detachReader(m_readerId);
}

void TFGPS::showEvent(QShowEvent* e)
{
  QDialog::showEvent(e);
  // Spontaneous show events come from the window system, for instance when a minimised window is
  // restored; they must not restart the quiet times or drop a half-read packet.
  if (!e->spontaneous())
    FormShow();
}

void TFGPS::FormShow()
{
  // The same dialog can be shown again after a close, so the closing flag, the quiet times and the
  // packet reader start afresh.
  m_closing = false;
  m_view.Opened(now());
  ComDataPacket2.reset();
  // An id of 0 means no reader is attached. A second one would feed every byte twice.
  if (!m_readerId)
    m_readerId = m_link.port().attachReader([this](const QByteArray& b) { ComDataPacket2.feed(b); });
  m_reasonTimer->start();
  showReason();
}

void TFGPS::VrDemoButton1Click()
{
  close();
}

void TFGPS::reject()
{
  // Escape closes like the close box, through the closing sequence.
  if (m_closing)
    QDialog::reject();
  else
    close();
}

void TFGPS::closeEvent(QCloseEvent* e)
{
  if (m_closing) {
    // A second close while the closing sequence waits: it is already under way.
    e->ignore();
    return;
  }
  // Set before FormClose(), whose waits may let another close request in; FormShow() clears it.
  m_closing = true;
  FormClose();
  e->accept();
  QDialog::reject(); // ends a modal run
}

void TFGPS::FormClose()
{
  m_reasonTimer->stop();
  if (!gpslink::SendClosingSequence(m_link))
    m_link.WriteTerminal(
        "\n\rGPS window closed with the port closed: the navigation board may still pass the line "
        "to the GPS receiver. Open the port and press \"-> Routra\" in the debug window.\n\r",
        term::kYellow);
  // The reader is detached after the closing sequence, whether or not that could be sent.
  if (m_readerId)
    m_link.port().detachReader(m_readerId);
  // Lets the next FormShow() attach again and keeps the destructor from detaching a second time.
  m_readerId = 0;
}

void TFGPS::ComDataPacket2Packet(const QByteArray& packet)
{
  // The result is a bit mask. A valid packet of another kind changes no values, yet it counts as
  // data received, so the reason is refreshed in any case.
  const int changed = m_view.ComDataPacket2Packet(packet, now());
  if (changed & GpsReceiverView::SolutionChanged)
    showSolution();
  if (changed & GpsReceiverView::SatellitesChanged)
    showSatellites();
  showReason();
}

void TFGPS::showSolution()
{
  // The rows follow the captions set in buildSatInfo().
  SatInfo->item(0, 1)->setText(m_view.satellites());
  SatInfo->item(1, 1)->setText(m_view.fixMode());
  SatInfo->item(2, 1)->setText(m_view.dataCount());
  // The model's clock is 0 while the receiver's time is not valid, which shows as 00:00:00; 3725
  // seconds show as 01:02:05.
  GPSClock->display(m_view.ClockText());
  GPSClock->setAccessibleDescription(m_view.ClockText());
}

void TFGPS::showSatellites()
{
  const auto& ch = m_view.channels();
  for (int i = 0; i < GpsReceiverView::kChannels; ++i) {
    const auto& c = ch[i];
    const QColor colour = rgb(c.colour);
    // A channel the message did not carry has strength 0 and is unused: its bar vanishes, its lamp
    // goes dark and its numbers are blank rather than "0".
    SVInfo->setValue(i, c.cno, colour);
    SV_Leds->setOn(i, c.used);
    CNoNumbers->setNumber(i, c.present ? QString::number(c.cno) : QString(), colour);
    IdNumbers->setNumber(i, c.present ? QString::number(c.svid) : QString(), kGrey);
  }
  // The sky list is separate from the 16 columns: it can hold more satellites, and it leaves out
  // those without a known place.
  QList<gpsui::SkyPlot::Satellite> sats;
  for (const auto& s : m_view.sky())
    sats.append({s.svid, s.elevation, s.azimuth, rgb(s.colour)});
  Sky->setSatellites(sats);
}

QString TFGPS::reasonText() const
{
  return LReason->text();
}

void TFGPS::showReason()
{
  const QString reason = m_view.NoFixReason(now());
  // With a 3D fix and satellite messages arriving, the reason is empty and this clears the line.
  LReason->setText(reason);
}
