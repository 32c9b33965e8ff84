#pragma once
#include "link/PortInfo.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

class ComLink;

// Follows an adapter that went away. While the port is open it knows who is
// on it; when the port is lost it looks every 500 ms for the same adapter
// and reopens it under whatever name it has now, with one line in the
// terminal. A different adapter is not taken. It reopens only what has come
// back: the adapter must have been missing at one look or come back under
// another name (or, followed by path, lead to another device), so a port
// that failed while its device stayed is not reopened over and over.
//
// Nothing is reopened while busy() holds (a firmware update, an avrdude
// run); the look goes on and reopens once it no longer holds. Opening
// another port, or choosing another name, ends the watch.
class ReplugWatcher : public QObject
{
  Q_OBJECT
public:
  static constexpr int kPollMs = 500;

  explicit ReplugWatcher(ComLink& link, PortSource source = SystemPortEntries, QObject* parent = nullptr);

  void setSource(PortSource source) { m_source = std::move(source); }
  void setBusy(std::function<bool()> busy) { m_busy = std::move(busy); }
  bool enabled() const { return m_enabled; }
  void setEnabled(bool on) { m_enabled = on; }

  bool watching() const { return m_watching; }
  const PortIdentity& identity() const { return m_identity; }

  // One look, as the timer does it.
  void check();

Q_SIGNALS:
  // The adapter is back and its port open again under name.
  void reopened(const QString& adapter, const QString& name);
  // The adapter is back but is left alone: switched off, or busy.
  void held(const QString& adapter, const QString& name);

private:
  void onOpened();
  void onLost();
  void stop();
  // Where the remembered adapter is now: its name, or empty when missing.
  // changed says it came back under another name or device.
  QString locate(bool* changed) const;

  ComLink& m_link;
  PortSource m_source;
  std::function<bool()> m_busy;
  bool m_enabled = true;
  QTimer m_timer;
  PortIdentity m_identity;
  QString m_lostName;
  bool m_watching = false;
  bool m_seenMissing = false;
};
