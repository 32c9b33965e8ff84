// Parameter files (.vlp) through real files in a temporary folder.
#include "common/Files.h"
#include "params/ParameterFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Fills each byte with its own value, 200 at offset 0 down to 122 at offset 78, so a byte copied
// to a wrong offset shows up. Offset 78 is then set to 1, because its key ServoNickInvert is a
// flag and 122 would not come back from a file. The name is set last, as the loop has already
// written over its bytes.
ParameterSet boardSet()
{
  ParameterSet r;
  for (int i = 0; i < ParameterSet::kSize; ++i)
    r[i] = uint8_t(200 - i);
  r[78] = 1;
  r.setName("Sport, hart");
  return r;
}

TEST(ParameterFile, RoundTripGivesBackEveryKeyAndLeavesTheOtherBytes)
{
  QTemporaryDir dir;
  const QString path = dir.filePath("set.vlp");
  const ParameterSet saved = boardSet();
  ASSERT_TRUE(SaveParameterFile(path, saved).ok());

  ParameterSet loaded;
  // These offsets have no key in the file. They get values unlike the saved ones, for example 0x55
  // = 85 at offset 30 where the saved set has 170, so a loader that touched them would be caught.
  // The largest factor is 13, and 13 * 0x11 = 221 still fits a byte.
  for (int i : {0, 1, 30, 79, 80, 81, 82})
    loaded[i] = uint8_t(0x11 * (i % 13 + 1));
  const ParameterSet before = loaded;
  ASSERT_TRUE(LoadParameterFile(path, loaded).ok());
  // Walks the whole record: offsets without a key must still hold what the target had before the
  // load, the others must hold what was saved. The name bytes behind offset 82 fall in the second
  // group.
  for (int i = 0; i < ParameterSet::kSize; ++i) {
    if (i == 0 || i == 1 || i == 30 || (i >= 79 && i <= 82))
      EXPECT_EQ(loaded[i], before[i]) << "offset " << i << " has no key";
    else
      EXPECT_EQ(loaded[i], saved[i]) << "offset " << i;
  }
  EXPECT_EQ(loaded.name(), "Sport, hart");
}

TEST(ParameterFile, NewFileHasEveryKeyInOrderWithCrlf)
{
  QTemporaryDir dir;
  const QString path = dir.filePath("new.vlp");
  ParameterSet r;
  r.setName("Test");
  r[17] = 42;
  ASSERT_TRUE(SaveParameterFile(path, r).ok());
  const QByteArray text = readAll(path);
  EXPECT_FALSE(text.contains("\n") && text.count("\n") != text.count("\r\n")) << "every line ends in CRLF";
  // The start of the file is compared as one string, which pins the order of the first three keys
  // as well as their spelling and line ends.
  EXPECT_TRUE(text.startsWith("[Setup]\r\nName=Test\r\nIniVersion=1\r\nGlobalConfig=0\r\n"))
      << text.toStdString();
  EXPECT_TRUE(text.contains("[Stick]\r\nNick_Roll-P=42\r\n"));
  EXPECT_TRUE(text.contains("ServoNickInvert=0\r\n"));
  // Sections in the order of their first key.
  QList<qsizetype> at;
  // indexOf gives -1 for a section that is missing. That is smaller than the position before it,
  // so the order check in the next loop also fails on a lost section.
  for (const char* s : {"[Setup]", "[Channels]", "[Stick]", "[Altitude]", "[Gyro]", "[Others]", "[User]",
                        "[Camera]", "[Loop]", "[Coupling]", "[Output]", "[Routra]"})
    at << text.indexOf(s);
  for (int i = 1; i < at.size(); ++i)
    EXPECT_GT(at[i], at[i - 1]) << i;
  // Keys in table order within a section.
  EXPECT_LT(text.indexOf("Setpoint="),
            text.indexOf("MinGas=30") < 0 ? text.indexOf("Barometric-D=") : text.size());
  // Offsets 2 to 78 without 30 make 76 keys; Name and IniVersion are the other 2. A new key in the
  // table changes this sum, and the 73 in the test that saves over a pilot's file.
  EXPECT_EQ(text.count('='), 2 + 76);
}

