#pragma once
#include "nav/GeoReference.h"

#include <QString>

// Reading and writing the geo-reference of a map file, for the window and
// for the command line alike.
namespace geotag {

// Puts the comment for these edges into the JPEG file's own bytes (nothing
// else changes) and replaces the file through a temporary file beside it.
// False with a message naming the file and the reason; the file is then as
// it was.
bool Write(const QString& path, double top, double bottom, double left, double right, QString* message);

// Reads a map file: a regular file of at most TMyJPEG::kMaxFileSize bytes
// that is a JPEG picture. False with the reason in *why.
bool Load(const QString& path, QByteArray* bytes, QString* why);

// What the comment of a map file's bytes says. A geo-reference is read into
// *geo; one that fails part way keeps the pairs read before the failure.
struct Comment
{
  enum class Found {
    GeoReference, // *geo holds the corners
    None,         // no comment: the picture has no place yet
    TooLong,      // longer than GPS data may be; not read
    Unreadable,   // a comment that is no geo-reference
  };
  Found found = Found::None;
  QString text;    // the comment's text (Unreadable, GeoReference)
  QString message; // what is wrong (None, TooLong, Unreadable)
};
Comment ReadComment(const QByteArray& jpeg, GeoReference* geo);

// Reads the file's geo-reference into *geo. False with the message the
// window shows for the same case.
bool Read(const QString& path, GeoReference* geo, QString* message);

} // namespace geotag
