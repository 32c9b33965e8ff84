// The JPEG comment reader and writer on arbitrary bytes. The first byte
// says how many of the following bytes are the comment to write, the rest
// is the file. A comment written must read back as written (up to its
// first 0 byte), and every byte behind the replaced comment must be kept.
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
  // The picture behind the comment is kept byte for byte.
  if (!file.endsWith(jpeg.data().mid(2 + 4 + textLen + 1)))
    std::abort();
  return 0;
}
