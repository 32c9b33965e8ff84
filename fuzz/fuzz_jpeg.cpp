// The JPEG comment reader and writer on arbitrary bytes. The first byte
// says how many of the following bytes are the comment to write, the rest
// is the file. A comment written must read back as written (up to its
// first 0 byte), and every other byte of the file must be kept, but for the
// geo-reference comments the writer takes out.
#include "nav/TMyJPEG.h"

#include <QByteArray>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0)
    return 0;
  const size_t textLen = std::min<size_t>(data[0], size - 1);
  const QString text = QString::fromLatin1(reinterpret_cast<const char*>(data + 1), qsizetype(textLen));
  const QByteArray file(reinterpret_cast<const char*>(data + 1 + textLen), qsizetype(size - 1 - textLen));

  TMyJPEG jpeg;
  jpeg.setData(file);
  QString read;
  int payload = -1;
  const TMyJPEG::Comment c = jpeg.ReadComment(&read, &payload);
  if (c == TMyJPEG::Comment::Found && (payload < 0 || payload > TMyJPEG::kMaxCommentPayload))
    std::abort();
  (void)jpeg.GetComment();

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
  // Behind our comment: the file's bytes behind its start-of-image marker,
  // but for whole comment segments that are geo-references.
  const QByteArray rest = jpeg.data().mid(qsizetype(2 + 4 + textLen + 1));
  const QByteArray old = file.mid(2);
  qsizetype i = 0, j = 0;
  while (i < old.size()) {
    if (j < rest.size() && old[i] == rest[j]) {
      // Take the same byte, unless a geo-reference comment starts here that
      // the writer took out (its bytes may happen to match what follows).
      const bool geoHere = i + 4 <= old.size() && uint8_t(old[i]) == 0xFF && uint8_t(old[i + 1]) == 0xFE;
      const int len = geoHere ? (uint8_t(old[i + 2]) << 8 | uint8_t(old[i + 3])) : 0;
      if (!geoHere || len < 2 || i + 2 + len > old.size() ||
          !TMyJPEG::IsGeoComment(old.mid(i + 4, len - 2)) || old.mid(i, 2 + len) == rest.mid(j, 2 + len)) {
        ++i;
        ++j;
        continue;
      }
    }
    if (i + 4 > old.size() || uint8_t(old[i]) != 0xFF || uint8_t(old[i + 1]) != 0xFE)
      std::abort();
    const int len = uint8_t(old[i + 2]) << 8 | uint8_t(old[i + 3]);
    if (len < 2 || i + 2 + len > old.size() || !TMyJPEG::IsGeoComment(old.mid(i + 4, len - 2)))
      std::abort(); // only whole geo-reference comments may go
    i += 2 + len;
  }
  if (j != rest.size())
    std::abort();
  return 0;
}
