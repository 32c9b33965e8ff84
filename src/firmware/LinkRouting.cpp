#include "firmware/LinkRouting.h"

#include "core/BoardAddr.h"
#include "firmware/BootHost.h"
#include "link/LinkSwitch.h"

void RouteLinkToFlightController(ComLink& link)
{
  SwitchLink(link, LinkSwitch::FirmwareUpdate(PassThrough::FlightController));
}

void TakeLinkBack(ComLink& link)
{
  SwitchLink(link, LinkSwitch::TakeBackAfterUpdate());
}

void RouteLink(const QString& fileName, ComLink& link, BootHost& host)
{
  // The board behind the line changes: what answered last is no longer there.
  const auto forgetBoard = [&host] { host.SetBoardAddress(BoardAddr::None); };
  if (fileName.contains("Pilotra")) {
    RouteLinkToFlightController(link);
    forgetBoard();
  } else if (fileName.contains("Routra")) {
    // The navigation board restarts for its update: forgotten before it is
    // told to keep the line.
    SwitchLink(link, LinkSwitch::FirmwareUpdate(PassThrough::NavigationBoard), forgetBoard);
  } else if (fileName.contains("Polaro")) {
    SwitchLink(link, LinkSwitch::FirmwareUpdate(PassThrough::Compass));
    forgetBoard();
  }
}
