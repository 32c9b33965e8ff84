/*
 * Hands the navigation board's line over to another board or takes it back. The three builders
 * only fill in a LinkSwitch with waits and target; SwitchLink carries it out in a fixed order: raw
 * take-back, settle time, callback, then two 'u' frames if there is a target.
 */
#include "link/LinkSwitch.h"

#include "core/BoardAddr.h"
#include "core/Waiter.h"
#include "link/ComLink.h"

LinkSwitch LinkSwitch::DebugWindow(std::optional<PassThrough> target)
{
  LinkSwitch s;
  s.takeBack = TakeBack::Twice;
  s.target = target;
  // Without a target both waits stay 0, leaving the 250 + 100 ms of the take-back itself.
  if (target) {
    s.settleMs = *target == PassThrough::FlightController ? kDebugFlightControllerSettleMs : kDebugSettleMs;
    s.routeGapMs = kDebugRouteGapMs;
  }
  return s;
}

LinkSwitch LinkSwitch::FirmwareUpdate(PassThrough target)
{
  LinkSwitch s;
  s.takeBack = TakeBack::OnceWithReturn;
  s.settleMs = target == PassThrough::NavigationBoard ? kUpdateNavigationSettleMs : kUpdateSettleMs;
  s.target = target;
  s.routeGapMs = kUpdateRouteGapMs;
  s.afterRouteMs = kUpdateRouteGapMs;
  return s;
}

LinkSwitch LinkSwitch::TakeBackAfterUpdate()
{
  LinkSwitch s;
  s.takeBack = TakeBack::OnceWithReturn;
  s.settleMs = kUpdateSettleMs;
  return s;
}

bool SwitchLink(ComLink& link, const LinkSwitch& how, const std::function<void()>& settled)
{
  Waiter& w = link.waiter();
  const auto raw = [&link](const QByteArray& bytes) {
    return link.writeRaw(bytes, ComLink::RxOnlyRule::Ignore);
  };
  bool ok = true;
  if (how.takeBack == LinkSwitch::TakeBack::Twice) {
    ok = raw(LinkSwitchSequence);
    w.Delay(LinkSwitch::kRepeatGapMs);
    // raw stands before ok so that the second write is made even when the first failed; ok still
    // ends up false.
    ok = raw(LinkSwitchSequence) && ok;
    w.Delay(LinkSwitch::kAfterRepeatMs);
  } else {
    ok = raw(LinkSwitchSequence + '\x0D');
  }
  if (how.settleMs > 0)
    w.Delay(how.settleMs);
  if (settled)
    settled();
  if (!how.target)
    return ok;
  const QByteArray payload(1, char(*how.target));
  link.SendFrame('u', BoardAddr::Routra, payload);
  if (how.routeGapMs > 0)
    w.Delay(how.routeGapMs);
  link.SendFrame('u', BoardAddr::Routra, payload);
  if (how.afterRouteMs > 0)
    w.Delay(how.afterRouteMs);
  return ok;
}