TEST(ParameterFile, HandWrittenFileFollowsTheWindowsRules)
{
  // Section and key names differ in case from what a save writes, and blanks stand round the
  // equals sign and behind the name. The version line matters for the channel checks: without it
  // Nick would land at offset 4 instead of 2.
  const QByteArray text = "; written by hand\r\n"
                          "[setup]\r\n"
                          "NAME = My, set  \r\n"
                          "iniversion=1\r\n"
                          "\r\n"
                          "[CHANNELS]\r\n"
                          "nick=2\r\n"
                          "Nick=7\r\n"
                          "; Roll=6\r\n"
                          "[gyro]\r\n"
                          "p=300\r\n"
                          "I=abc\r\n"
                          "[Camera]\r\n"
                          "ServoNickInvert=1\r\n";
  ParameterSet r;
  ASSERT_TRUE(LoadParameterText(text, r).ok());
  EXPECT_EQ(r.name(), "My, set");
  EXPECT_EQ(r[2], 2) << "the first of duplicate keys wins";
  EXPECT_EQ(r[3], 2) << "a commented key is not there: its default";
  // 300 is 256 + 44, so 44 is stored; the value is cut to a byte and not clamped to 255.
  EXPECT_EQ(r[24], 300 & 0xFF) << "low 8 bits";
  EXPECT_EQ(r[25], 150) << "not a number: the default";
  EXPECT_EQ(r[78], 1);
}

TEST(ParameterFile, SignatureOfAUtf8EditorDoesNotHideTheVersion)
{
  // The three signature bytes stand directly before [Setup]. If they were taken as part of that
  // line, the section and its IniVersion would be lost, the file would count as version 0, and
  // Nick=2 would go to offset 4 while offset 2 got the Gas default 3.
  ParameterSet r;
  ASSERT_TRUE(
      LoadParameterText("\xEF\xBB\xBF[Setup]\r\nName=Bom\r\nIniVersion=1\r\n[Channels]\r\nNick=2\r\n", r)
          .ok());
  EXPECT_EQ(r.name(), "Bom");
  EXPECT_EQ(r[2], 2) << "read as version 1, not with the old channel order";
  EXPECT_EQ(r[4], 3);
}

TEST(ParameterFile, LoaderDefaultsAndTheOldChannelOrder)
{
  ParameterSet r;
  ASSERT_TRUE(LoadParameterText("[Setup]\r\nName=Alt\r\n", r).ok());
  // Without IniVersion a file counts as version 0, where offsets 2 to 5 take Gas, Gier, Nick, Roll
  // instead of Nick, Roll, Gas, Gier. The defaults 1, 2, 3, 4 therefore arrive as 3, 4, 1, 2,
  // while the last four channels stay in place.
  EXPECT_EQ((std::array<int, 8>{r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9]}),
            (std::array<int, 8>{3, 4, 1, 2, 5, 6, 7, 8}));
  struct Default
  {
    int offset, value;
  };
  // None of these keys is in the text, so each offset shows the default of the loader. These are
  // not zeros, and not what a fresh ParameterSet holds: a missing key overwrites the byte.
  for (const Default d : {Default{13, 251},
                          {11, 30},
                          {17, 15},
                          {18, 30},
                          {23, 128},
                          {36, 252},
                          {40, 50},
                          {46, 65},
                          {56, 170},
                          {57, 10},
                          {73, 20},
                          {75, 4},
                          {78, 0},
                          {10, 0}})
    EXPECT_EQ(r[d.offset], d.value) << "offset " << d.offset;

  ParameterSet v0;
  ASSERT_TRUE(LoadParameterText("[Channels]\r\nNick=5\r\nRoll=6\r\nGas=7\r\nGier=8\r\n", v0).ok());
  // The same swap with values from the file: Gas 7 and Gier 8 come first, Nick 5 and Roll 6
  // follow.
  EXPECT_EQ((std::array<int, 4>{v0[2], v0[3], v0[4], v0[5]}), (std::array<int, 4>{7, 8, 5, 6}));
  ParameterSet v1;
  ASSERT_TRUE(LoadParameterText("[Setup]\r\nIniVersion=1\r\n[Channels]\r\nNick=2\r\n", v1).ok());
  EXPECT_EQ(v1[2], 2);
  // Version 1 keeps the new order, so offset 4 has the default of Gas, 3, and not the value of
  // Nick.
  EXPECT_EQ(v1[4], 3);

  ParameterSet longName;
  ASSERT_TRUE(LoadParameterText("[Setup]\r\nName=12345678901234567890\r\n", longName).ok());
  // The name field holds 11 characters; the rest of the 20 is dropped without an error.
  EXPECT_EQ(longName.name(), "12345678901");
  ParameterSet noName;
  ASSERT_TRUE(LoadParameterText("[Setup]\r\nIniVersion=1\r\n", noName).ok());
  // The default name is exactly 11 characters long and so just fits the field.
  EXPECT_EQ(noName.name(), "<unbenannt>");
}

