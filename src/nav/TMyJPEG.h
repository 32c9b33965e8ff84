#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <utility>

// A JPEG file's bytes with access to its comment segment. The picture is
// never decoded or encoded here: setting the comment splices one segment into
// the original bytes and leaves every other byte as it was.
//
// JPEG marker segments after the start-of-image marker FF D8: FF, a marker
// byte, a two-byte big-endian length that counts itself and the payload, the
// payload. A comment is marker FE; this window writes its text and one 0 byte.
class TMyJPEG
{
public:
  // The reader's buffer: comment payloads longer than this are not taken as
  // a geo-reference.
  static constexpr int kMaxCommentPayload = 256;

  enum class Comment {
    Found,   // text() holds it, up to its first 0 byte
    None,    // no comment segment before the picture data
    TooLong, // a comment whose payload exceeds kMaxCommentPayload
  };

  // The largest map file read: a 10,000 x 10,000 picture at a high quality
  // takes some 30 MB, a 30,000 x 30,000 one some 250 MB.
  static constexpr qint64 kMaxFileSize = qint64(256) << 20;

  // Reads the whole file, a regular file of at most kMaxFileSize bytes;
  // false with the reason in *why.
  bool LoadFromFile(const QString& path, QString* why);
  void setData(const QByteArray& bytes) { m_data = bytes; }
  const QByteArray& data() const { return m_data; }

  // True when the bytes start with a start-of-image marker.
  bool isJpeg() const;

  // The first comment segment between the start-of-image marker and the
  // start of the scan. A segment that runs past the end of the data ends
  // the search.
  Comment ReadComment(QString* text, int* payloadSize = nullptr) const;
  // Whether a comment's payload is a geo-reference: its first word, as
  // GeoReference::Words splits it, is "GEO-Information".
  static bool IsGeoComment(const QByteArray& payload);

  // The comment text, or "ERROR" when there is none (or it is too long).
  QString GetComment() const;

  // Puts the comment (text and a 0 byte) directly behind the start-of-image
  // marker and takes out every geo-reference comment that stood before the
  // picture data (one tagged by another tool may stand behind APP0), so the
  // file holds exactly one; everything else, other comments included, is
  // kept byte for byte. False with the reason when the data is no JPEG, a
  // comment runs past the end of the data, or the text does not fit one
  // segment.
  bool SetComment(const QString& text, QString* why);

  // Writes the bytes to a temporary file in the target's folder and renames
  // it over the target, so a failure leaves the old file as it was.
  bool SaveToFile(const QString& path, QString* why) const;

private:
  // [from, to) of each geo-reference comment before the picture data;
  // false (with why) when a comment runs past the end of the file.
  bool FindGeoComments(QList<std::pair<qsizetype, qsizetype>>* drop, QString* why) const;
  QByteArray m_data;
};
