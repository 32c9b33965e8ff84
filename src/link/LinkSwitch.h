#pragma once
#include <QByteArray>
#include <cstdint>
#include <functional>
#include <optional>

class ComLink;

// Five raw bytes, not a frame: the navigation board takes the link back from
// the board (or GPS receiver) it was passing it through to. The debug
// window's switch buttons send them as they are, twice; the firmware update
// adds a carriage return and sends all six in one write.
inline const QByteArray LinkSwitchSequence("\x1B\x1B\x55\xAA\x00", 5);

// The payload byte of the navigation board's 'u' request: where it passes
// the line through to.
enum class PassThrough : uint8_t {
  FlightController = 0x00,
  Compass = 0x01,
  GpsReceiver = 0x02,
  // Sent for the navigation board's own firmware: the line stays with it.
  NavigationBoard = 0xFF,
};

// How the line is switched: the navigation board takes it back, is given
// time to settle, and is then told twice, with the 'u' request to address 2,
// where to pass it through to. Every wait lets events run. The boards'
// firmware fixes what the bytes do; the waits are the ones each caller has
// always used, and the boards and the simulator are known to follow them.
struct LinkSwitch
{
  enum class TakeBack {
    // The sequence, kRepeatGapMs, the sequence again, kAfterRepeatMs: the
    // debug window's buttons and the GPS window's closing bytes.
    Twice,
    // The sequence and a carriage return in one write: the firmware update
    // and the parameter runs of the command line.
    OnceWithReturn,
  };

  static constexpr int kRepeatGapMs = 250;
  static constexpr int kAfterRepeatMs = 100;
  // The debug window: before the first 'u' (150 ms for the flight
  // controller), and between the two.
  static constexpr int kDebugSettleMs = 100;
  static constexpr int kDebugFlightControllerSettleMs = 150;
  static constexpr int kDebugRouteGapMs = 100;
  // The firmware update: before the first 'u' (2 s when the navigation
  // board itself is to be updated: it restarts), and after each.
  static constexpr int kUpdateSettleMs = 250;
  static constexpr int kUpdateNavigationSettleMs = 2000;
  static constexpr int kUpdateRouteGapMs = 150;

  TakeBack takeBack = TakeBack::Twice;
  int settleMs = 0;                  // after the take-back
  std::optional<PassThrough> target; // none: no 'u', the line stays at the navigation board
  int routeGapMs = 0;                // after the first 'u'
  int afterRouteMs = 0;              // after the second 'u'

  // "-> Routra" (no target), "-> Pilotra", "-> Polaro", "-> VIVOD".
  static LinkSwitch DebugWindow(std::optional<PassThrough> target);
  // The firmware update's routing by file name.
  static LinkSwitch FirmwareUpdate(PassThrough target);
  // Only the take-back of the firmware update, and its settle time.
  static LinkSwitch TakeBackAfterUpdate();
};

// Writes the switch: the take-back raw (it is meant for the navigation
// board, so "RX only" does not hold it back), then the 'u' requests through
// the frame sender. settled runs after the settle time, before the first
// 'u'. With the port closed nothing is written, and the waits are still
// made. True when every raw write went out.
bool SwitchLink(ComLink& link, const LinkSwitch& how, const std::function<void()>& settled = {});
