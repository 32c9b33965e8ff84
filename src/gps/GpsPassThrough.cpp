/*
 * Passes the board link through to the GPS receiver and back. Opening switches the line first and
 * then enables the satellite message; closing disables it first, while the receiver can still be
 * reached, and then takes the line back.
 */
#include "gps/GpsPassThrough.h"

#include "core/Waiter.h"
#include "link/ComLink.h"
#include "link/LinkSwitch.h"

namespace gpslink {

namespace {
constexpr int kSvInfoOffMs = 250;
} // namespace

const QByteArray& SvInfoOnMessage()
{
  // The length is given because the message holds zero bytes, where a plain C string would end.
  static const QByteArray s("\xB5\x62\x06\x01\x08\x00\x01\x30\x00\x01\x00\x00\x3F\x6E\xEE\xEC", 16);
  return s;
}

const QByteArray& SvInfoOffMessage()
{
  static const QByteArray s("\xB5\x62\x06\x01\x06\x00\x01\x30\x00\x00\x00\x00\x3E\x6B", 14);
  return s;
}

bool WriteRaw(ComLink& link, const QByteArray& bytes)
{
  return link.writeRaw(bytes, ComLink::RxOnlyRule::Ignore);
}

bool SwitchToReceiver(ComLink& link)
{
  if (!link.port().isOpen() || link.writeDisabled())
    return false;
  SwitchLink(link, LinkSwitch::DebugWindow(PassThrough::GpsReceiver));
  return WriteRaw(link, SvInfoOnMessage());
}

bool SendClosingSequence(ComLink& link)
{
  if (!link.port().isOpen() || link.writeDisabled())
    return false;
  WriteRaw(link, SvInfoOffMessage());
  // The receiver takes the message before the line is taken back.
  link.waiter().Delay(kSvInfoOffMs);
  SwitchLink(link, LinkSwitch::DebugWindow(std::nullopt));
  return true;
}

} // namespace gpslink
