#pragma once
#include <QByteArray>
#include <QString>
#include <memory>

// A Windows-style initialisation file, read and written as Windows programs
// have always done it: sections and keys match whatever their case, a value
// is the whole text after the '=' (commas included, surrounding blanks and
// quotes removed), the first of duplicate keys wins, ';' starts a comment
// line. Saving keeps every section, key and comment the program did not set,
// writes CRLF line ends and replaces the file in one rename, so a failed save
// leaves the old file as it was.
class IniFile
{
public:
  IniFile();
  ~IniFile();
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;

  // Reads the file. A missing file is an error unless missingIsEmpty (the
  // start of a new file for saving). On failure error() names the file and
  // the system's reason.
  bool load(const QString& path, bool missingIsEmpty = false);
  // Parses text as the contents of a file.
  bool loadData(const QByteArray& text);

  bool has(const char* section, const char* key) const;
  // The value's bytes as Latin-1 text; def when the key is missing.
  QString text(const char* section, const char* key, const QString& def) const;
  // An integer value; def when missing or not a number.
  int integer(const char* section, const char* key, int def) const;

  void setText(const char* section, const char* key, const QString& value);
  void setInteger(const char* section, const char* key, int value);

  QByteArray data() const; // the file's text with CRLF line ends
  bool save(const QString& path);

  QString error() const { return m_error; }

private:
  struct Impl;
  std::unique_ptr<Impl> d;
  QString m_error;
};