// A version that cannot be understood is treated like a newer one. An IniVersion key with an empty
// value is refused too, unlike a file without the key, which loads as version 0. Quotes are taken
// off before the check, so '2' is refused as 2.
TEST(ParameterFile, NewerVersionIsRefusedWithTheRecordUnchanged)
{
  // Anything but a plain decimal 0 or 1: a number too large for 32 bits must
  // not wrap round to version 0 (and remap the channels).
  for (const char* v : {"2", "-1", "4294967297", "4294967296", "99999999999", "abc", "1.0", "0x1", "$1", "",
                        "1 2", "+1", "'2'"}) {
    ParameterSet r = boardSet();
    const ParameterSet before = r;
    // Name stands before IniVersion in the text. A loader that filled the record while reading
    // would already have changed the name when it met the version.
    const auto res = LoadParameterText(QByteArray("[Setup]\r\nName=Neu\r\nIniVersion=") + v + "\r\n", r);
    EXPECT_EQ(res.status, ParameterFileResult::Status::Incompatible) << v;
    EXPECT_EQ(res.error, "Parameterfile incompatible !");
    EXPECT_EQ(r, before) << "not even the name changes";
  }
}

TEST(ParameterFile, VersionsZeroAndOneInAnyPlainSpellingLoad)
{
  // The second member is the byte expected at offset 2. With no [Channels] section the defaults
  // apply, so it tells the versions apart: 3, the Gas default, for version 0 and 1, the Nick
  // default, for version 1.
  for (const auto& [v, nick] : std::vector<std::pair<const char*, int>>{
           {"0", 3}, {"1", 1}, {"01", 1}, {" 1 ", 1}, {"'1'", 1}, {"\"0\"", 3}}) {
    ParameterSet r;
    const auto res = LoadParameterText(QByteArray("[Setup]\r\nIniVersion=") + v + "\r\n", r);
    ASSERT_TRUE(res.ok()) << v << ": " << res.error.toStdString();
    EXPECT_EQ(r[2], nick) << v;
  }
}

// Files that are no parameter file, through the loader the window and the
// command line share. Each is refused naming the file; the record stays.
struct NotAParameterFile
{
  // Serves as file name and as test name, so it may hold letters and digits but no hyphens or
  // dots.
  const char* name;
  // A QByteArray and not a C string, since some of the cases contain zero bytes.
  QByteArray bytes;
  // A part of the error text that tells which check refused the file.
  const char* says;
};

class Refused : public ::testing::TestWithParam<NotAParameterFile>
{
};

