#pragma once
#include <QByteArray>

class ComLink;

// The raw bytes around the GPS pass-through of the navigation board. They are
// not frames: they go straight to the port, whatever "RX only" says, and
// nothing is written while the port is closed or writing is disabled.
namespace gpslink {

// UBX CFG-MSG with its checksum: NAV-SVINFO (01 30) on, and off again.
const QByteArray& SvInfoOnMessage();
const QByteArray& SvInfoOffMessage();
// False when the port is closed or writing is disabled (nothing written).
bool WriteRaw(ComLink& link, const QByteArray& bytes);

// The navigation board to the receiver, as the debug window's "-> VIVOD":
// the switch sequence twice (250 ms apart, 100 ms after), 100 ms, 'u' 2 to
// the navigation board twice 100 ms apart, then NAV-SVINFO on. False with
// the port closed.
bool SwitchToReceiver(ComLink& link);

// CFG-MSG NAV-SVINFO off, 250 ms, the switch sequence, 250 ms, the switch
// sequence again, 100 ms. False (nothing written, no waits) with the port
// closed.
bool SendClosingSequence(ComLink& link);

} // namespace gpslink
