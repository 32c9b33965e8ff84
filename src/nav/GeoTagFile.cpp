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
  if (!jpeg.SetComment(GeoReference::Comment(top, bottom, left, right), &why) ||
      !jpeg.SaveToFile(path, &why)) {
    *message = QString("Can't write the GPS data into %1:\n%2\nThe file is unchanged.").arg(path, why);
    return false;
  }
  return true;
}

bool Read(const QString& path, GeoReference* geo, QString* message)
{
  TMyJPEG jpeg;
  QString why;
  if (!jpeg.LoadFromFile(path, &why)) {
    *message = QString("Can't read %1:\n%2").arg(path, why);
    return false;
  }
  if (!jpeg.isJpeg()) {
    *message = QString("Can't read %1:\nThe file is not a JPEG picture.").arg(path);
    return false;
  }
  QString text;
  int payload = 0;
  switch (jpeg.ReadComment(&text, &payload)) {
  case TMyJPEG::Comment::None:
    *message = "No GPS position data found in picture.";
    return false;
  case TMyJPEG::Comment::TooLong:
    *message =
        QString("The JPEG comment has %1 bytes, more than the %2 that GPS data may have: it is not read.")
            .arg(payload)
            .arg(TMyJPEG::kMaxCommentPayload);
    return false;
  case TMyJPEG::Comment::Found:
    break;
  }
  int words = 0;
  switch (geo->ApplyComment(text, &words)) {
  case GeoReference::Read::Ok:
    return true;
  case GeoReference::Read::WrongHeader:
    *message = "Wrong header in JPEG comment!";
    break;
  case GeoReference::Read::BadNumber:
    *message = "Can't read GPS coordinates from JPEG comment !";
    break;
  case GeoReference::Read::WrongWordCount:
    *message = QString::asprintf("Illegal GPS JPEG comment! \n\r%d words not 10 !", words);
    break;
  }
  return false;
}

} // namespace geotag