// Writes the bytes to a real file and loads it by path. The error must hold the full path and the
// expected reason, and the record must equal its state before the call.
TEST_P(Refused, TheLoaderNamesTheFileAndChangesNothing)
{
  const NotAParameterFile& c = GetParam();
  QTemporaryDir dir;
  const QString path = dir.filePath(QString(c.name) + ".vlp");
  writeFile(path, c.bytes);
  ParameterSet r = boardSet();
  const ParameterSet before = r;
  const auto res = LoadParameterFile(path, r);
  EXPECT_EQ(res.status, ParameterFileResult::Status::FileError) << c.name;
  EXPECT_TRUE(res.error.contains(path)) << res.error.toStdString();
  EXPECT_TRUE(res.error.contains(c.says)) << res.error.toStdString();
  EXPECT_EQ(r, before);
}

// A linear congruential generator with a fixed seed, so each run tests the same bytes. The
// unsigned 32-bit product wraps by definition, and the top byte is taken because the low bits of
// such a generator repeat after short periods.
QByteArray randomBytes(int n)
{
  QByteArray b(n, 0);
  quint32 x = 12345;
  for (char& c : b) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 24);
  }
  return b;
}

// Writes the byte order mark FF FE and then each UTF-16 unit with its low byte first. An ASCII
// character thus gets a zero as its second byte, which is what the loader trips over.
QByteArray utf16(const QString& text)
{
  QByteArray b("\xFF\xFE");
  for (QChar c : text)
    b.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
  return b;
}

