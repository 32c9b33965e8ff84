#pragma once
#include "core/BoardAddr.h"
#include "link/PortInfo.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>

class ComLink;

// Follows an adapter that went away. While the port is open it knows who is
// on it (PortIdentity); when the port is lost it looks every 500 ms for the
// same adapter and reopens it, with one line in the terminal. It follows
// only what can be told from another device: an adapter by its serial
// number under any name, a link the user opened the port by (such as
// /dev/serial/by-id/…) wherever it leads, an adapter without a serial
// number only on the same USB port. A bare name of a device without an
// identity (/dev/pts/7, a /dev/ttyUSB0 nothing more is known of) is never
// reopened by itself: the system hands such names to the next device that
// comes, another program's pty among them. The loss line says which it is.
//
// It reopens only what has come back: the adapter must have been missing
// at one look or come back under another name (or, followed by link, lead
// to another device), so a port that failed while its device stayed is not
// reopened over and over.
//
// The first frame after a reopen names the board that sent it; when that
// is another board than the last one heard before the loss, a line says so.
//
// Nothing is reopened while busy() holds (a firmware update, an avrdude
// run); the look goes on and reopens once it no longer holds. Opening
// another port, or choosing another name, ends the watch.
class ReplugWatcher : public QObject
{
  Q_OBJECT
public:
  static constexpr int kPollMs = 500;
  // A port list read this long ago still tells who the port just opened is.
  static constexpr int kRecentListMs = 1000;

  explicit ReplugWatcher(ComLink& link, PortSource source = SystemPortEntries, QObject* parent = nullptr);

  void setSource(PortSource source) { m_source = std::move(source); }
  void setBusy(std::function<bool()> busy) { m_busy = std::move(busy); }
  bool enabled() const { return m_enabled; }
  void setEnabled(bool on) { m_enabled = on; }

  bool watching() const { return m_watching; }
  const PortIdentity& identity() const { return m_identity; }
  // The board address of the last frame heard, None before any.
  BoardAddr lastBoard() const { return m_board; }

  // One look, as the timer does it.
  void check();

  // "Pilotra", "Routra", "Polaro", else "board N".
  static QString BoardName(BoardAddr address);

Q_SIGNALS:
  // The adapter is back and its port open again under name.
  void reopened(const QString& adapter, const QString& name);
  // The adapter is back but is left alone: switched off, or busy.
  void held(const QString& adapter, const QString& name);
  // The port was lost and what was on it cannot be told from another
  // device: it is not looked for.
  void notFollowed(const QString& name);
  // After a reopen another board answered than the one heard before.
  void otherBoard(BoardAddr before, BoardAddr now);

private:
  void onOpened();
  void onLost();
  void onPacket(const QByteArray& packet);
  void stop();
  // Where the remembered adapter is now: its name, or empty when missing.
  // changed says it came back under another name or device.
  QString locate(bool* changed) const;
  QList<PortEntry> listed() const { return m_source ? m_source() : QList<PortEntry>{}; }

  ComLink& m_link;
  PortSource m_source;
  std::function<bool()> m_busy;
  bool m_enabled = true;
  QTimer m_timer;
  PortIdentity m_identity;
  QString m_lostName;
  bool m_watching = false;
  bool m_seenMissing = false;
  bool m_reopening = false;
  bool m_awaitBoard = false;
  BoardAddr m_board = BoardAddr::None;
};
