#include "app/HeadlessGps.h"

#include "app/HeadlessStart.h"
#include "gps/GpsPassThrough.h"
#include "gps/GpsReceiverView.h"
#include "gps/UbxPacketReader.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>

namespace {
// A receiver that sends solutions sends its satellites within a second or
// two of them, if at all.
constexpr qint64 kSatelliteWaitMs = 2500;
constexpr qint64 kLimitMs = 10000;
// The solution and the channels as one JSON object.
QJsonObject SolutionJson(const GpsReceiverView& view, const QString& reason)
{
  const GpsReceiverView::Position& pos = view.position();
  QJsonArray channels;
  if (view.satelliteMessages() > 0)
    for (int i = 0; i < GpsReceiverView::kChannels; ++i) {
      const auto& c = view.channels()[i];
      if (c.present)
        channels.append(QJsonObject{{"channel", i}, {"svid", c.svid}, {"cno", c.cno}, {"used", c.used}});
    }
  bool ok = false;
  const int used = view.satellites().toInt(&ok);
  return QJsonObject{{"fix", view.fixMode().isEmpty() ? QJsonValue() : QJsonValue(view.fixMode())},
                     {"satellites", ok ? QJsonValue(used) : QJsonValue()},
                     {"utc", view.ClockText()},
                     {"latitude", pos.valid ? QJsonValue(pos.latitude) : QJsonValue()},
                     {"longitude", pos.valid ? QJsonValue(pos.longitude) : QJsonValue()},
                     {"height", pos.valid ? QJsonValue(pos.height) : QJsonValue()},
                     {"no_fix", reason.isEmpty() ? QJsonValue() : QJsonValue(reason)},
                     {"channels", view.satelliteMessages() > 0 ? QJsonValue(channels) : QJsonValue()}};
}

// The solution as lines of text, the channels as a table.
QString SolutionText(const GpsReceiverView& view, const QString& reason)
{
  const GpsReceiverView::Position& pos = view.position();
  QStringList text;
  text << QString("Fix mode:   %1").arg(view.fixMode().isEmpty() ? QString("-") : view.fixMode())
       << QString("Satellites: %1").arg(view.satellites()) << QString("UTC time:   %1").arg(view.ClockText());
  if (pos.valid)
    text << QString("Latitude:   %1").arg(pos.latitude, 0, 'f', 7)
         << QString("Longitude:  %1").arg(pos.longitude, 0, 'f', 7)
         << QString("Height:     %1 m").arg(pos.height, 0, 'f', 1);
  if (!reason.isEmpty())
    text << QString("No fix:     %1").arg(reason);
  if (view.satelliteMessages() > 0) {
    text << "Channel  ID  dBHz  used";
    for (int i = 0; i < GpsReceiverView::kChannels; ++i) {
      const auto& c = view.channels()[i];
      if (c.present)
        text
            << QString("%1  %2  %3  %4").arg(i, 7).arg(c.svid, 3).arg(c.cno, 4).arg(c.used ? "yes" : "no", 4);
    }
  }
  return text.join('\n');
}

} // namespace

int RunHeadlessGps(int argc, char* argv[], const CommandLine& cl)
{
  HeadlessStart start(argc, argv, cl);
  if (const auto rc = start.usePort("--gps"))
    return *rc;
  CliOutput& out = start.out;
  Waiter& waiter = start.waiter;
  ComLink& link = start.link;
  // The 10 s count from here: the switch to the receiver is part of them.
  QElapsedTimer clock;
  clock.start();
  if (!link.port().open())
    return out.fail(start.openFailure());

  // The same reader and view as the GPS window.
  UbxPacketReader reader;
  GpsReceiverView view;
  QObject::connect(&reader, &UbxPacketReader::packetReceived,
                   [&](const QByteArray& p) { view.ComDataPacket2Packet(p, clock.elapsed()); });
  QObject::connect(&reader, &UbxPacketReader::badPacket, [&] { view.BadPacket(clock.elapsed()); });
  view.Opened(0);
  const int id = link.port().attachReader([&](const QByteArray& b) { reader.feed(b); });

  out.detail("Switching the navigation board to its GPS receiver.");
  gpslink::SwitchToReceiver(link);
  // The first solution and the satellites that come with it; a receiver
  // that sends no satellites is not waited for to the end.
  qint64 firstSolution = -1;
  waiter.WaitUntil(
      [&] {
        if (view.solutions() > 0 && firstSolution < 0)
          firstSolution = clock.elapsed();
        if (view.solutions() > 0 && view.satelliteMessages() > 0)
          return true;
        return firstSolution >= 0 && clock.elapsed() - firstSolution >= kSatelliteWaitMs;
      },
      std::max<qint64>(0, kLimitMs - clock.elapsed()));
  const QString reason = view.NoFixReason(clock.elapsed());
  gpslink::SendClosingSequence(link);
  link.port().detachReader(id);
  link.port().close();

  if (view.solutions() == 0)
    return out.fail(reason);
  if (cl.json)
    out.json(SolutionJson(view, reason));
  else
    out.result(SolutionText(view, reason));
  return exitcode::kOk;
}