// Byte positions in the messages count from 0. In utf16 the bytes are FF FE 5B 00, so the first
// zero is at 3. In zeroInside the four lines before it take 9 + 10 + 14 + 8 = 41 bytes. The random
// files are exactly 1 MiB and so pass the size check; with the zeros replaced, what remains is
// that no known key is found. otherIni has a Name, but not in [Setup]. tooLarge is padded to one
// byte over the bound.
INSTANTIATE_TEST_SUITE_P(
    Files, Refused,
    ::testing::Values(
        NotAParameterFile{"word", "garbage", "no parameter file"},
        NotAParameterFile{"empty", "", "no parameter file"},
        NotAParameterFile{"otherIni", "[Info]\r\nName=quad\r\nVersion=1\r\n", "no parameter file"},
        NotAParameterFile{"random", randomBytes(1 << 20).replace('\0', 'x'), "no parameter file"},
        NotAParameterFile{"randomWithZeros", randomBytes(1 << 20), "0 byte"},
        NotAParameterFile{"utf16", utf16("[Setup]\r\nName=Wide\r\nIniVersion=1\r\n"), "0 byte at byte 3"},
        NotAParameterFile{"zeroInside",
                          QByteArray("[Setup]\r\nName=Cut\r\nIniVersion=1\r\n[Gyro]\r\n") + '\0' + "P=3\r\n",
                          "0 byte at byte 41"},
        NotAParameterFile{"tooLarge", QByteArray("[Setup]\r\nName=Big\r\n").leftJustified((1 << 20) + 1, ';'),
                          "1048577 bytes, more than the 1048576"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParameterFile, AFileAtTheSizeBoundLoadsAndAFewKeysAreEnough)
{
  QTemporaryDir dir;
  const QString path = dir.filePath("big.vlp");
  // A Setup section, then comment lines up to exactly 1 MiB.
  QByteArray text = "[Gyro]\r\nP=77\r\n";
  // left() cuts the last piece to fit. The two lines above take 14 bytes, 131070 notes of 8 bytes
  // follow, and the last 2 bytes are a comment start without a line end.
  while (text.size() < (1 << 20))
    text += QByteArray("; note\r\n").left((1 << 20) - text.size());
  ASSERT_EQ(text.size(), 1 << 20);
  writeFile(path, text);
  ParameterSet r;
  const auto res = LoadParameterFile(path, r);
  ASSERT_TRUE(res.ok()) << res.error.toStdString();
  EXPECT_EQ(r[24], 77) << "one known key without [Setup] is a parameter file";
  EXPECT_EQ(r.name(), "<unbenannt>");
}

// What is no file: nothing blocks, nothing fills memory, the name is said.
TEST(ParameterFile, DevicesFifosAndFoldersAreRefusedBeforeTheyAreRead)
{
  QTemporaryDir dir;
  // Opening a fifo for reading blocks until somebody opens it for writing, and nobody does here. A
  // loader that opened the path before asking what it is would hang this test.
  const QString fifo = dir.filePath("pipe.vlp");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString folder = dir.filePath("folder.vlp");
  ASSERT_TRUE(QDir().mkdir(folder));
  // /dev/zero has no end, so reading it whole would fill memory. The folder has the right ending
  // in its name and must be told apart by its type.
  for (const auto& [path, says] : std::vector<std::pair<QString, const char*>>{
           {"/dev/zero", "not a regular file"}, {fifo, "not a regular file"}, {folder, "a folder"}}) {
    ParameterSet r = boardSet();
    const auto res = LoadParameterFile(path, r);
    EXPECT_EQ(res.status, ParameterFileResult::Status::FileError) << path.toStdString();
    EXPECT_TRUE(res.error.contains(path) && res.error.contains(says)) << res.error.toStdString();
    EXPECT_EQ(r, boardSet());
  }
}

TEST(ParameterFile, SavingIntoAnExistingFileKeepsWhatItDoesNotWrite)
{
  QTemporaryDir dir;
  const QString path = dir.filePath("old.vlp");
  // A file with LF line ends, a foreign section, a foreign key, names in other case and no
  // IniVersion. Each of these must survive the save except that the version is added.
  writeFile(path, "[Notes]\nPilot=Jana\n[setup]\nname=Old\nComment=kept, too\n[Channels]\nNICK=4\n");
  ParameterSet r;
  r.setName("New");
  r[2] = 1;
  ASSERT_TRUE(SaveParameterFile(path, r).ok());
  const QByteArray text = readAll(path);
  EXPECT_TRUE(text.startsWith("[Notes]\nPilot=Jana\n")) << text.toStdString();
  EXPECT_TRUE(text.contains("[setup]\nname=New\nComment=kept, too\nIniVersion=1\n"))
      << "replaced where it was, in its own case; a new key behind the last one";
  EXPECT_TRUE(text.contains("[Channels]\nNICK=1\n"));
  EXPECT_FALSE(text.contains('\r')) << "the file's own line ends";
  // The lower-case section counts as the Setup section, so no second one may be added.
  EXPECT_EQ(text.count("[Setup]") + text.count("[setup]"), 1);
  ParameterSet back;
  ASSERT_TRUE(LoadParameterFile(path, back).ok());
  EXPECT_EQ(back.name(), "New");
}

// VL_PARAMS_TESTDATA has to be a string literal, as it is joined with the slash at compile time.
QString testData(const char* name)
{
  return QStringLiteral(VL_PARAMS_TESTDATA "/") + name;
}

// Files read as Windows' GetPrivateProfileString reads them.
struct WindowsReading
{
  const char* file;
  const char* name;
  // Lists just the offsets that the rule under test decides; the other bytes are not compared.
  std::vector<std::pair<int, int>> bytes; // offset, value
};

class WindowsRules : public ::testing::TestWithParam<WindowsReading>
{
};

// Loads into a fresh record, so the expected bytes come from the file or from the loader's
// defaults.
TEST_P(WindowsRules, FileLoadsAsWindowsReadsIt)
{
  const WindowsReading& c = GetParam();
  ParameterSet r;
  const auto res = LoadParameterFile(testData(c.file), r);
  ASSERT_TRUE(res.ok()) << res.error.toStdString();
  EXPECT_EQ(r.name(), c.name);
  for (const auto& [offset, value] : c.bytes)
    EXPECT_EQ(r[offset], value) << c.file << " offset " << offset;
}

INSTANTIATE_TEST_SUITE_P(
    Files, WindowsRules,
    ::testing::Values(
        // Single quotes go as double quotes do; blanks inside them stay (and
        // are taken as a number takes them); quotes that do not match stay.
        WindowsReading{"single-quotes.vlp", "sq", {{19, 55}, {17, 66}, {18, 7}, {2, 1}}},
        // Only the first of [Stick], [stick], [STICK]: Gier-P 40, Nick_Roll-P and -D their defaults.
        WindowsReading{"duplicate-sections.vlp", "Dup", {{19, 40}, {17, 15}, {18, 30}, {24, 33}}},
        // Lower-case keys; the first Nick_Roll-P; ExternalControl of the second [stick] is not read.
        WindowsReading{"pilot-notes.vlp", "Big frame", {{19, 20}, {17, 14}, {76, 0}, {24, 100}}}),
    [](const auto& info) {
      // Test names may not hold dots or hyphens, so single-quotes.vlp becomes singlequotes. One
      // hyphen is erased and one is required: without it find gives npos and erase throws, and a
      // second one would stay in the name.
      std::string n = info.param.file;
      return n.substr(0, n.find('.')).erase(n.find('-'), 1);
    });

// Splitting "a\nb\n" gives a third, empty piece, which is dropped so that the size is the number
// of lines. A CR stays part of its line.
QList<QByteArray> linesOf(const QByteArray& text)
{
  QList<QByteArray> out = text.split('\n');
  if (!out.isEmpty() && out.last().isEmpty())
    out.removeLast();
  return out;
}

TEST(ParameterFile, SaveOverAPilotsFileChangesOnlyTheValuesItWrites)
{
  QTemporaryDir dir;
  const QString path = dir.filePath("notes.vlp");
  const QByteArray original = readAll(testData("pilot-notes.vlp"));
  writeFile(path, original);
  ParameterSet r;
  ASSERT_TRUE(LoadParameterFile(path, r).ok());
  // The one change between load and save; the file has 20 here.
  r[19] = 21; // Gier-P
  ASSERT_TRUE(SaveParameterFile(path, r).ok());
  const QByteArray saved = readAll(path);
  EXPECT_FALSE(saved.contains('\r')) << "LF line ends stay LF";

  // Every line of the old file is there, in its order and byte for byte, but
  // for the one value that changed.
  QByteArray expectedOld = original;
  // The key keeps its lower-case spelling, and just the digit differs.
  expectedOld.replace("gier-p=20\n", "gier-p=21\n");
  const QList<QByteArray> old = linesOf(expectedOld), now = linesOf(saved);
  // Looks for the old lines as a subsequence of the new ones. The position moves forward only, so
  // a line that changed its place counts as lost.
  qsizetype at = 0;
  for (const QByteArray& line : old) {
    while (at < now.size() && now[at] != line)
      ++at;
    ASSERT_LT(at, now.size()) << "line lost or changed: " << line.toStdString();
    // Steps past the match, so that two equal old lines need two lines in the new file.
    ++at;
  }
  // The rest are the keys the file lacked (78 written, 5 were there) and the
  // nine sections it lacked.
  EXPECT_EQ(now.size() - old.size(), 73 + 9);

  // New keys behind the last key line of their section, before what follows it.
  EXPECT_TRUE(saved.contains("iniversion=1\nGlobalConfig=0\nsee the notebook, page 12\n[Stick]\n"))
      << saved.toStdString();
  // The blanks round the first equals sign stay. The second Nick_Roll-P is not the one that is
  // read, so its 99 stays too. ExternalControl is added here although the second [stick] has one,
  // because that section does not count when reading.
  EXPECT_TRUE(
      saved.contains("Nick_Roll-P = 14\nNick_Roll-P=99\nNick_Roll-D=30\nExternalControl=0\n\n; the gyro"))
      << saved.toStdString();
  EXPECT_TRUE(saved.contains("[Gyro]\nP=100\nI=150\n"));
  // New sections at the end, behind the pilot's last words.
  EXPECT_TRUE(saved.contains("; -- end --\n[Channels]\nNick=1\n")) << saved.toStdString();
  // Routra is the last section in table order and this is its last key, so nothing may follow it.
  EXPECT_TRUE(saved.endsWith("GPS_PH_Login_Time=4\n"));
  // The second [stick] is left alone, as it is not read.
  EXPECT_TRUE(saved.contains("[stick]\nExternalControl=5\n"));

  ParameterSet back;
  // Both records began as fresh ones, so the bytes without a key agree as well and the whole
  // records can be compared.
  ASSERT_TRUE(LoadParameterFile(path, back).ok());
  EXPECT_EQ(back, r);

  // Saving the same set again changes nothing at all.
  ASSERT_TRUE(SaveParameterFile(path, r).ok());
  // If the save added keys again or moved blank lines, the file would grow with each save.
  EXPECT_EQ(readAll(path), saved);
}

TEST(ParameterFile, SaveKeepsQuotesAndAFileWithoutAFinalLineEnd)
{
  QTemporaryDir dir;
  const QString path = dir.filePath("q.vlp");
  // The last line has no line end, so a key appended after it would run into GPS_Acc=3 unless the
  // end is added first.
  writeFile(path, "[Setup]\r\nName='Old one'\r\nIniVersion=1\r\n[Routra]\r\nGPS_Acc=3");
  ParameterSet r;
  ASSERT_TRUE(LoadParameterFile(path, r).ok());
  EXPECT_EQ(r.name(), "Old one");
  // The blanks at both ends would be trimmed on reading if the quotes were lost.
  r.setName(" New ");
  ASSERT_TRUE(SaveParameterFile(path, r).ok());
  const QByteArray saved = readAll(path);
  EXPECT_TRUE(saved.startsWith("[Setup]\r\nName=' New '\r\nIniVersion=1\r\nGlobalConfig=0\r\n"))
      << saved.toStdString();
  EXPECT_TRUE(saved.contains("GPS_Acc=3\r\nGPS_ModeControl=0\r\n")) << "the last line got its line end";
  EXPECT_EQ(saved.count("\n"), saved.count("\r\n"));
  ParameterSet back;
  ASSERT_TRUE(LoadParameterFile(path, back).ok());
  EXPECT_EQ(back.name(), " New ");

  // Into a new file, or over a value without quotes: a value that reading
  // would change goes in double quotes, so it reads back as it was.
  for (const char* name : {" lead", "'sq'", "\"dq\"", "tail "}) {
    // An empty entry stands for no file at all, the other for a file whose name has no quotes.
    for (const QByteArray& old : {QByteArray(), QByteArray("[Setup]\r\nName=plain\r\n")}) {
      const QString p = dir.filePath("n.vlp");
      // The path is used again in each round. A file left from the round before would already have
      // quotes, and the save would keep those.
      QFile::remove(p);
      if (!old.isEmpty())
        writeFile(p, old);
      ParameterSet n;
      n.setName(name);
      ASSERT_TRUE(SaveParameterFile(p, n).ok());
      // For a name that has double quotes itself the line is Name=""dq"". Reading takes off the
      // outer pair and leaves the inner one.
      EXPECT_TRUE(readAll(p).contains(QByteArray("Name=\"") + name + "\"\r\n")) << readAll(p).toStdString();
      ParameterSet nb;
      ASSERT_TRUE(LoadParameterFile(p, nb).ok());
      EXPECT_EQ(nb.name(), name);
    }
  }
}

// Saves as a user for whom the folder is read-only. Root ignores folder
// permissions, so as root the save runs in a child that has become "nobody".
ParameterFileResult saveWithoutWriteAccess(const QString& path, const ParameterSet& r)
{
  // A user other than root is already bound by the folder permissions and can save in this
  // process.
  if (::geteuid() != 0)
    return SaveParameterFile(path, r);
  int fds[2];
  // The helper's own failures are returned as Ok with a text. The caller expects FileError, so its
  // check fails and prints that text instead of passing by accident.
  if (::pipe(fds) != 0)
    return {ParameterFileResult::Status::Ok, "pipe failed"};
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody)
    return {ParameterFileResult::Status::Ok, "no user nobody"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(10);
    ::close(fds[0]);
    // The first character is the status as a digit, the rest is the error text. The result of the
    // save below has the same form, so a status must stay a single digit.
    QByteArray out = "0could not drop root";
    // The order matters: after setuid the process may no longer change its groups, so these go
    // first. Leftover root groups could still give access to the folder.
    if (::setgroups(0, nullptr) == 0 && ::setgid(nobody->pw_gid) == 0 && ::setuid(nobody->pw_uid) == 0) {
      const auto res = SaveParameterFile(path, r);
      out = QByteArray::number(int(res.status)) + res.error.toUtf8();
    }
    [[maybe_unused]] auto n = ::write(fds[1], out.constData(), size_t(out.size()));
    ::_exit(0);
  }
  ::close(fds[1]);
  // The write end of the parent is closed before this point. Otherwise read would wait for ever,
  // as a pipe reports its end when no writer is left.
  QByteArray got;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    got.append(buf, n);
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  // Happens when the child ends before it writes, for instance when the alarm stops a save that
  // hangs.
  if (got.isEmpty())
    return {ParameterFileResult::Status::Ok, "child said nothing"};
  return {ParameterFileResult::Status(got.left(1).toInt()), QString::fromUtf8(got.mid(1))};
}

TEST(ParameterFile, FailedSaveLeavesTheOldFileAndNamesIt)
{
  QTemporaryDir dir;
  const QString sub = dir.filePath("ro");
  ASSERT_TRUE(QDir().mkdir(sub));
  const QString path = sub + "/keep.vlp";
  writeFile(path, "[Setup]\r\nName=Keep\r\n");
  const auto readOnly = QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                        QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
  // QTemporaryDir makes a folder that its owner alone can enter. It is opened to others for
  // reading and entering, or "nobody" would fail on the way to the file and not on the read-only
  // folder.
  ASSERT_TRUE(QFile::setPermissions(dir.path(), readOnly | QFileDevice::WriteOwner));
  ASSERT_TRUE(QFile::setPermissions(sub, readOnly));
  // The file stays writable for its owner. In a run without root the folder is then the one thing
  // that stops the save, so overwriting the file in place would be noticed.
  ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ReadGroup | QFileDevice::ReadOther));
  ParameterSet r;
  r.setName("Lost");
  const auto res = saveWithoutWriteAccess(path, r);
  // Comes before the checks, so that the temporary folder can be removed whatever their outcome.
  QFile::setPermissions(sub, readOnly | QFileDevice::WriteOwner);
  EXPECT_EQ(res.status, ParameterFileResult::Status::FileError) << res.error.toStdString();
  EXPECT_TRUE(res.error.contains("keep.vlp")) << res.error.toStdString();
  EXPECT_EQ(readAll(path), "[Setup]\r\nName=Keep\r\n");
  EXPECT_EQ(QDir(sub).entryList(QDir::Files), QStringList{"keep.vlp"}) << "no temporary file left behind";
}

// A missing key gives a default, so a missing file could pass for a file without any keys. It has
// to be an error that names the file.
TEST(ParameterFile, UnreadableFileIsAnErrorNotASetOfDefaults)
{
  QTemporaryDir dir;
  ParameterSet r = boardSet();
  const ParameterSet before = r;
  const auto res = LoadParameterFile(dir.filePath("missing.vlp"), r);
  EXPECT_EQ(res.status, ParameterFileResult::Status::FileError);
  EXPECT_TRUE(res.error.contains("missing.vlp"));
  EXPECT_EQ(r, before);
}

} // namespace
