#include "nav/TMyJPEG.h"

#include "core/CheckedFile.h"
#include "core/FileRead.h"
#include "nav/GeoReference.h"

#include <QFile>
#include <QList>

namespace {
constexpr uint8_t kMarker = 0xFF;
constexpr uint8_t kSOI = 0xD8;
constexpr uint8_t kEOI = 0xD9;
constexpr uint8_t kSOS = 0xDA;
constexpr uint8_t kCOM = 0xFE;
constexpr uint8_t kTEM = 0x01;

uint8_t at(const QByteArray& d, qsizetype i)
{
  return uint8_t(d[i]);
}

int lengthAt(const QByteArray& d, qsizetype i)
{
  return at(d, i) << 8 | at(d, i + 1);
}
} // namespace

bool TMyJPEG::LoadFromFile(const QString& path, QString* why)
{
  return ReadWholeFile(path, kMaxFileSize, &m_data, why);
}

bool TMyJPEG::IsGeoComment(const QByteArray& payload)
{
  // The text as the reader takes it: up to the first 0 byte, in the reader's words.
  const QByteArray text = payload.left(qsizetype(qstrnlen(payload.constData(), uint(payload.size()))));
  const QStringList words = GeoReference::Words(QString::fromLatin1(text));
  return !words.isEmpty() && words.front() == "GEO-Information";
}

bool TMyJPEG::isJpeg() const
{
  return m_data.size() >= 2 && at(m_data, 0) == kMarker && at(m_data, 1) == kSOI;
}

TMyJPEG::Comment TMyJPEG::ReadComment(QString* text, int* payloadSize) const
{
  if (!isJpeg())
    return Comment::None;
  const QByteArray& d = m_data;
  qsizetype pos = 2;
  while (pos + 2 <= d.size()) {
    if (at(d, pos) != kMarker)
      return Comment::None; // not at a marker: damaged data
    const uint8_t marker = at(d, pos + 1);
    if (marker == kMarker) { // fill byte before a marker
      ++pos;
      continue;
    }
    if (marker == kSOS || marker == kEOI)
      return Comment::None;
    if (marker == kTEM || (marker >= 0xD0 && marker <= 0xD7)) { // markers without a length
      pos += 2;
      continue;
    }
    if (pos + 4 > d.size())
      return Comment::None;
    const int length = lengthAt(d, pos + 2);
    if (length < 2 || pos + 2 + length > d.size())
      return Comment::None;
    if (marker == kCOM) {
      const int payload = length - 2;
      if (payloadSize)
        *payloadSize = payload;
      if (payload > kMaxCommentPayload)
        return Comment::TooLong;
      const char* p = d.constData() + pos + 4;
      const int n = int(qstrnlen(p, uint(payload)));
      if (text)
        *text = QString::fromLatin1(p, n);
      return Comment::Found;
    }
    pos += 2 + length;
  }
  return Comment::None;
}

QString TMyJPEG::GetComment() const
{
  QString text;
  return ReadComment(&text) == Comment::Found ? text : QStringLiteral("ERROR");
}

bool TMyJPEG::FindGeoComments(QList<std::pair<qsizetype, qsizetype>>* drop, QString* why) const
{
  const QByteArray& d = m_data;
  qsizetype pos = 2;
  while (pos + 2 <= d.size()) {
    if (at(d, pos) != kMarker)
      break; // not at a marker: the rest is kept as it is
    const uint8_t marker = at(d, pos + 1);
    if (marker == kMarker) {
      ++pos;
      continue;
    }
    if (marker == kSOS || marker == kEOI)
      break;
    if (marker == kTEM || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    const int segment = pos + 4 <= d.size() ? lengthAt(d, pos + 2) : 0;
    if (segment < 2 || pos + 2 + segment > d.size()) {
      if (marker == kCOM) {
        *why = pos == 2
                   ? QString("the comment behind the start-of-image marker runs past the end of the file")
                   : QString("the comment at byte %1 runs past the end of the file").arg(pos);
        return false;
      }
      break;
    }
    if (marker == kCOM && IsGeoComment(d.mid(pos + 4, segment - 2)))
      drop->append({pos, pos + 2 + segment});
    pos += 2 + segment;
  }
  return true;
}

bool TMyJPEG::SetComment(const QString& text, QString* why)
{
  if (!isJpeg()) {
    *why = "the file is not a JPEG picture (no start-of-image marker)";
    return false;
  }
  const QByteArray bytes = text.toLatin1();
  const qsizetype length = bytes.size() + 3;
  if (length > 0xFFFF) {
    *why = QString("the comment of %1 bytes does not fit a JPEG segment").arg(bytes.size());
    return false;
  }
  // Every geo-reference comment before the picture data goes; ours takes
  // the place behind the start-of-image marker, where the reader (which
  // takes the first comment) finds it. Every other segment, other comments
  // included, stays as it was.
  QList<std::pair<qsizetype, qsizetype>> drop;
  if (!FindGeoComments(&drop, why))
    return false;
  QByteArray out;
  out.reserve(m_data.size() + 4 + bytes.size() + 1);
  out.append(m_data.left(2));
  out.append(char(kMarker));
  out.append(char(kCOM));
  out.append(char(length >> 8));
  out.append(char(length & 0xFF));
  out.append(bytes);
  out.append('\0');
  qsizetype from = 2;
  for (const auto& [start, end] : drop) {
    out.append(m_data.mid(from, start - from));
    from = end;
  }
  out.append(m_data.mid(from));
  m_data = out;
  return true;
}

bool TMyJPEG::SaveToFile(const QString& path, QString* why) const
{
  // A temporary file beside the target, renamed over the target only when
  // everything was written.
  return SaveWholeFile(path, m_data, why);
}
