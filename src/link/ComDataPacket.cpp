#include "link/ComDataPacket.h"

TComDataPacket::TComDataPacket(QByteArray start, QByteArray stop, QObject* parent)
    : QObject(parent), m_start(std::move(start)), m_stop(std::move(stop))
{
}

void TComDataPacket::reset()
{
  m_buf.clear();
  m_inPacket = false;
}

void TComDataPacket::feed(const QByteArray& bytes)
{
  m_buf.append(bytes);
  for (;;) {
    if (!m_inPacket) {
      const qsizetype s = m_buf.indexOf(m_start);
      if (s < 0) {
        // Keep a possible partial start string at the end.
        m_buf = m_buf.right(m_start.size() - 1);
        return;
      }
      m_buf.remove(0, s + m_start.size());
      m_inPacket = true;
    }
    const qsizetype e = m_buf.indexOf(m_stop);
    const qsizetype again = m_buf.indexOf(m_start);
    if (again >= 0 && (e < 0 || again < e)) {
      m_buf.remove(0, again + m_start.size());
      continue;
    }
    if (e < 0) {
      if (m_maxSize > 0 && m_buf.size() > m_maxSize) {
        // Runaway packet: drop it and look for the next start.
        m_buf.clear();
        m_inPacket = false;
      }
      return;
    }
    const QByteArray packet = m_buf.left(e);
    m_buf.remove(0, e + m_stop.size());
    m_inPacket = false;
    if (m_maxSize == 0 || packet.size() <= m_maxSize)
      Q_EMIT packetReceived(packet);
  }
}
