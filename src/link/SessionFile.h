#pragma once
#include "core/CheckedFile.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <algorithm>
#include <cstdint>

// A session recording: every byte that passed the port, each way, with the
// moment it passed. docs/session-recording.md describes the file for people
// who want to read one with their own tools.
//
// All numbers little-endian.
//
//   header, 20 bytes
//     0   8  magic "VLSESS" 0D 0A (the CR LF shows a file mangled as text)
//     8   2  format version, 1
//     10  2  reserved, 0
//     12  8  when the recording started: ms since 1970-01-01 UTC (signed)
//   then records to the end of the file, each
//     0   1  kind: 0 received from the board, 1 sent by the program,
//               2 a note (UTF-8 text: the port opened or closed)
//     1   8  time: µs since the recording started (unsigned); never less
//               than the record before (the writer's clock is monotonic)
//     9   4  n, the number of bytes that follow (at most 16 MiB)
//     13  n  the bytes
//
// The file is written as the bytes pass, so a program that ends without
// closing it (a crash, a power cut after the last flush) leaves every record
// up to the last one written; the last may be cut short, and readers stop
// before it. A record whose time lies outside the recording's own span is
// damaged: before the record ahead of it, or later than the span from the
// recording's start to the file's last change (its modification time) plus
// kClockSlackMs, which allows for the system clock set back meanwhile. A
// reader stops there, as at a record too long; a replay would otherwise wait
// for it for ever (a time near 2^64 µs is half a million years).
// A reader skips records of a kind it does not know; a change that
// an older reader would misread gets a new version, which older readers
// refuse.
namespace session {

inline constexpr char kMagic[8] = {'V', 'L', 'S', 'E', 'S', 'S', '\r', '\n'};
inline constexpr quint16 kVersion = 1;
inline constexpr int kHeaderSize = 20;
inline constexpr int kRecordHead = 13;
inline constexpr quint32 kMaxRecord = 16u << 20;
inline constexpr qint64 kClockSlackMs = 24 * 3600 * 1000;
// The file name's usual ending, for the file dialogs.
inline constexpr const char* kSuffix = "vlsession";
inline constexpr const char* kFilter = "Session recordings (*.vlsession);;All files (*)";

enum class Kind : quint8 { Received = 0, Sent = 1, Note = 2 };

struct Record
{
  Kind kind = Kind::Received;
  quint64 timeUs = 0;
  QByteArray bytes;
};

// The clock the port stamps received batches with and the writer times its
// records by: microseconds, monotonic, from an arbitrary start.
qint64 ClockUs();

QByteArray EncodeHeader(qint64 startMsSinceEpoch);
QByteArray EncodeRecord(Kind kind, quint64 timeUs, const QByteArray& bytes);

// Writes a recording as it happens. Times are taken from when open() ran.
// Records are held in memory and go to the system at every flush() (or when
// 64 KiB are waiting); the owner flushes regularly. A write that fails (a full
// disk) leaves the file ending after the last whole record.
class Writer
{
public:
  // Creates or replaces the file and writes the header. False with error().
  bool open(const QString& path);
  // False with error() once a write failed; nothing is written after that.
  bool append(Kind kind, const QByteArray& bytes);
  // The same for bytes that passed at atClockUs (ClockUs()), such as a
  // received batch by the port's stamp: a replay then hands the chart the
  // very times the live run saw.
  bool append(Kind kind, const QByteArray& bytes, qint64 atClockUs);
  bool flush();
  void close();
  bool isOpen() const { return m_file.isOpen(); }
  QString error() const { return m_error; }
  QString fileName() const { return m_file.path(); }
  quint64 elapsedUs() const { return quint64(std::max<qint64>(ClockUs() - m_openUs, 0)); }
  qint64 bytesOf(Kind kind) const { return m_counts[int(kind) & 3]; }

private:
  static constexpr qsizetype kPendingLimit = 64 * 1024;
  bool fail();
  bool writePending();
  CheckedAppend m_file;
  QByteArray m_pending;
  qint64 m_openUs = 0;
  quint64 m_lastUs = 0; // times never go back in the file
  QString m_error;
  qint64 m_counts[4] = {};
};

// Reads a recording record by record, without holding the whole file.
class Reader
{
public:
  // Opens the file and checks its header. Only a regular file is opened (a
  // FIFO would block). False with error(), which names the file and says
  // what is wrong with it.
  bool open(const QString& path);
  // The next record of a known kind; false at the end of the file, when the
  // file ends inside a record (truncated()) or a record is damaged (error()).
  bool next(Record& r);
  void close() { m_file.close(); }

  QString error() const { return m_error; }
  // The file ends inside a record: everything before it was read.
  bool truncated() const { return m_truncated; }
  qint64 startMsSinceEpoch() const { return m_startMs; }
  quint16 version() const { return m_version; }
  qint64 records() const { return m_records; }
  // The latest time a record of this file may have, in µs after its start.
  quint64 spanBoundUs() const { return m_maxUs; }
  QString fileName() const { return m_file.fileName(); }

private:
  QFile m_file;
  QString m_error;
  bool m_truncated = false;
  qint64 m_startMs = 0;
  quint16 m_version = 0;
  qint64 m_records = 0;
  quint64 m_lastUs = 0;
  quint64 m_maxUs = 0;
};

} // namespace session
