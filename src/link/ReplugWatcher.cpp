#include "link/ReplugWatcher.h"

#include "link/ComLink.h"

ReplugWatcher::ReplugWatcher(ComLink& link, PortSource source, QObject* parent)
    : QObject(parent), m_link(link), m_source(std::move(source))
{
  m_timer.setInterval(kPollMs);
  connect(&m_timer, &QTimer::timeout, this, &ReplugWatcher::check);
  connect(&link.port(), &ComPort::opened, this, &ReplugWatcher::onOpened);
  connect(&link.port(), &ComPort::portLost, this, &ReplugWatcher::onLost);
}

void ReplugWatcher::onOpened()
{
  stop();
  // Asked at every opening: another adapter may sit under the same name now.
  m_identity = PortIdentity::of(m_link.port().portName(), m_source ? m_source() : QList<PortEntry>{});
}

void ReplugWatcher::onLost()
{
  if (m_identity.path.isEmpty())
    return;
  m_watching = true;
  m_lostName = m_link.port().portName();
  // Only a look here: the loss is reported from inside the port's own
  // handlers, where opening it again is no place to be.
  bool changed = false;
  m_seenMissing = locate(&changed).isEmpty();
  m_timer.start();
}

void ReplugWatcher::stop()
{
  m_watching = false;
  m_timer.stop();
}

QString ReplugWatcher::locate(bool* changed) const
{
  *changed = false;
  if (m_identity.byId()) {
    const QList<PortEntry> listed = m_source ? m_source() : QList<PortEntry>{};
    for (const PortEntry& e : listed) {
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
  }
#ifdef Q_OS_WIN
  // Without a serial number there is nothing to look at but the list.
  const QList<PortEntry> listed = m_source ? m_source() : QList<PortEntry>{};
  for (const PortEntry& e : listed)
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
  port.setPortName(name);
  m_lostName = name;
  // udev may not have given the user access to a new node yet: the next
  // look tries again.
  if (!port.open())
    return;
  const QString line = shown == adapter
                           ? QString("\n\rReconnected: %1 is back.\n\r").arg(adapter)
                           : QString("\n\rReconnected: %1 is back as %2.\n\r").arg(adapter, shown);
  m_link.WriteTerminal(line, term::kGreen);
  Q_EMIT reopened(adapter, shown);
}
