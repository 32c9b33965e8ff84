#pragma once
#include <QByteArray>
#include <QList>
#include <QString>

// A Windows-style initialisation file, read and written as Windows' profile
// functions (GetPrivateProfileString, WritePrivateProfileString) do it:
//
// - a section starts at a line "[name]"; sections and keys match whatever
//   their case, and of two sections of the same name only the first is read;
// - a key line is "key=value": the key is the text before the first '=', the
//   value the whole text after it (commas included), both without
//   surrounding blanks; a value in double or in single quotes loses them;
// - the first of duplicate keys in a section wins; any other line (a comment
//   after ';', a pilot's note, a blank line) is no key.
//
// The file is kept as its lines, each with its own line end. Setting a key
// changes the value of its line in place and nothing else: the key keeps its
// case, every other line (comments, notes, duplicate sections and keys)
// stays byte for byte. A key the section lacks goes behind the section's
// last key line; a section the file lacks goes at the end of the file. New
// lines get the file's line end (CR LF in a new file). Saving replaces the
// file in one rename, so a failed save leaves the old file as it was.
class IniFile
{
public:
  // The largest file read: such files hold a few kilobytes.
  static constexpr qint64 kMaxSize = 1 << 20;

  // Reads the file. A missing file is an error unless missingIsEmpty (the
  // start of a new file for saving). Only a regular file of at most kMaxSize
  // bytes that holds no 0 byte is read. On failure error() names the file
  // and the reason.
  bool load(const QString& path, bool missingIsEmpty = false);
  // Takes text as the contents of a file; false when it holds a 0 byte
  // (error() says where).
  bool loadData(const QByteArray& text);

  bool has(const char* section, const char* key) const;
  bool hasSection(const char* section) const;
  // The value's bytes as Latin-1 text; def when the key is missing.
  QString text(const char* section, const char* key, const QString& def) const;
  // An integer value; def when missing or not a number.
  int integer(const char* section, const char* key, int def) const;

  void setText(const char* section, const char* key, const QString& value);
  void setInteger(const char* section, const char* key, int value);

  QByteArray data() const; // the file's text: every line with its own line end
  bool save(const QString& path);

  QString error() const { return m_error; }

private:
  struct Line
  {
    QByteArray text; // without its line end
    QByteArray end;  // "\r\n", "\n", "\r", or empty for a last line without one
  };
  // The lines [first, last) of the first section named so; first < 0 when
  // the file has no such section.
  struct Range
  {
    qsizetype header = -1, first = -1, last = -1;
  };
  Range section(const char* name) const;
  // The line of the key in the range, or -1.
  qsizetype keyLine(const Range& r, const char* key) const;
  QByteArray newLineEnd() const;

  QByteArray m_signature; // a UTF-8 signature before the first line, kept as it was
  QList<Line> m_lines;
  QString m_error;
};
