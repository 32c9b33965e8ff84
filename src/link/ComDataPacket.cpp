#include "link/ComDataPacket.h"

#include <algorithm>

TComDataPacket::TComDataPacket(QByteArray start, QByteArray stop, QObject* parent)
    : QObject(parent), m_start(std::move(start)), m_stop(std::move(stop))
{
}

void TComDataPacket::reset()
{
  m_buf.clear();
  m_begin = m_scan = 0;
  m_inPacket = false;
}

void TComDataPacket::compact()
{
  if (m_begin > 0 && m_begin >= m_buf.size() / 2) {
    m_buf.remove(0, m_begin);
    m_scan -= m_begin;
    m_begin = 0;
  }
}

void TComDataPacket::feed(const QByteArray& bytes)
{
  m_buf.append(bytes);
  // The next start and stop string at or after m_scan, searched once and
  // kept while they lie ahead: no byte is searched twice for the same string.
  // -2: not searched yet, -1: none in the buffer.
  qsizetype nextStart = -2, nextStop = -2;
  const auto find = [this](const QByteArray& what, qsizetype& cached) {
    if (cached == -1 || (cached >= m_scan))
      return cached;
    cached = m_buf.indexOf(what, m_scan);
    return cached;
  };
  for (;;) {
    if (!m_inPacket) {
      const qsizetype s = find(m_start, nextStart);
      if (s < 0) {
        // Keep a possible partial start string at the end.
        m_buf = m_buf.right(m_start.size() - 1);
        m_begin = m_scan = 0;
        return;
      }
      m_inPacket = true;
      m_begin = m_scan = s + m_start.size();
    }
    const qsizetype again = find(m_start, nextStart);
    const qsizetype e = find(m_stop, nextStop);
    if (again >= 0 && (e < 0 || again < e)) {
      m_begin = m_scan = again + m_start.size();
      continue;
    }
    if (e < 0) {
      if (m_maxSize > 0 && m_buf.size() - m_begin > m_maxSize) {
        // Runaway packet: drop it and look for the next start.
        m_buf.clear();
        m_begin = m_scan = 0;
        m_inPacket = false;
        return;
      }
      // Strings cut by the end of this feed are found by the next one.
      m_scan = std::max(m_begin, m_buf.size() - std::max(m_start.size(), m_stop.size()) + 1);
      compact();
      return;
    }
    const qsizetype length = e - m_begin;
    const bool keep = m_maxSize == 0 || length <= m_maxSize;
    const QByteArray packet = keep ? m_buf.mid(m_begin, length) : QByteArray();
    m_begin = m_scan = e + m_stop.size();
    m_inPacket = false;
    compact();
    // The buffer may have moved; and a receiver that waits may feed more
    // meanwhile: that feed goes on from where this one stands, and this one
    // goes on from where that one ended.
    nextStart = nextStop = -2;
    if (keep)
      Q_EMIT packetReceived(packet);
  }
}
