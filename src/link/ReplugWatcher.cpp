#include "link/ReplugWatcher.h"

#include "link/ComLink.h"
#include "link/FrameCodec.h"

ReplugWatcher::ReplugWatcher(ComLink& link, PortSource source, QObject* parent)
    : QObject(parent), m_link(link), m_source(std::move(source))
{
  m_timer.setInterval(kPollMs);
  connect(&m_timer, &QTimer::timeout, this, &ReplugWatcher::check);
  connect(&link.port(), &ComPort::opened, this, &ReplugWatcher::onOpened);
  connect(&link.port(), &ComPort::portLost, this, &ReplugWatcher::onLost);
  connect(&link.packetReader(), &TComDataPacket::packetReceived, this, &ReplugWatcher::onPacket);
}

QString ReplugWatcher::BoardName(BoardAddr address)
{
  if (address == BoardAddr::Pilotra)
    return QStringLiteral("Pilotra");
  if (address == BoardAddr::Routra)
    return QStringLiteral("Routra");
  if (address == BoardAddr::Polaro)
    return QStringLiteral("Polaro");
  return QString("board %1").arg(address.value());
}

void ReplugWatcher::onOpened()
{
  stop();
  // Asked at every opening: another adapter may sit under the same name now.
  // A listing from a moment ago will do: the port was just chosen from it.
  m_identity =
      PortIdentity::of(m_link.port().portName(),
                       IsSystemPortSource(m_source) ? RecentSystemPortEntries(kRecentListMs) : listed());
  // A port the user opened may lead to any board; one this watch opened
  // again should lead to the board it led to before.
  m_awaitBoard = m_reopening && m_board != BoardAddr::None;
  if (!m_reopening)
    m_board = BoardAddr::None;
}

void ReplugWatcher::onPacket(const QByteArray& packet)
{
  if (packet.size() < 4 || !FrameCheck(packet))
    return;
  // A frame from address 0 names no board; above 26 it is no address.
  const BoardAddr now = frame::AddressOf(packet[0]);
  if (now == BoardAddr::Attached || now.value() > BoardAddr::kHighest)
    return;
  if (m_awaitBoard) {
    m_awaitBoard = false;
    if (now != m_board) {
      m_link.ReportLinkState(QString("\n\rAnother board answers on %1: %2 before the connection was lost, %3 "
                                     "now. Check that this is the aircraft you mean.\n\r")
                                 .arg(m_link.port().portName(), BoardName(m_board), BoardName(now)),
                             term::kLightRed);
      Q_EMIT otherBoard(m_board, now);
    }
  }
  m_board = now;
}

void ReplugWatcher::onLost()
{
  if (m_identity.path.isEmpty())
    return;
  m_awaitBoard = false;
  m_lostName = m_link.port().portName();
  if (m_identity.follow == PortIdentity::Follow::Never) {
    m_watching = false;
    m_link.ReportLinkState(
        QString("%1 is not opened again by itself: it has no serial number, and the system gives its name to "
                "the next device that comes, which may belong to another program. When the adapter is back, "
                "choose its port and click the LED.\n\r")
            .arg(m_lostName),
        term::kLightRed);
    Q_EMIT notFollowed(m_lostName);
    return;
  }
  m_watching = true;
  // Only a look here: the loss is reported from inside the port's own
  // handlers, where opening it again is no place to be.
  bool changed = false;
  m_seenMissing = locate(&changed).isEmpty();
  m_timer.start();
  if (!m_enabled)
    return;
  QString how;
  switch (m_identity.follow) {
  case PortIdentity::Follow::BySerial:
    how = QString("It is opened again when %1 is back, under any name.").arg(m_identity.label());
    break;
  case PortIdentity::Follow::ByLink:
    how = QString("It is opened again when %1 leads to a device again.").arg(m_identity.path);
    break;
  case PortIdentity::Follow::ByUsbPort:
    how = QString("It is opened again when an adapter of its kind is back on the same USB port (%1); it has "
                  "no serial number, so one on another port is not taken.")
              .arg(UsbPortLabel(m_identity.usbPort));
    break;
  case PortIdentity::Follow::Never:
    break;
  }
  m_link.ReportLinkState(how + "\n\r", term::kGreen);
}

void ReplugWatcher::stop()
{
  m_watching = false;
  m_timer.stop();
}

QString ReplugWatcher::locate(bool* changed) const
{
  *changed = false;
  switch (m_identity.follow) {
  case PortIdentity::Follow::BySerial:
    for (const PortEntry& e : listed()) {
      if (!m_identity.matches(e))
        continue;
      const QString device = PortIdentity::deviceOf(e.name);
      *changed = e.name != m_identity.path && device != m_identity.device;
      // Opened by a stable link (/dev/serial/by-id/…) that leads to it
      // again: keep the link.
      if (m_identity.path != e.name && !device.isEmpty() && PortIdentity::deviceOf(m_identity.path) == device)
        return m_identity.path;
      return e.name;
    }
    return {};
  case PortIdentity::Follow::ByUsbPort:
    for (const PortEntry& e : listed()) {
      if (!m_identity.onSameUsbPort(e))
        continue;
      const QString device = PortIdentity::deviceOf(e.name);
      *changed = e.name != m_identity.path || device != m_identity.device;
      return e.name;
    }
    return {};
  case PortIdentity::Follow::ByLink: {
#ifdef Q_OS_WIN
    for (const PortEntry& e : listed())
      if (e.name == m_identity.path)
        return e.name;
    return {};
#else
    const QString device = PortIdentity::deviceOf(m_identity.path);
    if (device.isEmpty())
      return {};
    *changed = device != m_identity.device;
    return m_identity.path;
#endif
  }
  case PortIdentity::Follow::Never:
    break;
  }
  return {};
}

void ReplugWatcher::check()
{
  if (!m_watching)
    return;
  ComPort& port = m_link.port();
  // Someone opened a port, or chose another one to open: not ours to follow.
  if (port.isOpen() || port.portName() != m_lostName) {
    stop();
    return;
  }
  bool changed = false;
  const QString name = locate(&changed);
  if (name.isEmpty()) {
    m_seenMissing = true;
    return;
  }
  if (!m_seenMissing && !changed)
    return;
  const QString adapter = m_identity.label();
  const QString device = PortIdentity::deviceOf(name);
  const QString shown = device.isEmpty() ? name : device;
  if (!m_enabled || (m_busy && m_busy())) {
    Q_EMIT held(adapter, shown);
    return;
  }
  const PortIdentity was = m_identity;
  port.setPortName(name);
  m_lostName = name;
  // udev may not have given the user access to a new node yet: the next
  // look tries again.
  m_reopening = true;
  const bool opened = port.open();
  m_reopening = false;
  if (!opened)
    return;
  QString line = shown == adapter ? QString("\n\rReconnected: %1 is back.").arg(adapter)
                                  : QString("\n\rReconnected: %1 is back as %2.").arg(adapter, shown);
  if (was.follow == PortIdentity::Follow::ByUsbPort)
    line += QString(" It has no serial number: it was taken because it is on the same USB port (%1).")
                .arg(UsbPortLabel(was.usbPort));
  m_link.ReportLinkState(line + "\n\r", term::kGreen);
  Q_EMIT reopened(adapter, shown);
}
