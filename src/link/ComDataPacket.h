#pragma once
#include <QByteArray>
#include <QObject>

// Cuts a received byte stream into packets: the characters after a start
// string up to, not including, the next stop string. Bytes outside a packet
// are dropped. A start string inside a packet starts the packet anew, so a
// frame cut short by noise does not swallow the next one.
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
  QByteArray m_start, m_stop, m_buf;
  bool m_inPacket = false;
  int m_maxSize = 0;
};
