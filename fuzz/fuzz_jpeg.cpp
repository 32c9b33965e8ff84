// The JPEG comment reader and writer on arbitrary bytes. The first byte
// says how many of the following bytes are the comment to write, the rest
// is the file. A comment written must read back as written (up to its
// first 0 byte), and every other byte of the file must be kept, but for the
// geo-reference comments the writer takes out.
#include "nav/TMyJPEG.h"

#include <QByteArray>
#include <cstdlib>

namespace {

// Whatever the file, a comment found holds no more than a comment may.
void checkRead(TMyJPEG& jpeg)
{
  QString read;
  int payload = -1;
  const TMyJPEG::Comment c = jpeg.ReadComment(&read, &payload);
  if (c == TMyJPEG::Comment::Found && (payload < 0 || payload > TMyJPEG::kMaxCommentPayload))
    std::abort();
  (void)jpeg.GetComment();
}

// The file as the writer must leave it: behind the start-of-image marker our
// comment segment (ours), then the file's bytes behind that marker, but for
// the comment segments before the picture data that are geo-references,
// found here by walking the marker segments once more.
QByteArray expectedAfterWrite(const QByteArray& file, const QByteArray& ours)
{
  QByteArray written = file.left(2) + ours;
  const auto u = [&file](qsizetype k) { return uint8_t(file[k]); };
  qsizetype pos = 2, kept = 2;
  while (pos + 2 <= file.size() && u(pos) == 0xFF) {
    const uint8_t m = u(pos + 1);
    if (m == 0xFF) {
      ++pos;
      continue;
    }
    if (m == 0xDA || m == 0xD9)
      break;
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      pos += 2;
      continue;
    }
    if (pos + 4 > file.size())
      break;
    const int len = u(pos + 2) << 8 | u(pos + 3);
    if (len < 2 || pos + 2 + len > file.size())
      break;
    if (m == 0xFE && TMyJPEG::IsGeoComment(file.mid(pos + 4, len - 2))) {
      written += file.mid(kept, pos - kept);
      kept = pos + 2 + len;
    }
    pos += 2 + len;
  }
  return written + file.mid(kept);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0)
    return 0;
  const size_t textLen = std::min<size_t>(data[0], size - 1);
  const QString text = QString::fromLatin1(reinterpret_cast<const char*>(data + 1), qsizetype(textLen));
  const QByteArray file(reinterpret_cast<const char*>(data + 1 + textLen), qsizetype(size - 1 - textLen));

  TMyJPEG jpeg;
  jpeg.setData(file);
  checkRead(jpeg);

  QString why;
  if (!jpeg.SetComment(text, &why)) {
    if (why.isEmpty() || jpeg.data() != file)
      std::abort(); // refused: a reason, and the bytes untouched
    return 0;
  }
  QString back;
  const TMyJPEG::Comment again = jpeg.ReadComment(&back);
  const QString expected = text.left(text.indexOf(QChar(0)) < 0 ? text.size() : text.indexOf(QChar(0)));
  if (again != TMyJPEG::Comment::Found || back != expected)
    std::abort();
  if (jpeg.data() != expectedAfterWrite(file, jpeg.data().mid(2, qsizetype(4 + textLen + 1))))
    std::abort();
  return 0;
}
