// vl-tool --geotag: the map's geo-reference from a script, without a display.
#include "JpegFiles.h"
#include "app/CommandLine.h"
#include "nav/GeoReference.h"
#include "nav/TMyJPEG.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct ToolRun
{
  int exitCode;
  QString out, err;
};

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

QByteArray ReadAll(const QString& path)
{
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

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
    QFile f(map);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(original);
  }
  ToolRun r = VlTool({"--geotag", map});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.contains("No GPS position data")) << r.err.toStdString();

  r = VlTool({"--geotag", map, "--edges", "53.5,53.25,7.25,7.75"});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  const QString comment = GeoReference::Comment(53.5, 53.25, 7.25, 7.75);
  EXPECT_EQ(ReadAll(map), WithFirstSegment(original, ComSegment(comment.toLatin1() + '\0')));

  r = VlTool({"--geotag", map});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_EQ(r.out, "top 53.500000 bottom 53.250000 left 7.250000 right 7.750000\n");

  const QByteArray tagged = ReadAll(map);
  for (const char* bad : {"53.25,53.5,7.25,7.75", "53.5,53.25,7.25", "x,53.25,7.25,7.75", "95,53,7,8"}) {
    r = VlTool({"--geotag", map, "--edges", bad});
    EXPECT_EQ(r.exitCode, 2) << bad;
    EXPECT_FALSE(r.err.isEmpty()) << bad;
  }
  r = VlTool({"--geotag", dir.filePath("missing.jpg"), "--edges", "1,0,0,1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.contains("missing.jpg"));
  EXPECT_EQ(ReadAll(map), tagged) << "refused edges leave the file alone";
}

} // namespace
