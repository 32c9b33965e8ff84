/*
 * Stores a geo-reference in a map file's JPEG comment and reads it back: TMyJPEG handles the
 * file's bytes, GeoReference the text. Read chains Load and ReadComment, which can also be called
 * one after the other when the bytes are needed too. Reading sets only the corners, so
 * ComputeMapScale must follow before pixels can be converted.
 */
#include "nav/GeoTagFile.h"

#include "nav/TMyJPEG.h"

namespace geotag {

bool Write(const QString& path, double top, double bottom, double left, double right, QString* message)
{
  TMyJPEG jpeg;
  QString why;
  if (!jpeg.LoadFromFile(path, &why)) {
    *message = QString("Can't read %1:\n%2").arg(path, why);
    return false;
  }
  // The order matters: when SetComment fails, || skips SaveToFile, so nothing is written. Either
  // failure leaves its reason in why.
  if (!jpeg.SetComment(GeoReference::Comment(top, bottom, left, right), &why) ||
      !jpeg.SaveToFile(path, &why)) {
    *message = QString("Can't write the GPS data into %1:\n%2\nThe file is unchanged.").arg(path, why);
    return false;
  }
  return true;
}

bool Load(const QString& path, QByteArray* bytes, QString* why)
{
  TMyJPEG jpeg;
  if (!jpeg.LoadFromFile(path, why))
    return false;
  if (!jpeg.isJpeg()) {
    *why = "The file is not a JPEG picture.";
    return false;
  }
  *bytes = jpeg.data();
  return true;
}

Comment ReadComment(const QByteArray& bytes, GeoReference* geo)
{
  TMyJPEG jpeg;
  jpeg.setData(bytes);
  Comment c;
  int payload = 0;
  switch (jpeg.ReadComment(&c.text, &payload)) {
  case TMyJPEG::Comment::None:
    c.found = Comment::Found::None;
    c.message = "No GPS position data found in picture.";
    return c;
  case TMyJPEG::Comment::TooLong:
    c.found = Comment::Found::TooLong;
    c.message =
        QString("The JPEG comment has %1 bytes, more than the %2 that GPS data may have: it is not read.")
            .arg(payload)
            .arg(TMyJPEG::kMaxCommentPayload);
    return c;
  case TMyJPEG::Comment::Found:
    break;
  }
  int words = 0;
  // Set ahead of the switch so that the three failures only add their message; Ok alone replaces
  // it.
  c.found = Comment::Found::Unreadable;
  switch (geo->ApplyComment(c.text, &words)) {
  case GeoReference::Read::Ok:
    c.found = Comment::Found::GeoReference;
    break;
  case GeoReference::Read::WrongHeader:
    c.message = "Wrong header in JPEG comment!";
    break;
  case GeoReference::Read::BadNumber:
    c.message = "Can't read GPS coordinates from JPEG comment !";
    break;
  case GeoReference::Read::WrongWordCount:
    c.message = QString::asprintf("Illegal GPS JPEG comment! \n\r%d words not 10 !", words);
    break;
  }
  return c;
}

bool Read(const QString& path, GeoReference* geo, QString* message)
{
  QByteArray bytes;
  QString why;
  if (!Load(path, &bytes, &why)) {
    *message = QString("Can't read %1:\n%2").arg(path, why);
    return false;
  }
  // The message is copied on success too, where it is empty, and so clears an older one. On false,
  // *geo may already hold some new corners.
  const Comment c = ReadComment(bytes, geo);
  *message = c.message;
  return c.found == Comment::Found::GeoReference;
}

} // namespace geotag
