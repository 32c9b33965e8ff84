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

// Reads the file's geo-reference into *geo. False with the message the
// window shows for the same case.
bool Read(const QString& path, GeoReference* geo, QString* message);

} // namespace geotag
