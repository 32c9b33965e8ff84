#include "link/SessionReplay.h"

#include <algorithm>
#include <cmath>

namespace {
// A long quiet stretch is waited for in steps a timer can hold.
int timerMs(qint64 ms)
{
  return int(std::clamp<qint64>(ms, 0, 60 * 60 * 1000));
}
} // namespace

SessionReplay::SessionReplay(QObject* parent) : QObject(parent)
{
  m_timer.setSingleShot(true);
  m_timer.setTimerType(Qt::PreciseTimer);
  connect(&m_timer, &QTimer::timeout, this, &SessionReplay::step);
}

bool SessionReplay::load(const QString& path, double speed)
{
  stop();
  m_path = path;
  m_speed = speed > 0 && std::isfinite(speed) ? speed : 1.0;
  session::Reader check;
  if (!check.open(path)) {
    m_error = check.error();
    return false;
  }
  m_error.clear();
  return true;
}

bool SessionReplay::start()
{
  stop();
  m_finished = m_truncated = false;
  m_records = m_bytes = 0;
  m_lastUs = 0;
  if (!m_reader.open(m_path)) {
    m_error = m_reader.error();
    return false;
  }
  m_error.clear();
  m_running = true;
  m_clock.start();
  m_haveNext = readAhead();
  // The first batch comes from the event loop, as a device's would: whoever
  // opened the port has returned and is ready for it.
  m_timer.start(m_haveNext ? timerMs(dueMs(m_next)) : 0);
  return true;
}

void SessionReplay::stop()
{
  m_timer.stop();
  m_reader.close();
  m_haveNext = false;
  m_nextOffset = 0;
  m_running = false;
}

bool SessionReplay::readAhead()
{
  session::Record r;
  while (m_reader.next(r)) {
    if (r.kind != session::Kind::Received)
      continue;
    m_next = std::move(r);
    return true;
  }
  m_truncated = m_reader.truncated();
  if (!m_reader.error().isEmpty())
    m_error = m_reader.error();
  return false;
}

qint64 SessionReplay::dueMs(const session::Record& r) const
{
  return qint64(std::floor(double(r.timeUs) / 1000.0 / m_speed));
}

void SessionReplay::step()
{
  // A reader may wait inside its batch and so let this run again from the
  // event loop; each pass takes its batch before handing it on, so nested
  // passes go on with the next one, as a device reads on under a waiting
  // reader.
  //
  // One pass hands on at most kPassBytes (a long record goes in parts, as a
  // port delivers it) and then returns to the event loop, which comes back
  // at once while more is due: a stop, a signal or a click is seen between
  // two passes, however much the file holds at one time.
  qint64 budget = kPassBytes;
  while (m_running && m_haveNext && budget > 0 && dueMs(m_next) <= m_clock.elapsed()) {
    const qsizetype n = std::min<qsizetype>(m_next.bytes.size() - m_nextOffset, kPassBytes);
    QByteArray bytes = m_nextOffset == 0 && n == m_next.bytes.size() ? std::move(m_next.bytes)
                                                                     : m_next.bytes.mid(m_nextOffset, n);
    m_nextOffset += n;
    m_bytes += bytes.size();
    const quint64 at = m_next.timeUs;
    budget -= std::max<qint64>(bytes.size(), 64); // an empty record costs as well
    if (m_nextOffset >= m_next.bytes.size()) {
      m_lastUs = std::max(m_lastUs, m_next.timeUs);
      ++m_records;
      m_nextOffset = 0;
      m_haveNext = readAhead();
    }
    m_handingUs = at;
    Q_EMIT received(bytes);
  }
  if (!m_running)
    return;
  if (m_haveNext) {
    m_timer.start(timerMs(dueMs(m_next) - m_clock.elapsed()));
  } else if (!m_finished) {
    m_finished = true;
    m_reader.close();
    Q_EMIT replayFinished();
  }
}
