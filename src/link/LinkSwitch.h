#pragma once
#include <QByteArray>

// Five raw bytes, not a frame: the navigation board takes the link back from
// the board (or GPS receiver) it was passing it through to. The debug
// window's switch buttons send them as they are; the firmware update adds a
// carriage return and sends all six in one write.
inline const QByteArray LinkSwitchSequence("\x1B\x1B\x55\xAA\x00", 5);
