#pragma once
#include "debug/SampleStore.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

// The chart's CSV files. Lines end with CR LF; the first line is "Index" and
// the titles of the exported channels, each in double quotes, written as they
// are; every further line is a sample: its position in the recording counted
// from 0, then its values, all separated by ';'. Values are whole numbers. A
// channel without a value in a sample leaves its field empty. A recording
// that knows when its samples were received has one more column at the end,
// titled "Time [ms]": the milliseconds since its first sample (empty where a
// sample has no time). Titles are
// written in UTF-8, so any name typed survives; reading takes UTF-8 and, for
// a header that is no valid UTF-8 (older files), Windows-1252.
namespace csv {

// The receive-time column's title.
inline constexpr const char* kTimeTitle = "Time [ms]";
// AppendLine's time: a line without the column, or the column left empty.
inline constexpr qint64 kNoTimeColumn = -2;
inline constexpr qint64 kEmptyTime = -1;

// channels: bit i set = channel i is exported; withTime adds the time column.
QByteArray HeaderLine(const QStringList& titles, quint32 channels, bool withTime = false);
void AppendLine(QByteArray& out, qint64 index, const int16_t* values, quint32 valid, quint32 channels,
                qint64 timeMs = kNoTimeColumn);

struct WriteResult
{
  bool ok = false;
  QString error; // names the file and the system's reason
};

// Writes every sample of the store, with the time column when the store has
// receive times. The file appears under its name only when
// it was written whole: an existing file stays as it was on any failure.
WriteResult Export(const QString& path, const SampleStore& store, const QStringList& titles,
                   quint32 channels);

} // namespace csv

// Reads a CSV file into a store, a slice of lines at a time, so a window can
// show progress and stop in the middle keeping what was read.
//
// Fields are separated by ',' or ';'. The header's fields are counted without
// the empty ones (a run of separators is one); its number K gives the
// channels: field 2 to K are the titles of channels 0 to K - 2, without their
// double quotes. Data starts on the line right after the header; field c + 2
// of a data line is the value of channel c, counted by position, so an empty
// field leaves a gap in its own channel only. A field that is no number, a
// number outside -32768..32767, a missing field and any field for a channel
// beyond the 32 is skipped and counted; fractions are rounded and counted.
// A last header field "Time [ms]" is no channel: its column gives each
// sample's receive time (files without it have none; a time that is no
// whole number of 0 or more leaves that sample without one).
// Lines end with CR, LF or CR LF; a line longer than kMaxLine bytes is read
// up to that length, the rest of it is passed over.
class CsvImport
{
public:
  static constexpr int kMaxLine = 64 * 1024;

  // Opens the file and reads its header. False with Error() when it cannot be read.
  bool Open(const QString& path);
  QString Error() const { return m_error; }

  int Fields() const { return m_fields; } // K
  int Channels() const;                   // the channels the file fills, at most 32
  QStringList Titles() const { return m_titles; }
  bool HasData() const { return m_hasData; } // a line follows the header
  bool HasTimeColumn() const { return m_timeColumn; }

  // Appends up to maxLines samples to store. False once the file is done (or
  // a read failed, see Error()).
  bool Step(SampleStore& store, int maxLines);
  double Progress() const; // 0..1, by bytes read

  qint64 Records = 0;
  qint64 Skipped = 0;
  qint64 Rounded = 0;

private:
  bool nextLine(QByteArray& line);
  bool fill();
  void readSample(const QByteArray& line, SampleStore& store);

  QFile m_file;
  QString m_error;
  QByteArray m_buf;
  qsizetype m_pos = 0;
  bool m_eof = false;
  bool m_skipLf = false;
  qint64 m_consumed = 0;
  int m_fields = 0;
  bool m_timeColumn = false;
  QStringList m_titles;
  bool m_hasData = false;
  QByteArray m_pending; // the first data line, read to learn that there is one
  bool m_havePending = false;
};
