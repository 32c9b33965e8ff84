#pragma once
#include <QByteArray>
#include <QFile>
#include <QSaveFile>
#include <QString>

// Saving files so that nothing is lost when the disk is full.
//
// Qt's buffered file writes report success for bytes that only reached its
// buffer; the failure comes at the flush, and QSaveFile::commit() renames the
// temporary file over the old one even then (and a short write leaves no
// error at all). Both classes here write unbuffered, check every write for
// every byte, and keep the system's own words for the first failure ("No space
// left on device"), never Qt's "Unknown error".

// A file replaced whole: the bytes go to a temporary file beside it, which is
// synced and renamed over the old file only when every byte was written. On
// any failure the old file stays as it was and the temporary file goes.
class CheckedSave
{
public:
  explicit CheckedSave(const QString& path);
  ~CheckedSave(); // a save not committed is cancelled

  bool open();
  bool write(const char* data, qint64 size);
  bool write(const QByteArray& bytes) { return write(bytes.constData(), bytes.size()); }
  // Syncs and renames. False (with reason()) leaves the old file.
  bool commit();
  void cancel();

  bool failed() const { return !m_reason.isEmpty(); }
  // The system's text for the first failure, empty while all went well.
  QString reason() const { return m_reason; }
  QString path() const { return m_path; }

private:
  bool fail(int savedErrno);

  QString m_path;
  QSaveFile m_file;
  QString m_reason;
  bool m_done = false;
};

// Writes bytes as a whole file through CheckedSave. False with *reason (the
// system's text) on any failure; the old file then stays as it was.
bool SaveWholeFile(const QString& path, const QByteArray& bytes, QString* reason);

// A file that grows while it is written (recordings): every write reaches the
// system at once, so a kill keeps what was written. A write that fails part
// of the way (the disk filled up) is cut back, so the file always ends after
// the last whole write; after a failure every further write is refused.
class CheckedAppend
{
public:
  enum class Mode { Truncate, Append };

  bool open(const QString& path, Mode mode = Mode::Truncate);
  bool write(const char* data, qint64 size);
  bool write(const QByteArray& bytes) { return write(bytes.constData(), bytes.size()); }
  // Asks the system to put what was written on the disk.
  bool sync();
  // Gives the open file another name, replacing a file of that name; writes
  // go on into it.
  bool renameTo(const QString& path);
  void close();
  // Closes and removes the file.
  void remove();

  bool isOpen() const { return m_file.isOpen(); }
  bool failed() const { return !m_reason.isEmpty(); }
  QString reason() const { return m_reason; }
  QString path() const { return m_path; } // its current name
  qint64 size() const { return m_size; }

private:
  bool fail(int savedErrno);

  QFile m_file;
  QString m_path;
  QString m_reason;
  qint64 m_size = 0;
};

// The system's words for an errno value, with Qt's file error text where
// errno has none.
QString SystemErrorText(int savedErrno, const QString& qtText = {});
