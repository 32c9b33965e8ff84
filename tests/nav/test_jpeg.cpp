// The JPEG comment: reading it and splicing a new one into the file's own
// bytes.
#include "JpegFiles.h"
#include "nav/GeoTagFile.h"
#include "nav/TMyJPEG.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Takes bytes of any kind, since the tests below also pass a PNG, cut-off files and nothing at
// all.
TMyJPEG Jpeg(const QByteArray& bytes)
{
  TMyJPEG j;
  j.setData(bytes);
  return j;
}

TEST(JpegComment, ReadingCases)
{
  const QByteArray plain = MakeJpeg();
  // The cases that cut at byte 20 need APP0 to come first: 2 bytes of start marker, 2 of segment
  // marker and a segment length of 16 end there.
  ASSERT_EQ(plain.left(4), QByteArray("\xFF\xD8\xFF\xE0", 4)) << "Qt writes APP0 first";
  // The length is given because the data holds zero bytes, at which a plain literal would end.
  QByteArray png("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
  QByteArray afterScan = plain;
  // Goes in before the last two bytes, the end-of-image marker, so it lies behind the scan, where
  // the reading no longer looks.
  afterScan.insert(afterScan.size() - 2, ComSegment("behind the picture"));
  // The segment claims 9 bytes, 2 for the length and 7 of text, but the cut at 8 leaves just "cu"
  // of the text.
  QByteArray truncatedSegment = WithFirstSegment(plain.left(2), ComSegment("cut off")).left(8);
  QByteArray noMarker = plain.left(2) + QByteArray("\x12\x34\x56\x78", 4) + ComSegment("x");

  struct Case
  {
    const char* name;
    QByteArray bytes;
    TMyJPEG::Comment result;
    QString text;
  };
  // The limit of 256 applies to the payload, and a longer one gives no text at all. An empty
  // comment is Found, which keeps it apart from None.
  const Case cases[] = {
      {"first segment", WithFirstSegment(plain, ComSegment(QByteArray("GEO-Information,1:2", 19) + '\0')),
       TMyJPEG::Comment::Found, "GEO-Information,1:2"},
      {"without a zero byte the whole payload", WithFirstSegment(plain, ComSegment("no terminator")),
       TMyJPEG::Comment::Found, "no terminator"},
      {"text stops at the first zero", WithFirstSegment(plain, ComSegment(QByteArray("ab\0cd", 5))),
       TMyJPEG::Comment::Found, "ab"},
      {"behind the APP0 segment", plain.left(20) + ComSegment("later") + plain.mid(20),
       TMyJPEG::Comment::Found, "later"},
      {"empty payload", WithFirstSegment(plain, ComSegment("")), TMyJPEG::Comment::Found, ""},
      {"256 bytes are read", WithFirstSegment(plain, ComSegment(QByteArray(256, 'a'))),
       TMyJPEG::Comment::Found, QString(256, 'a')},
      {"257 bytes are too long", WithFirstSegment(plain, ComSegment(QByteArray(257, 'a'))),
       TMyJPEG::Comment::TooLong, ""},
      {"no comment", plain, TMyJPEG::Comment::None, ""},
      {"only behind the scan", afterScan, TMyJPEG::Comment::None, ""},
      {"segment runs past the end", truncatedSegment, TMyJPEG::Comment::None, ""},
      {"garbage where a marker belongs", noMarker, TMyJPEG::Comment::None, ""},
      {"a PNG", png, TMyJPEG::Comment::None, ""},
      {"start-of-image only", QByteArray("\xFF\xD8", 2), TMyJPEG::Comment::None, ""},
      {"nothing", QByteArray(), TMyJPEG::Comment::None, ""},
  };
  for (const Case& c : cases) {
    QString text;
    EXPECT_EQ(Jpeg(c.bytes).ReadComment(&text), c.result) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
  }
  // GetComment() has no result code, so it returns this word when there is no comment.
  EXPECT_EQ(Jpeg(plain).GetComment(), "ERROR");
}

TEST(JpegComment, EveryTruncationOfATaggedFileIsReadSafely)
{
  TMyJPEG j = Jpeg(MakeJpeg());
  QString why;
  ASSERT_TRUE(j.SetComment("GEO-Information,1:2,3:4,5:6,7:8,0", &why));
  const QByteArray tagged = j.data();
  for (qsizetype n = 0; n <= tagged.size(); ++n) {
    QString text;
    const auto r = Jpeg(tagged.left(n)).ReadComment(&text);
    // The whole segment must be present: 2 bytes of start marker, 4 of marker and length, and 34
    // of payload, which is 33 characters and the zero byte. At 39 bytes only that zero is missing,
    // and the answer is still None.
    if (n >= 2 + 4 + 34)
      EXPECT_EQ(r, TMyJPEG::Comment::Found) << n;
    else
      EXPECT_EQ(r, TMyJPEG::Comment::None) << n;
  }
}

TEST(JpegComment, SetCommentSplicesAndKeepsEveryOtherByte)
{
  const QByteArray plain = MakeJpeg();
  const QByteArray text = "GEO-Information,53.5:7.75,53.5:7.25,53.25:7.75,53.25:7.25,0.000000";
  const QByteArray segment = ComSegment(text + '\0');
  // The length counts its own two bytes and the closing zero. For these 66 characters that is 69,
  // which fits the low byte.
  ASSERT_EQ(uint8_t(segment[3]), text.size() + 3) << "length = text + 3";

  // First segment not a comment: it is kept whole behind ours.
  TMyJPEG j = Jpeg(plain);
  QString why;
  ASSERT_TRUE(j.SetComment(QString::fromLatin1(text), &why)) << why.toStdString();
  EXPECT_EQ(j.data(), WithFirstSegment(plain, segment));
  EXPECT_EQ(j.GetComment(), QString::fromLatin1(text));

  // Our own comment again: replaced, not doubled.
  ASSERT_TRUE(j.SetComment("second", &why));
  EXPECT_EQ(j.data(), WithFirstSegment(plain, ComSegment(QByteArray("second") + '\0')));

  // A comment that is not first stays where it is.
  const QByteArray laterComment = plain.left(20) + ComSegment("keep me") + plain.mid(20);
  // Neither first nor a geo-reference, so the new comment goes in front and this one keeps its
  // place behind APP0.
  TMyJPEG k = Jpeg(laterComment);
  ASSERT_TRUE(k.SetComment("ours", &why));
  EXPECT_EQ(k.data(), WithFirstSegment(laterComment, ComSegment(QByteArray("ours") + '\0')));
  EXPECT_EQ(k.GetComment(), "ours");

  // A comment of another kind directly behind the start-of-image marker
  // stays too, behind ours; a geo-reference anywhere before the picture
  // data goes, so there is exactly one, first.
  const QByteArray editor = ComSegment("Created with GIMP");
  // Leading separators, a colon behind the header and bytes after the zero do not hide a
  // geo-reference.
  const QByteArray theirs = ComSegment(QByteArray(",,GEO-Information:1:2,1:1,0:2,0:1,0") + '\0' + "rest");
  // The order is start marker, editor's comment, APP0, the old reference, then the rest of the
  // picture.
  const QByteArray both = WithFirstSegment(plain.left(20) + theirs + plain.mid(20), editor);
  TMyJPEG m = Jpeg(both);
  ASSERT_TRUE(m.SetComment(QString::fromLatin1(text), &why)) << why.toStdString();
  EXPECT_EQ(m.data(), WithFirstSegment(WithFirstSegment(plain, editor), segment));
  EXPECT_EQ(m.GetComment(), QString::fromLatin1(text));
  // The first word decides. Separators before it are skipped, a longer word does not match, and a
  // zero byte in front ends the text before any word.
  EXPECT_TRUE(TMyJPEG::IsGeoComment(":GEO-Information,1"));
  EXPECT_FALSE(TMyJPEG::IsGeoComment("GEO-Informations,1"));
  EXPECT_FALSE(TMyJPEG::IsGeoComment(QByteArray("\0GEO-Information", 16)));
}

TEST(JpegComment, SetCommentRefusesWhatItCannotSpliceSafely)
{
  QString why;
  TMyJPEG png = Jpeg(QByteArray("\x89PNG\r\n\x1A\n", 8));
  EXPECT_FALSE(png.SetComment("x", &why));
  EXPECT_FALSE(why.isEmpty());
  EXPECT_EQ(png.data(), QByteArray("\x89PNG\r\n\x1A\n", 8)) << "left as it was";

  // The comment segment claims 0x0100 = 256 bytes, but two follow its length field. Its end is
  // unknown, so nothing is spliced and the bytes stay.
  const QByteArray broken = QByteArray("\xFF\xD8\xFF\xFE\x01\x00xx", 8);
  TMyJPEG b = Jpeg(broken);
  EXPECT_FALSE(b.SetComment("x", &why));
  EXPECT_EQ(b.data(), broken);

  TMyJPEG big = Jpeg(MakeJpeg());
  // The length field has 16 bits, so it holds at most 65535. Two bytes for itself, 65533
  // characters and the zero make 65536; one character fewer just fits.
  EXPECT_FALSE(big.SetComment(QString(65533, 'a'), &why)) << "65536 bytes do not fit a segment";
  EXPECT_TRUE(big.SetComment(QString(65532, 'a'), &why));
}

TEST(JpegFile, SavedThroughATemporaryFileAndFailuresSayWhy)
{
  QTemporaryDir dir;
  const QString path = dir.filePath("map.jpg");
  TMyJPEG j = Jpeg(MakeJpeg());
  QString why;
  ASSERT_TRUE(j.SaveToFile(path, &why)) << why.toStdString();
  TMyJPEG back;
  ASSERT_TRUE(back.LoadFromFile(path, &why));
  EXPECT_EQ(back.data(), j.data());
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"map.jpg"}) << "no scratch file left";

  // A folder that is a file: nothing can be written there.
  EXPECT_FALSE(j.SaveToFile(path + "/inside.jpg", &why));
  EXPECT_FALSE(why.isEmpty());
  EXPECT_FALSE(back.LoadFromFile(dir.filePath("missing.jpg"), &why));
  EXPECT_FALSE(why.isEmpty());
  // The failed save left no scratch file behind either, and the map is still there.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"map.jpg"});
}

