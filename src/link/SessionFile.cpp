/*
 * Turns port traffic into the bytes of a session file and back. The writer times records from its
 * own opening, gathers them in memory and passes them on when flushed or when enough are waiting;
 * a failed write closes its file, so later appends fail too. The reader checks the header and
 * works out the latest believable record time before next() may be called. It then checks the
 * length and time in a record's head before reading the payload, and keeps a file cut short apart
 * from a damaged one.
 */
#include "link/SessionFile.h"

#include "core/FileRead.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QtEndian>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

namespace session {

// Steady time is unaffected by changes to the system clock. Its start is arbitrary, so only
// differences between two readings mean anything.
qint64 ClockUs()
{
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

namespace {
// Writes sizeof(T) bytes, so callers name T outright: put<quint16>(out, 0) adds two bytes, where a
// deduced int would add four and shift the fields after it.
template <class T> void put(QByteArray& out, T v)
{
  char b[sizeof(T)];
  qToLittleEndian(v, b);
  out.append(b, int(sizeof(T)));
}
// The caller must have checked that sizeof(T) bytes are there. p need not be aligned: a record's
// time starts at offset 1.
template <class T> T get(const char* p)
{
  return qFromLittleEndian<T>(p);
}
QString shown(const QString& path)
{
  return QDir::toNativeSeparators(path);
}
} // namespace

QByteArray EncodeHeader(qint64 startMsSinceEpoch)
{
  // 8 bytes of magic, then 2, 2 and 8 make the 20 of kHeaderSize.
  QByteArray out(kMagic, int(sizeof kMagic));
  put<quint16>(out, kVersion);
  put<quint16>(out, 0);
  put<qint64>(out, startMsSinceEpoch);
  return out;
}

QByteArray EncodeRecord(Kind kind, quint64 timeUs, const QByteArray& bytes)
{
  QByteArray out;
  out.reserve(kRecordHead + bytes.size());
  out.append(char(kind));
  put<quint64>(out, timeUs);
  put<quint32>(out, quint32(bytes.size()));
  out.append(bytes);
  return out;
}

bool Writer::open(const QString& path)
{
  m_error.clear();
  m_pending.clear();
  std::memset(m_counts, 0, sizeof m_counts);
  if (!m_file.open(path)) {
    m_error = QString("Cannot write \"%1\": %2").arg(shown(path), m_file.reason());
    return false;
  }
  m_openUs = ClockUs();
  m_lastUs = 0;
  if (!m_file.write(EncodeHeader(QDateTime::currentMSecsSinceEpoch())))
    return fail();
  return true;
}

// Takes the reason before closing and returns false, so callers can return its result directly.
// Pending records are dropped, and the closed file makes later appends fail.
bool Writer::fail()
{
  m_error = QString("Cannot write \"%1\": %2").arg(shown(m_file.path()), m_file.reason());
  m_pending.clear();
  m_file.close();
  return false;
}

bool Writer::writePending()
{
  if (m_pending.isEmpty())
    return true;
  if (!m_file.write(m_pending))
    return fail();
  m_pending.clear();
  return true;
}

bool Writer::append(Kind kind, const QByteArray& bytes)
{
  return append(kind, bytes, ClockUs());
}

bool Writer::append(Kind kind, const QByteArray& bytes, qint64 atClockUs)
{
  if (!m_file.isOpen())
    return false;
  // A stamp from before open() counts as 0, and one older than the last record is raised to it,
  // because the reader rejects times that go back. Opened at 1000, stamps 900, 5000 and 4500 are
  // stored as 0, 4000 and 4000.
  m_lastUs = std::max(m_lastUs, quint64(std::max<qint64>(atClockUs - m_openUs, 0)));
  m_pending += EncodeRecord(kind, m_lastUs, bytes);
  m_counts[int(kind) & 3] += bytes.size();
  // True may mean the record is only held in memory. With its 13-byte head, a payload of 65523
  // bytes reaches the 65536 limit and is written at once.
  return m_pending.size() < kPendingLimit || writePending();
}

bool Writer::flush()
{
  // With the file closed, this still tells a normal close (true) from a failed write (false).
  if (!m_file.isOpen())
    return m_error.isEmpty();
  return writePending();
}

void Writer::close()
{
  if (m_file.isOpen()) {
    flush();
    m_file.close();
  }
}

bool Reader::open(const QString& path)
{
  m_error.clear();
  m_truncated = false;
  m_records = 0;
  m_lastUs = 0;
  m_file.close();
  m_file.setFileName(path);
  QString why;
  // A missing path passes this test on purpose, so that the open below reports the system's own
  // reason.
  if (QFileInfo::exists(path) && !IsRegularFile(path, &why)) {
    m_error = QString("Cannot read \"%1\": %2").arg(shown(path), why);
    return false;
  }
  if (!m_file.open(QIODevice::ReadOnly)) {
    m_error = QString("Cannot read \"%1\": %2").arg(shown(path), m_file.errorString());
    return false;
  }
  const QByteArray head = m_file.read(kHeaderSize);
  // Magic comes before length: a 5-byte file is called no recording, while 12 bytes with the right
  // magic are called cut short.
  if (head.size() < int(sizeof kMagic) || std::memcmp(head.constData(), kMagic, sizeof kMagic) != 0) {
    m_error = QString("\"%1\" is not a VL-Tool session recording.").arg(shown(path));
    m_file.close();
    return false;
  }
  if (head.size() < kHeaderSize) {
    m_error = QString("\"%1\" is cut short: its header is incomplete.").arg(shown(path));
    m_file.close();
    return false;
  }
  m_version = get<quint16>(head.constData() + 8);
  if (m_version == 0 || m_version > kVersion) {
    m_error = QString("\"%1\" is a session recording of format version %2; this VL-Tool reads version %3. "
                      "A newer VL-Tool replays it.")
                  .arg(shown(path))
                  .arg(m_version)
                  .arg(kVersion);
    if (m_version == 0)
      m_error = QString("\"%1\" is a damaged session recording (format version 0).").arg(shown(path));
    m_file.close();
    return false;
  }
  m_startMs = get<qint64>(head.constData() + 12);
  // The recording lasted at most from its start to the file's last change.
  const qint64 changedMs = QFileInfo(m_file).lastModified().toMSecsSinceEpoch();
  // Unsigned: a damaged header may hold any start, and the difference of two
  // signed times need not fit a signed number.
  const quint64 spanMs = changedMs > m_startMs ? quint64(changedMs) - quint64(m_startMs) : 0;
  const quint64 slackMs = quint64(kClockSlackMs);
  // The cap keeps the sum and the product by 1000 from wrapping round. A 10 s span gives 10000 +
  // 86400000 ms, so the bound is 86410000000 µs.
  m_maxUs = (std::min(spanMs, std::numeric_limits<quint64>::max() / 1000 - slackMs) + slackMs) * 1000;
  return true;
}

// Fills r only when it returns true. After false the caller must stop: the position may be just
// past a damaged head, and another call would take payload for a head.
bool Reader::next(Record& r)
{
  for (;;) {
    if (!m_file.isOpen())
      return false;
    const qint64 at = m_file.pos();
    const QByteArray head = m_file.read(kRecordHead);
    if (head.isEmpty())
      return false; // the end, between two records
    if (head.size() < kRecordHead) {
      m_truncated = true;
      return false;
    }
    const quint8 kind = quint8(head[0]);
    const quint64 time = get<quint64>(head.constData() + 1);
    const quint32 n = get<quint32>(head.constData() + 9);
    // Checked before the read, so a damaged length cannot ask for gigabytes of memory.
    if (n > kMaxRecord) {
      m_error = QString("\"%1\" has a damaged record at byte %2 (%3 bytes long); replayed up to there.")
                    .arg(shown(m_file.fileName()))
                    .arg(at)
                    .arg(n);
      return false;
    }
    // Equal times are allowed, as the writer produces them when it raises an older stamp.
    if (time < m_lastUs || time > m_maxUs) {
      const auto seconds = [](quint64 us) { return QString::number(double(us) / 1e6, 'f', 3); };
      m_error = QString("\"%1\" has a damaged record at byte %2 (its time, %3 s after the start, %4); "
                        "replayed up to there.")
                    .arg(shown(m_file.fileName()))
                    .arg(at)
                    .arg(seconds(time))
                    .arg(time < m_lastUs
                             ? QString("is before the record ahead of it, at %1 s").arg(seconds(m_lastUs))
                             : QString("lies beyond the recording, which the file's last change puts at most "
                                       "%1 s after its start")
                                   .arg(seconds(m_maxUs)));
      return false;
    }
    // Set for unknown kinds as well, so the order is checked across skipped records.
    m_lastUs = time;
    QByteArray bytes = m_file.read(n);
    if (quint32(bytes.size()) < n) {
      m_truncated = true;
      return false;
    }
    // The payload has been read by now, so the file stands at the next head; skipped records are
    // not counted in m_records.
    if (kind > quint8(Kind::Note))
      continue; // a kind this reader does not know
    r.kind = Kind(kind);
    r.timeUs = time;
    r.bytes = std::move(bytes);
    ++m_records;
    return true;
  }
}

} // namespace session
