// vl-tool --geotag: the map's geo-reference from a script, without a display.
#include "JpegFiles.h"
#include "app/CommandLine.h"
#include "nav/GeoReference.h"
#include "nav/TMyJPEG.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

namespace {

struct ToolRun
{
  int exitCode;
  QString out, err;
};

// Takes the display variables out of the environment, so a run that needed a window system would
// fail here even on a desktop. The exit code and the output are read after the process has ended,
// or after 20 seconds, which counts as a failure.
ToolRun VlTool(const QStringList& args)
{
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("DISPLAY");
  env.remove("WAYLAND_DISPLAY");
  env.remove("QT_QPA_PLATFORM");
  p.setProcessEnvironment(env);
  p.start(VL_TOOL_PROGRAM, args);
  EXPECT_TRUE(p.waitForFinished(20000));
  return {p.exitCode(), QString::fromLocal8Bit(p.readAllStandardOutput()),
          QString::fromLocal8Bit(p.readAllStandardError())};
}

// A file that cannot be opened reads as empty, so a comparison with expected bytes fails rather
// than passes.
QByteArray ReadAll(const QString& path)
{
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The edges stay text at this stage, minus sign included. Refused are edges without a file to tag,
// the option without its file name, and tagging together with flashing.
TEST(GeoTagCommandLine, Parsing)
{
  const CommandLine cl = CommandLine::parse({"--geotag", "map.jpg", "--edges", "53.5,53.25,-7.25,7.75"});
  EXPECT_TRUE(cl.error.isEmpty());
  EXPECT_EQ(cl.geotagFile, "map.jpg");
  EXPECT_EQ(cl.geotagEdges, "53.5,53.25,-7.25,7.75");
  EXPECT_FALSE(CommandLine::parse({"--edges", "1,0,0,1"}).error.isEmpty());
  EXPECT_FALSE(CommandLine::parse({"--geotag"}).error.isEmpty());
  EXPECT_FALSE(CommandLine::parse({"--geotag", "m.jpg", "--flash", "f.hex"}).error.isEmpty());
  EXPECT_TRUE(CommandLine::usage().contains("--geotag FILE"));
}

TEST(GeoTagCommandLine, WritesReadsAndRefusesWithoutADisplay)
{
  QTemporaryDir dir;
  const QString map = dir.filePath("map.jpg");
  const QByteArray original = MakeJpeg(120, 80);
  {
    // The block ends before the tool starts, which closes the file and so writes out its buffered
    // bytes.
    QFile f(map);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(original);
  }
  ToolRun r = VlTool({"--geotag", map});
  // The exit codes tell the cases apart: 0 for success, 1 for a map that cannot be used or has no
  // reference, 2 for edges that make no sense.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.contains("No GPS position data")) << r.err.toStdString();

  r = VlTool({"--geotag", map, "--edges", "53.5,53.25,7.25,7.75"});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  const QString comment = GeoReference::Comment(53.5, 53.25, 7.25, 7.75);
  // Compares the whole file: the only change is the new segment directly behind the first two
  // bytes, its text closed by a zero byte.
  EXPECT_EQ(ReadAll(map), WithFirstSegment(original, ComSegment(comment.toLatin1() + '\0')));

  r = VlTool({"--geotag", map});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_EQ(r.out, "top 53.500000 bottom 53.250000 left 7.250000 right 7.750000\n");

  const QByteArray tagged = ReadAll(map);
  // In turn: a top below the bottom, three numbers instead of four, a word that is no number, and
  // a latitude beyond 90.
  for (const char* bad : {"53.25,53.5,7.25,7.75", "53.5,53.25,7.25", "x,53.25,7.25,7.75", "95,53,7,8"}) {
    r = VlTool({"--geotag", map, "--edges", bad});
    EXPECT_EQ(r.exitCode, 2) << bad;
    EXPECT_FALSE(r.err.isEmpty()) << bad;
  }
  // The edges are valid here, so the code is 1 for the file and not 2.
  r = VlTool({"--geotag", dir.filePath("missing.jpg"), "--edges", "1,0,0,1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.contains("missing.jpg"));
  EXPECT_EQ(ReadAll(map), tagged) << "refused edges leave the file alone";
}

// A map tagged before by another tool, its comment behind APP0, beside a
// comment of a picture editor: after our tag the file holds exactly one
// geo-reference, ours, first; the editor's comment and every other segment
// stay byte for byte.
TEST(GeoTagCommandLine, ATagOfAnotherToolIsReplacedAndOtherCommentsStay)
{
  QTemporaryDir dir;
  const QString map = dir.filePath("tagged.jpg");
  const QByteArray plain = MakeJpeg(120, 80);
  // The length field at offset 4 counts itself but not the marker, so the segment ends at 4 plus
  // the length; a length of 16 ends it at 20. The casts keep bytes from 0x80 up from turning
  // negative.
  const qsizetype app0End = 4 + ((uchar(plain[4]) << 8) | uchar(plain[5]));
  ASSERT_EQ(uchar(plain[3]), 0xE0) << "APP0 behind the start-of-image marker";
  // Has no closing zero byte, unlike the tool's own comment, and must be read all the same.
  const QByteArray theirs = ComSegment("GEO-Information,50.1:8.2,50.1:8.1,50.0:8.2,50.0:8.1,0.000000");
  const QByteArray editor = ComSegment("Created with GIMP");
  const QByteArray original = plain.left(app0End) + theirs + editor + plain.mid(app0End);
  {
    QFile f(map);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(original);
  }
  ToolRun r = VlTool({"--geotag", map});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_EQ(r.out, "top 50.100000 bottom 50.000000 left 8.100000 right 8.200000\n");

  r = VlTool({"--geotag", map, "--edges", "53.5,53.25,7.25,7.75"});
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  const QByteArray ours = ComSegment(GeoReference::Comment(53.5, 53.25, 7.25, 7.75).toLatin1() + '\0');
  const QByteArray written = ReadAll(map);
  // The old reference is gone from behind APP0, ours stands before APP0, and the editor's comment
  // keeps its place.
  EXPECT_EQ(written, plain.left(2) + ours + plain.mid(2, app0End - 2) + editor + plain.mid(app0End));
  EXPECT_EQ(written.count("GEO-Information"), 1);

  r = VlTool({"--geotag", map});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_EQ(r.out, "top 53.500000 bottom 53.250000 left 7.250000 right 7.750000\n");

  // Tagged again: still one, and the editor's comment still there.
  r = VlTool({"--geotag", map, "--edges", "53.6,53.25,7.25,7.75"});
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_EQ(ReadAll(map).count("GEO-Information"), 1);
  EXPECT_EQ(ReadAll(map).count("Created with GIMP"), 1);
}

// Maps that are no file, or larger than any map: refused at once, naming
// the file and, when too large, its size. Nothing is written.
TEST(GeoTagCommandLine, DevicesFifosAndOversizedFilesAreRefused)
{
  QTemporaryDir dir;
  const QString fifo = dir.filePath("pipe.jpg");
  // Opening a FIFO for reading blocks until a writer comes, and /dev/zero never ends. A tool that
  // read before it looked at the file type would hang until the time limit in VlTool().
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  // A sparse file one byte past the bound, starting as a JPEG.
  const QString large = dir.filePath("large.jpg");
  {
    QFile f(large);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(MakeJpeg());
    ASSERT_TRUE(f.resize(TMyJPEG::kMaxFileSize + 1));
  }
  for (const auto& [path, says] :
       std::vector<std::pair<QString, QString>>{{"/dev/zero", "not a regular file"},
                                                {fifo, "not a regular file"},
                                                {large, QString("%1 bytes, more than the %2")
                                                            .arg(TMyJPEG::kMaxFileSize + 1)
                                                            .arg(TMyJPEG::kMaxFileSize)}}) {
    // Each path is tried for reading and for tagging, as both have to refuse it with the same
    // reason.
    for (const QStringList& args :
         {QStringList{"--geotag", path}, QStringList{"--geotag", path, "--edges", "1,0,0,1"}}) {
      const ToolRun r = VlTool(args);
      EXPECT_EQ(r.exitCode, 1) << path.toStdString();
      EXPECT_TRUE(r.err.contains(path) && r.err.contains(says)) << r.err.toStdString();
    }
  }
  // The size is unchanged after the attempt to tag it.
  EXPECT_EQ(QFileInfo(large).size(), TMyJPEG::kMaxFileSize + 1);
}

// A map of exactly the bound is read whole.
TEST(JpegFileLimits, AMapAtTheSizeBoundIsReadOneByteMoreIsRefused)
{
  QTemporaryDir dir;
  const QString path = dir.filePath("bound.jpg");
  // The corners are 1:2, 1:1, 0:2 and 0:1, and the text runs to the end of its segment without a
  // zero byte.
  const QByteArray tagged = WithFirstSegment(MakeJpeg(), ComSegment("GEO-Information,1:2,1:1,0:2,0:1,0"));
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(tagged);
    ASSERT_TRUE(f.resize(TMyJPEG::kMaxFileSize)); // zeros behind the end-of-image marker
  }
  TMyJPEG j;
  QString why;
  ASSERT_TRUE(j.LoadFromFile(path, &why)) << why.toStdString();
  EXPECT_EQ(j.data().size(), TMyJPEG::kMaxFileSize);
  EXPECT_EQ(j.GetComment(), "GEO-Information,1:2,1:1,0:2,0:1,0");
  // Emptied, so that the check at the end speaks of the refused load and not of bytes left from
  // the first one.
  j = TMyJPEG();
  {
    QFile f(path);
    // ReadWrite keeps the content, where WriteOnly alone would cut the file to nothing first.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.resize(TMyJPEG::kMaxFileSize + 1));
  }
  EXPECT_FALSE(j.LoadFromFile(path, &why));
  EXPECT_TRUE(why.contains(QString::number(TMyJPEG::kMaxFileSize + 1))) << why.toStdString();
  EXPECT_TRUE(j.data().isEmpty());
}

} // namespace