// What a map's comment says, as the window and the command line both show
// it: the kind, the comment's text and the message, from the file's bytes.
TEST(MapComment, EachKindOfCommentWithItsMessage)
{
  const QByteArray plain = MakeJpeg();
  // Puts the text first in the file with a closing zero byte, which counts towards the payload:
  // 300 characters are reported as 301 bytes.
  const auto with = [&](const QByteArray& text) { return WithFirstSegment(plain, ComSegment(text + '\0')); };
  using Found = geotag::Comment::Found;
  struct Case
  {
    const char* name;
    QByteArray bytes;
    Found found;
    QString message;
  };
  const Case cases[] = {
      {"geo-reference", with(GeoReference::Comment(53.5, 53.25, 7.25, 7.75).toLatin1()), Found::GeoReference,
       ""},
      {"no comment", plain, Found::None, "No GPS position data found in picture."},
      {"longer than GPS data", with(QByteArray(300, 'x')), Found::TooLong,
       "The JPEG comment has 301 bytes, more than the 256 that GPS data may have: it is not read."},
      {"another header", with("GEO-Info,1:2,3:4,5:6,7:8,0"), Found::Unreadable,
       "Wrong header in JPEG comment!"},
      {"nine words", with("GEO-Information,1:2,3:4,5:6,7:8"), Found::Unreadable,
       "Illegal GPS JPEG comment! \n\r9 words not 10 !"},
      {"a number too large", with("GEO-Information,1e999:2,3:4,5:6,7:8,0"), Found::Unreadable,
       "Can't read GPS coordinates from JPEG comment !"},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so corners from an earlier comment cannot pass for this one's.
    GeoReference geo;
    const geotag::Comment got = geotag::ReadComment(c.bytes, &geo);
    EXPECT_EQ(got.found, c.found) << c.name;
    EXPECT_EQ(got.message, c.message) << c.name;
    if (c.found == Found::GeoReference) {
      EXPECT_TRUE(got.text.startsWith("GEO-Information,53.500000:7.750000,")) << c.name;
      // Corner 3 lies on the bottom edge and corner 2 on the left one, so the two checks cover
      // both directions.
      EXPECT_EQ(geo.CornerLat(3), 53.25) << c.name;
      EXPECT_EQ(geo.CornerLon(2), 7.25) << c.name;
    }
  }
}

