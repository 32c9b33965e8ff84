#pragma once
#include "params/ParameterSet.h"

#include <QString>

// Parameter files (".vlp"): one initialisation file per set, with the keys of
// ParameterFileKeys() in their order. Bytes 0, 1, 30, 79..82 and 94 have no
// key; saving does not store them and loading leaves them as they are, but
// for 94, the name's closing zero, which a load sets to 0 with the name.
struct ParameterFileKey
{
  const char* section;
  const char* key;
  int offset; // record offset
  int def;    // what the loader takes when the key is missing or not a number
};
// The byte keys in the order a new file gets them (Name and IniVersion come first).
const QList<ParameterFileKey>& ParameterFileKeys();

struct ParameterFileResult
{
  enum class Status { Ok, Incompatible, FileError };
  Status status = Status::Ok;
  QString error; // FileError: the file and the system's reason
  bool ok() const { return status == Status::Ok; }
};

inline constexpr const char* kParameterFileIncompatible = "Parameterfile incompatible !";

// Reads a file into the record. A file of a newer version than 1, or whose
// IniVersion is no plain decimal number, is refused before anything in the
// record changes (Status::Incompatible), as is one that cannot be read or is
// no parameter file at all: not a regular file, larger than
// IniFile::kMaxSize, a 0 byte in it, or neither the Setup section nor any
// parameter key (Status::FileError, naming the file).
ParameterFileResult LoadParameterFile(const QString& path, ParameterSet& record);
// The same from a file's text.
ParameterFileResult LoadParameterText(const QByteArray& text, ParameterSet& record);

// The set a file without any key loads as (the loader's defaults), over
// base: the bytes no key holds (version, the board's own bytes) and the
// name stay base's, so a comparison shows only what a file can change.
ParameterSet ParameterDefaults(const ParameterSet& base);

// Writes the record into the file: a new file gets every key in order, an
// existing one has these keys replaced and keeps its other sections and keys.
// The file is replaced in one rename.
ParameterFileResult SaveParameterFile(const QString& path, const ParameterSet& record);

// A file loaded as the parameter window loads it: read into the record, then
// as the pages show it and would send it (AsShown). The window's "Nahrát..."
// and --write-params both take this, so a script writes what the window would.
ParameterFileResult LoadParameterFileAsShown(const QString& path, ParameterSet& record);
