#include "app/HeadlessGps.h"

#include "app/Simulate.h"
#include "core/Dialogs.h"
#include "core/Waiter.h"
#include "gps/GpsPassThrough.h"
#include "gps/GpsReceiverView.h"
#include "gps/UbxPacketReader.h"
#include "link/ComLink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

namespace {

void print(const QString& text)
{
  const QByteArray b = text.toUtf8();
  std::fwrite(b.constData(), 1, size_t(b.size()), stdout);
}

} // namespace

int RunHeadlessGps(int argc, char* argv[], const CommandLine& cl)
{
  QCoreApplication app(argc, argv);
  SetProgramIdentity();
  QString portName;
  if (!ChoosePort(cl, &app, &portName))
    return 1;

  Waiter waiter;
  StderrDialogs dialogs;
  ComLink link(waiter, dialogs);
  if (!UseHeadlessPort(link, portName, "--gps"))
    return 2;
  if (!link.port().open()) {
    std::fprintf(stderr, "vl-tool: cannot open %s: %s\n", qPrintable(link.port().portName()),
                 qPrintable(link.port().errorText()));
    return 1;
  }

  // The same reader and view as the GPS window.
  UbxPacketReader reader;
  GpsReceiverView view;
  QElapsedTimer clock;
  clock.start();
  QObject::connect(&reader, &UbxPacketReader::packetReceived,
                   [&](const QByteArray& p) { view.ComDataPacket2Packet(p, clock.elapsed()); });
  QObject::connect(&reader, &UbxPacketReader::badPacket, [&] { view.BadPacket(clock.elapsed()); });
  view.Opened(0);
  const int id = link.port().attachReader([&](const QByteArray& b) { reader.feed(b); });

  gpslink::SwitchToReceiver(link);
  // The first solution, and the satellites that come with it.
  waiter.WaitUntil([&] { return view.solutions() > 0 && view.satelliteMessages() > 0; }, 10000);
  if (view.solutions() > 0 && view.satelliteMessages() == 0)
    waiter.WaitUntil([&] { return view.satelliteMessages() > 0; }, 1500);
  const QString reason = view.NoFixReason(clock.elapsed());
  gpslink::SendClosingSequence(link);
  link.port().detachReader(id);
  link.port().close();

  if (view.solutions() == 0) {
    std::fprintf(stderr, "vl-tool: %s\n", qPrintable(reason));
    return 1;
  }
  print(QString("Fix mode:   %1\nSatellites: %2\nUTC time:   %3\n")
            .arg(view.FixMode.isEmpty() ? QString("-") : view.FixMode, view.Satellites, view.ClockText()));
  if (!reason.isEmpty())
    print(QString("No fix:     %1\n").arg(reason));
  if (view.satelliteMessages() > 0) {
    print("Channel  ID  dBHz  used\n");
    for (int i = 0; i < GpsReceiverView::kChannels; ++i) {
      const auto& c = view.channels()[i];
      if (c.present)
        print(
            QString("%1  %2  %3  %4\n").arg(i, 7).arg(c.svid, 3).arg(c.cno, 4).arg(c.used ? "yes" : "no", 4));
    }
  }
  std::fflush(stdout);
  return 0;
}