// A map file is a regular JPEG file; anything else is refused with a reason.
TEST(MapComment, LoadTakesOnlyAJpegFile)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Both names end in .jpg, so the bytes have to decide and not the name.
  const QString jpeg = dir.filePath("map.jpg"), text = dir.filePath("notes.jpg");
  const QByteArray bytes = MakeJpeg();
  for (const auto& [path, content] : {std::pair{jpeg, bytes}, std::pair{text, QByteArray("just text")}}) {
    // The file closes at the end of each pass, so its bytes are on disk before Load() reads them.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(content), content.size());
  }
  QByteArray got;
  QString why;
  EXPECT_TRUE(geotag::Load(jpeg, &got, &why)) << why.toStdString();
  EXPECT_EQ(got, bytes);
  // Cleared, so that the check below shows a refused file hands back no bytes.
  got.clear();
  EXPECT_FALSE(geotag::Load(text, &got, &why));
  EXPECT_EQ(why, "The file is not a JPEG picture.");
  EXPECT_TRUE(got.isEmpty());
  EXPECT_FALSE(geotag::Load(dir.filePath("missing.jpg"), &got, &why));
  EXPECT_FALSE(why.isEmpty());
  EXPECT_FALSE(geotag::Load(dir.path(), &got, &why)) << "a folder is no map";
}

} // namespace
