// The mixer table: the reply, the write payload, the balance check and .vlm files.
#include "params/MixerTable.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

namespace {

// Rows are motors, columns Gas, Nick, Roll, Yaw. Apart from Gas each column adds up to 0, for
// example Yaw 64 + 64 - 64 - 64, so CheckMixer finds this table balanced. The tests below rely on
// these numbers.
MixerGrid quadro()
{
  MixerGrid g;
  g.name = "Quadro";
  const int t[4][4] = {{64, 64, 0, 64}, {64, -64, 0, 64}, {64, 0, -64, -64}, {64, 0, 64, -64}};
  for (int m = 0; m < 4; ++m)
    for (int c = 0; c < 4; ++c)
      g.f[size_t(m)][size_t(c)] = t[m][c];
  return g;
}

TEST(MixerTable, QuadrocopterBalancesAndOneChangedColumnWarns)
{
  MixerGrid g = quadro();
  EXPECT_EQ(CheckMixer(g), (std::array<bool, 3>{true, true, true}));
  // Nick now adds up to 60 - 64 = -4, so only the first of the three results turns false.
  g.f[0][1] = 60;
  EXPECT_EQ(CheckMixer(g), (std::array<bool, 3>{false, true, true}));
}

TEST(MixerTable, MotorsWithoutGasDoNotCount)
{
  MixerGrid g = quadro();
  // An eighth motor with 100, -50 and 25 would upset all three sums, but at Gas 0 it is left out.
  // A negative Gas is left out as well; from Gas 1 on the motor counts and all three results turn
  // false.
  g.f[7] = {0, 100, -50, 25};
  EXPECT_EQ(CheckMixer(g), (std::array<bool, 3>{true, true, true}));
  g.f[7][0] = -1;
  EXPECT_EQ(CheckMixer(g), (std::array<bool, 3>{true, true, true}));
  g.f[7][0] = 1;
  EXPECT_EQ(CheckMixer(g), (std::array<bool, 3>{false, false, false}));
}

TEST(MixerTable, ReplyFactorsAreLimitedAndAWrongRevisionChangesNothing)
{
  uint8_t p[77] = {1, 'H', 'e', 'x', 'a'};
  // Byte 12 follows the 11 name bytes 1 to 11 and must end the name. Whatever the reply has there
  // is replaced by 0.
  p[12] = 'X';
  p[13] = 0x83; // motor 1 Gas -125
  p[14] = 0x80; // motor 1 Nick -128
  p[15] = 0x7F; // 127
  p[16] = 0x40;
  MixerTable t;
  MixerGrid g;
  ASSERT_TRUE(MixerFromReply(p, 77, t, g));
  EXPECT_EQ(g.name, "Hexa");
  // The bytes are signed and limited to -125..125: 0x80 is -128 and becomes -125, 0x7F is 127 and
  // becomes 125, while 0x83 is just -125 and stays.
  EXPECT_EQ(g.f[0], (std::array<int, 4>{-125, -125, 125, 64}));
  EXPECT_EQ(t.bytes[12], 0);
  EXPECT_EQ(t.revision(), 1);

  p[0] = 2;
  const MixerTable before = t;
  const MixerGrid gBefore = g;
  // Without a change in the factors a refused reply that was copied all the same would go
  // unnoticed: motor 1 Gas would now read 5 instead of -125.
  p[13] = 5;
  EXPECT_FALSE(MixerFromReply(p, 77, t, g));
  EXPECT_EQ(t.bytes, before.bytes);
  EXPECT_EQ(g.f, gBefore.f);
}

TEST(MixerTable, WritePayloadEndsWithSixteenBytesFF)
{
  MixerTable t;
  t.bytes[0] = 1;
  MixerGrid g = quadro();
  // Sixteen characters, of which the 11 that fit in bytes 1 to 11 go out.
  g.name = "Quadro-long-name";
  g.f[11] = {-125, 125, -1, 0};
  const MixerTable out = MixerForWrite(t, g);
  EXPECT_EQ(out.bytes[0], 1);
  EXPECT_EQ(out.name(), "Quadro-long");
  EXPECT_EQ(out.bytes[12], 0);
  EXPECT_EQ(out.factor(1, 1), -64);
  EXPECT_EQ(out.factor(11, 0), -125);
  EXPECT_EQ(out.factor(11, 2), -1);
  // Byte 0 is the revision, bytes 1 to 12 hold the name and its closing 0, and 12 motors with 4
  // factors take the 48 bytes from 13 to 60. That leaves bytes 61 to 76 for the filler.
  for (int i = 13 + 48; i < 77; ++i)
    EXPECT_EQ(out.bytes[size_t(i)], 0xFF) << i;
  EXPECT_EQ(t.bytes, out.bytes) << "the record keeps what was sent";
}

TEST(MixerTable, FileRoundTripAndRefusals)
{
  QTemporaryDir dir;
  const QString path = dir.filePath("quadro.vlm");
  MixerTable t;
  t.bytes[0] = 1;
  MixerGrid g = quadro();
  ASSERT_TRUE(SaveMixerFile(path, t, g).ok());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray text = f.readAll();
  // Either layout passes, with or without an empty line between the sections. Version comes from
  // the table's revision byte, Name and the factors from the grid.
  EXPECT_TRUE(text.startsWith("[Info]\r\nName=Quadro\r\nVersion=1\r\n[Gas]\r\nMotor1=64\r\n") ||
              text.startsWith("[Info]\r\nName=Quadro\r\nVersion=1\r\n\r\n[Gas]\r\nMotor1=64\r\n"))
      << text.toStdString();
  EXPECT_TRUE(text.contains("[Yaw]\r\nMotor1=64\r\nMotor2=64\r\nMotor3=-64\r\n"));

  MixerTable t2;
  MixerGrid back;
  ASSERT_TRUE(LoadMixerFile(path, t2, back).ok());
  EXPECT_EQ(back.f, g.f);
  EXPECT_EQ(back.name, "Quadro");
  EXPECT_EQ(t2.revision(), 1);
  // Loading sets the revision in the table but puts the factors only into the grid; MixerForWrite
  // brings them into the table bytes.
  EXPECT_EQ(t2.factor(0, 0), 0) << "the table bytes wait for the next write";

  // A table never read is saved as version 1, so its file loads again.
  MixerTable never;
  ASSERT_TRUE(SaveMixerFile(dir.filePath("never.vlm"), never, g).ok());
  EXPECT_TRUE(LoadMixerFile(dir.filePath("never.vlm"), t2, back).ok());

  QFile old(dir.filePath("old.vlm"));
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  // Motor1=200 would change the grid if the values were taken before the version is checked.
  old.write("[Info]\r\nName=Old\r\nVersion=0\r\n[Gas]\r\nMotor1=200\r\n");
  old.close();
  MixerGrid kept = back;
  const auto res = LoadMixerFile(old.fileName(), t2, back);
  EXPECT_EQ(res.status, MixerFileResult::Status::Incompatible);
  EXPECT_EQ(res.error, "Mixer file not compatible !");
  EXPECT_EQ(back.f, kept.f);
}

// What is no mixer file: /dev/zero took 2 GB and died, a FIFO blocked, a
// file past the size bound was read whole. Each is refused naming the file.
TEST(MixerTable, DevicesFifosZeroBytesAndHugeFilesAreRefused)
{
  QTemporaryDir dir;
  const QString fifo = dir.filePath("pipe.vlm");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  // The file is closed, and so fully written, when f goes out of scope, before the loader opens it
  // by the returned name.
  auto file = [&](const char* name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
  };
  const QByteArray good = "[Info]\r\nName=Q\r\nVersion=1\r\n[Gas]\r\nMotor1=64\r\n";
  const std::vector<std::pair<QString, QString>> cases{
      {"/dev/zero", "not a regular file"},
      {fifo, "not a regular file"},
      {file("zero.vlm", good + '\0'), "0 byte at byte 45"},
      {file("huge.vlm", good.leftJustified((1 << 20) + 1, ';')), "1048577 bytes"},
  };
  for (const auto& [path, says] : cases) {
    MixerTable t;
    MixerGrid g = quadro();
    const auto res = LoadMixerFile(path, t, g);
    EXPECT_EQ(res.status, MixerFileResult::Status::FileError) << path.toStdString();
    EXPECT_TRUE(res.error.contains(path) && res.error.contains(says)) << res.error.toStdString();
    EXPECT_EQ(g.f, quadro().f);
  }
  // At the bound it loads.
  MixerTable t;
  MixerGrid g;
  // Exactly 1048576 bytes, one fewer than the refused file. The padding is a single line starting
  // with a semicolon, so the values before it still load.
  const auto res = LoadMixerFile(file("bound.vlm", good.leftJustified(1 << 20, ';')), t, g);
  ASSERT_TRUE(res.ok()) << res.error.toStdString();
  EXPECT_EQ(g.f[0][0], 64);
}

TEST(MixerTable, FileValuesOutsideTheRangeAreClamped)
{
  QTemporaryDir dir;
  QFile f(dir.filePath("wild.vlm"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // Section and key names match in any case, and plain line feeds will do. Motor12 is row 11, and
  // a file without a name gets "leer".
  f.write("[info]\nversion=1\n[GAS]\nmotor1=200\nMotor2=-300\n[Nick]\nMotor12=7\n");
  f.close();
  MixerTable t;
  MixerGrid g;
  bool clamped = false;
  ASSERT_TRUE(LoadMixerFile(f.fileName(), t, g, &clamped).ok());
  EXPECT_TRUE(clamped);
  EXPECT_EQ(g.f[0][0], 125);
  EXPECT_EQ(g.f[1][0], -125);
  EXPECT_EQ(g.f[11][1], 7);
  EXPECT_EQ(g.name, "leer");
}

} // namespace
