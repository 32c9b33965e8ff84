#pragma once
#include <QByteArray>
#include <QObject>

// Cuts a received byte stream into packets: the characters after a start
// string up to, not including, the next stop string. Bytes outside a packet
// are dropped. A start string inside a packet starts the packet anew, so a
// frame cut short by noise does not swallow the next one.
//
// The work is linear in the bytes fed, whatever they are: every byte is
// looked at a bounded number of times (a run of start strings, the worst
// case, restarts the packet at each one without moving the bytes behind it).
class TComDataPacket : public QObject
{
  Q_OBJECT
public:
  explicit TComDataPacket(QByteArray start = "#", QByteArray stop = "\r", QObject* parent = nullptr);

  void feed(const QByteArray& bytes);
  void reset();
  // Largest packet kept; a longer one is dropped (0: no limit).
  void setMaxSize(int n) { m_maxSize = n; }

Q_SIGNALS:
  void packetReceived(const QByteArray& packet);

private:
  void compact();

  QByteArray m_start, m_stop;
  // Bytes not yet passed over: the packet so far from m_begin on, or a
  // possible start of a start string. Everything before m_scan has been
  // searched; the buffer is moved down only when half of it is used up.
  QByteArray m_buf;
  qsizetype m_begin = 0; // where the current packet's characters begin
  qsizetype m_scan = 0;  // where the next search begins
  bool m_inPacket = false;
  int m_maxSize = 0;
};
