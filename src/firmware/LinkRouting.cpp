#include "firmware/LinkRouting.h"

#include "core/Waiter.h"
#include "firmware/BootHost.h"
#include "link/ComLink.h"
#include "link/LinkSwitch.h"

namespace {
constexpr uint8_t kNavigationBoard = 2;

void SwitchLink(ComLink& link)
{
  // Raw bytes for the navigation board, not a bootloader command: "RX only"
  // does not hold them back.
  link.writeRaw(LinkSwitchSequence + '\x0D', ComLink::RxOnlyRule::Ignore);
}

void RouteTo(ComLink& link, uint8_t target)
{
  for (int i = 0; i < 2; ++i) {
    link.SendFrame('u', kNavigationBoard, &target, 1);
    link.waiter().Delay(150);
  }
}
} // namespace

void RouteLinkToFlightController(ComLink& link)
{
  SwitchLink(link);
  link.waiter().Delay(250);
  RouteTo(link, 0x00);
}

void TakeLinkBack(ComLink& link)
{
  SwitchLink(link);
  link.waiter().Delay(250);
}

void RouteLink(const QString& fileName, ComLink& link, BootHost& host)
{
  if (fileName.contains("Pilotra")) {
    RouteLinkToFlightController(link);
    host.SetBoardAddress(255);
  } else if (fileName.contains("Routra")) {
    SwitchLink(link);
    link.waiter().Delay(2000);
    host.SetBoardAddress(255);
    RouteTo(link, 0xFF);
  } else if (fileName.contains("Polaro")) {
    SwitchLink(link);
    link.waiter().Delay(250);
    RouteTo(link, 0x01);
    host.SetBoardAddress(255);
  }
}
