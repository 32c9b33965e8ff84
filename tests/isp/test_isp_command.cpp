/*
 * Checks how a firmware file name and a settings file turn into an avrdude call. ReadSettings
 * supplies programmer, port and extra parameter; BuildCommand combines them with the file path
 * into the printed text, the argument list and the board; SplitWords holds the quoting rules for a
 * parameter string. The remaining tests cover where the program and the work folder are looked for
 * and how a port name is spelled. Two value tables drive the command and splitting cases, while
 * tests that need files make them in a QTemporaryDir of their own.
 */
#include "firmware/IspCommand.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace isp;

namespace {

// ASSERT_TRUE in a helper returns from the helper only, so after a failed open the calling test
// goes on, already marked as failed. The bytes are written as given, without text mode, which
// keeps the \r\n and Latin-1 cases intact.
void writeFile(const QString& path, const QByteArray& text, bool executable = false)
{
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(text);
  f.close();
  // On Unix QFile creates files without execute bits, so the default leaves a file that is present
  // but cannot be run; the search test needs both kinds.
  if (executable)
    f.setPermissions(f.permissions() | QFile::ExeOwner | QFile::ExeUser);
}

// One row of the command table: file and parameter go in, the fields after them must come out.
// Text and argument list are spelled out separately because the text keeps the user's quotes and
// blanks, while the list holds the words after splitting.
struct CommandCase
{
  const char* name;
  const char* file;
  const char* parameter;
  const char* text; // the printed argument text
  QStringList arguments;
  Board board;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of CommandCase; without it a failure would print the struct's raw bytes.
void PrintTo(const CommandCase& c, std::ostream* os)
{
  *os << c.name;
}

class CommandTable : public ::testing::TestWithParam<CommandCase>
{
};

TEST_P(CommandTable, BuildsThePrintedTextAndTheArguments)
{
  const CommandCase& c = GetParam();
  // No settings file: the defaults, with the main window's port.
  Settings s = ReadSettings(QStringLiteral("/nonexistent/avrdude_programmer.txt"), QStringLiteral("COM3"));
  // Set after reading, so that each row controls Parameter alone while programmer and port stay at
  // ponyser and COM3.
  s.Parameter = QString::fromUtf8(c.parameter);
  const Command cmd = BuildCommand(QString::fromUtf8(c.file), s);
  EXPECT_TRUE(cmd.error.isEmpty()) << cmd.error.toStdString();
  // The match is exact, blanks included: an empty Parameter leaves two blanks between port and
  // part, and the Spinra text ends in one.
  EXPECT_EQ(cmd.argumentText.toStdString(), std::string(c.text));
  EXPECT_EQ(cmd.arguments, c.arguments);
  EXPECT_EQ(cmd.board, c.board);
  // The bootloader flag has to agree with the board: a recognised board means a bootloader file,
  // Board::None an application file.
  EXPECT_EQ(cmd.bootloader, c.board != Board::None);
}

const QStringList kPolaroFuses{"-u", "-U", "lfuse:w:0xe2:m", "-U", "hfuse:w:0xdd:m", "-U", "efuse:w:0x00:m"};
const QStringList kPilotraFuses{"-u", "-U", "lfuse:w:0xff:m", "-U", "hfuse:w:0xdc:m", "-U", "efuse:w:0xfd:m"};
// This set goes with part m8, which has no extended fuse, so there is no efuse pair here.
const QStringList kSpinraFuses{"-u", "-U", "lfuse:w:0x84:m", "-U", "hfuse:w:0xda:m"};
const QStringList kAppFuses{"-u", "-U", "lfuse:w:0xff:m", "-U", "hfuse:w:0xdf:m", "-U", "efuse:w:0xfd:m"};
const QStringList kHead{"-c", "ponyser", "-P", "COM3"};

// The part and the fuse set are both derived from the path. "MEGA8/Boot/Pilotra_MEGA644P.hex"
// gives m8 and the Spinra fuses, because MEGA8 is matched first and folders count; a lower-case
// name matches nothing and falls back to m644 with the application fuses. A path with "Boot" but
// no MEGA part gives m644 with the Pilotra fuses. The -U argument carries the bare file name
// without its folder, so avrdude has to run in a folder that holds the file.
INSTANTIATE_TEST_SUITE_P(
    Isp, CommandTable,
    ::testing::Values(
        CommandCase{"Mega168BootloaderWithDefaults", "/home/user/firmware/Polaro_MEGA168_Boot.hex", "",
                    "-c ponyser -P COM3  -p m168 -U flash:w:Polaro_MEGA168_Boot.hex:i"
                    " -u -U lfuse:w:0xe2:m -U hfuse:w:0xdd:m -U efuse:w:0x00:m",
                    kHead + QStringList{"-p", "m168", "-U", "flash:w:Polaro_MEGA168_Boot.hex:i"} +
                        kPolaroFuses,
                    Board::Polaro},
        CommandCase{"Mega644PIsItsOwnPart", "/fw/Pilotra_MEGA644P_Boot.hex", "",
                    "-c ponyser -P COM3  -p m644p -U flash:w:Pilotra_MEGA644P_Boot.hex:i"
                    " -u -U lfuse:w:0xff:m -U hfuse:w:0xdc:m -U efuse:w:0xfd:m",
                    kHead + QStringList{"-p", "m644p", "-U", "flash:w:Pilotra_MEGA644P_Boot.hex:i"} +
                        kPilotraFuses,
                    Board::Pilotra},
        CommandCase{"Mega644WithoutPIsTheDefaultPart", "/fw/Pilotra_MEGA644_Boot.hex", "",
                    "-c ponyser -P COM3  -p m644 -U flash:w:Pilotra_MEGA644_Boot.hex:i"
                    " -u -U lfuse:w:0xff:m -U hfuse:w:0xdc:m -U efuse:w:0xfd:m",
                    kHead + QStringList{"-p", "m644", "-U", "flash:w:Pilotra_MEGA644_Boot.hex:i"} +
                        kPilotraFuses,
                    Board::Pilotra},
        CommandCase{"Mega8WinsOverMega168ForPartAndFuses", "/fw/Spinra_MEGA8_MEGA168_Boot.hex", "",
                    "-c ponyser -P COM3  -p m8 -U flash:w:Spinra_MEGA8_MEGA168_Boot.hex:i"
                    " -u -U lfuse:w:0x84:m -U hfuse:w:0xda:m ",
                    kHead + QStringList{"-p", "m8", "-U", "flash:w:Spinra_MEGA8_MEGA168_Boot.hex:i"} +
                        kSpinraFuses,
                    Board::Spinra},
        CommandCase{"ApplicationFileGetsTheApplicationFuses", "/fw/Polaro_MEGA168.hex", "",
                    "-c ponyser -P COM3  -p m168 -U flash:w:Polaro_MEGA168.hex:i"
                    " -u -U lfuse:w:0xff:m -U hfuse:w:0xdf:m -U efuse:w:0xfd:m",
                    kHead + QStringList{"-p", "m168", "-U", "flash:w:Polaro_MEGA168.hex:i"} + kAppFuses,
                    Board::None},
        CommandCase{"MatchingIsCaseSensitive", "/fw/polaro_mega168_boot.hex", "",
                    "-c ponyser -P COM3  -p m644 -U flash:w:polaro_mega168_boot.hex:i"
                    " -u -U lfuse:w:0xff:m -U hfuse:w:0xdf:m -U efuse:w:0xfd:m",
                    kHead + QStringList{"-p", "m644", "-U", "flash:w:polaro_mega168_boot.hex:i"} + kAppFuses,
                    Board::None},
        CommandCase{"TheFolderCountsAsPartOfTheName", "/fw/MEGA8/Boot/Pilotra_MEGA644P.hex", "",
                    "-c ponyser -P COM3  -p m8 -U flash:w:Pilotra_MEGA644P.hex:i"
                    " -u -U lfuse:w:0x84:m -U hfuse:w:0xda:m ",
                    kHead + QStringList{"-p", "m8", "-U", "flash:w:Pilotra_MEGA644P.hex:i"} + kSpinraFuses,
                    Board::Spinra},
        CommandCase{
            "ParameterWordsGoBetweenPortAndPart", "/fw/Polaro_MEGA168_Boot.hex",
            "-B 4 -x 'delay=10 ms' -C \"/opt/my avrdude.conf\"",
            "-c ponyser -P COM3 -B 4 -x 'delay=10 ms' -C \"/opt/my avrdude.conf\" -p m168"
            " -U flash:w:Polaro_MEGA168_Boot.hex:i -u -U lfuse:w:0xe2:m -U hfuse:w:0xdd:m -U efuse:w:0x00:m",
            kHead +
                QStringList{"-B", "4", "-x", "delay=10 ms", "-C", "/opt/my avrdude.conf", "-p", "m168", "-U",
                            "flash:w:Polaro_MEGA168_Boot.hex:i"} +
                kPolaroFuses,
            Board::Polaro},
        CommandCase{"AFileNameIsOneArgumentWhateverItHolds", "/fw/x/Boot $(reboot); 'a' \"b\" `c`.hex", "",
                    "-c ponyser -P COM3  -p m644 -U flash:w:Boot $(reboot); 'a' \"b\" `c`.hex:i"
                    " -u -U lfuse:w:0xff:m -U hfuse:w:0xdc:m -U efuse:w:0xfd:m",
                    kHead + QStringList{"-p", "m644", "-U", "flash:w:Boot $(reboot); 'a' \"b\" `c`.hex:i"} +
                        kPilotraFuses,
                    Board::Pilotra},
        CommandCase{"AColonInTheNameNeedsTheFormatField", "/fw/Polaro_MEGA168_Boot_12:30.hex", "",
                    "-c ponyser -P COM3  -p m168 -U flash:w:Polaro_MEGA168_Boot_12:30.hex:i"
                    " -u -U lfuse:w:0xe2:m -U hfuse:w:0xdd:m -U efuse:w:0x00:m",
                    kHead + QStringList{"-p", "m168", "-U", "flash:w:Polaro_MEGA168_Boot_12:30.hex:i"} +
                        kPolaroFuses,
                    Board::Polaro}),
    [](const auto& info) { return std::string(info.param.name); });

// Board::None has an empty name, so a caller can print the result without a special case.
TEST(IspCommand, BoardNamesForTheTerminalLine)
{
  EXPECT_EQ(BoardName(Board::Spinra), "Spinra");
  EXPECT_EQ(BoardName(Board::Polaro), "Polaro");
  EXPECT_EQ(BoardName(Board::Pilotra), "Pilotra");
  EXPECT_EQ(BoardName(Board::None), "");
}

// The quote opened before delay=10 never closes. The command then carries an error and no
// arguments at all, so a caller that missed the error would not run half a command.
TEST(IspCommand, UnclosedQuoteInParameterIsAnErrorNotAGuess)
{
  Settings s;
  s.Port = "COM1";
  s.Parameter = "-x 'delay=10";
  const Command cmd = BuildCommand("/fw/Polaro_MEGA168_Boot.hex", s);
  EXPECT_FALSE(cmd.error.isEmpty());
  EXPECT_TRUE(cmd.arguments.isEmpty());
}

// One row of the splitting table: text goes in, words is the exact list expected back.
struct SplitCase
{
  const char* name;
  const char* text;
  QStringList words;
};

// Prints the input text, since the row's name already appears in the test's own name.
void PrintTo(const SplitCase& c, std::ostream* os)
{
  *os << c.text;
}

class SplitTable : public ::testing::TestWithParam<SplitCase>
{
};

// Each row here must split without an error; unclosed quotes have their own test below.
TEST_P(SplitTable, SplitsLikeAShellWithoutExpanding)
{
  const SplitResult r = SplitWords(QString::fromUtf8(GetParam().text));
  EXPECT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(r.words, GetParam().words) << GetParam().text;
}

// Quotes join with the text around them, so a'b c'd is the single word "ab cd". An empty text
// gives no words, but '' gives one empty word. Inside double quotes a backslash is dropped before
// a quote and kept before n; inside single quotes it is kept, as it is at the very end of the
// text.
INSTANTIATE_TEST_SUITE_P(
    Isp, SplitTable,
    ::testing::Values(
        SplitCase{"Empty", "", {}}, SplitCase{"OnlyBlanks", "   \t ", {}},
        SplitCase{"TwoWords", "-B 4", {"-B", "4"}}, SplitCase{"RunsOfBlanks", "  -B   4  ", {"-B", "4"}},
        SplitCase{"SingleQuotes", "-x 'a b'", {"-x", "a b"}},
        SplitCase{"DoubleQuotes", "-x \"a b\"", {"-x", "a b"}},
        SplitCase{"QuotesInsideAWord", "a'b c'd", {"ab cd"}}, SplitCase{"EmptyQuotesAreAWord", "''", {""}},
        SplitCase{"EmptyDoubleQuotesAreAWord", "\"\" x", {"", "x"}},
        SplitCase{"NothingIsExpanded", "'$HOME' \"$HOME\" $HOME ~ *", {"$HOME", "$HOME", "$HOME", "~", "*"}},
        SplitCase{"EscapedBlank", "a\\ b", {"a b"}},
        SplitCase{"EscapedQuoteInDoubleQuotes", "\"a\\\"b\"", {"a\"b"}},
        SplitCase{"OtherBackslashesInDoubleQuotesStay", "\"a\\nb\"", {"a\\nb"}},
        SplitCase{"BackslashInSingleQuotesStays", "'a\\b'", {"a\\b"}},
        SplitCase{"ShellOperatorsAreJustWords",
                  "x; rm -rf / | cat && `id`",
                  {"x;", "rm", "-rf", "/", "|", "cat", "&&", "`id`"}},
        SplitCase{"TrailingBackslash", "tail\\", {"tail\\"}}),
    [](const auto& info) { return std::string(info.param.name); });

// In the last text the single quotes stand inside an open double quote and do not close it. The
// list must be empty even though the word a was already complete.
TEST(IspSplit, UnclosedQuotesAreReported)
{
  for (const char* t : {"'abc", "\"abc", "a \"b 'c' d"}) {
    const SplitResult r = SplitWords(QString::fromUtf8(t));
    EXPECT_FALSE(r.ok) << t;
    EXPECT_TRUE(r.words.isEmpty()) << t;
  }
}

// The folder exists but the file does not; only the port comes from the caller, the rest are fixed
// defaults.
TEST(IspSettings, MissingFileGivesTheDefaults)
{
  QTemporaryDir dir;
  const Settings s = ReadSettings(dir.filePath("avrdude_programmer.txt"), "/dev/ttyUSB1");
  EXPECT_EQ(s.Programmer, "ponyser");
  EXPECT_EQ(s.Port, "/dev/ttyUSB1");
  EXPECT_EQ(s.Parameter, "");
}

// Keys match in any case and with blanks around the equals sign, and the same keys in [other] must
// not leak in. Port is absent from the right section, so the caller's COM7 stands. The inner
// quotes of Parameter stay, since they do not enclose the whole value.
TEST(IspSettings, ReadsTheSectionAndKeepsDefaultsForMissingKeys)
{
  QTemporaryDir dir;
  const QString path = dir.filePath("avrdude_programmer.txt");
  writeFile(path, "; programmer for the workbench\r\n"
                  "[other]\r\nProgrammer=wrong\r\nPort=wrong\r\n"
                  "[avrdude-config]\r\nprogrammer = usbasp\r\nParameter=-B 4 -x 'a b'\r\n");
  const Settings s = ReadSettings(path, "COM7");
  EXPECT_EQ(s.Programmer, "usbasp");
  EXPECT_EQ(s.Port, "COM7");
  EXPECT_EQ(s.Parameter, "-B 4 -x 'a b'");
}

// Only the outer pair goes, single or double. Parameter is still one string at this point;
// splitting it into words comes later, in BuildCommand.
TEST(IspSettings, OnePairOfEnclosingQuotesIsDroppedAsWindowsDoes)
{
  QTemporaryDir dir;
  const QString path = dir.filePath("avrdude_programmer.txt");
  writeFile(path, "[avrdude-config]\nPort=\"/dev/ttyACM0\"\nParameter=\"-B 4\"\nProgrammer='stk500v2'\n");
  const Settings s = ReadSettings(path, "COM1");
  EXPECT_EQ(s.Port, "/dev/ttyACM0");
  EXPECT_EQ(s.Parameter, "-B 4");
  EXPECT_EQ(s.Programmer, "stk500v2");
}

// One file holds both encodings, so the decoding has to be chosen per value: the lone byte 0xFC is
// not valid UTF-8 and must be read as Latin-1, while C3 BC is the same letter in UTF-8.
TEST(IspSettings, Latin1AndUtf8ValuesBothRead)
{
  QTemporaryDir dir;
  const QString path = dir.filePath("avrdude_programmer.txt");
  writeFile(path, "[avrdude-config]\nParameter=-C /opt/M\xc3\xbcller.conf\nPort=/dev/M\xfcller\n");
  const Settings s = ReadSettings(path, "COM1");
  EXPECT_EQ(s.Parameter, QString::fromUtf8("-C /opt/M\xc3\xbcller.conf"));
  EXPECT_EQ(s.Port, QString::fromUtf8("/dev/M\xc3\xbcller"));
}

// The folders fill up step by step, so each check differs from the one before by a single file:
// first a hit in the second search folder, then a non-executable file ahead of it, then one beside
// the program.
TEST(IspLocations, AvrdudeBesideTheProgramComesFirstThenThePath)
{
  QTemporaryDir dir;
  QDir(dir.path()).mkpath("prog");
  QDir(dir.path()).mkpath("bin1");
  QDir(dir.path()).mkpath("bin2");
  QDir(dir.path()).mkpath("empty");
  const QString name = ProgrammerProgramName();
  writeFile(dir.filePath("bin2/" + name), "#!/bin/sh\n", true);
  const QStringList path{dir.filePath("bin1"), dir.filePath("bin2")};
  EXPECT_EQ(FindProgrammer(dir.filePath("prog"), path), dir.filePath("bin2/" + name));

  // Not executable: not a candidate.
  writeFile(dir.filePath("bin1/" + name), "#!/bin/sh\n");
  EXPECT_EQ(FindProgrammer(dir.filePath("prog"), path), dir.filePath("bin2/" + name));

  writeFile(dir.filePath("prog/" + name), "#!/bin/sh\n", true);
  EXPECT_EQ(FindProgrammer(dir.filePath("prog"), path), dir.filePath("prog/" + name));

  EXPECT_EQ(FindProgrammer(dir.filePath("empty"), {dir.filePath("empty")}), "");
  // An empty search path is empty, not the process's PATH.
  EXPECT_EQ(FindProgrammer(dir.filePath("empty"), {}), "");
}

// The program's own folder is chosen only for a build tree or where the named file already exists
// and can be kept; otherwise the user folder is. The "old" folder shows the second rule: with the
// settings name it wins, with an empty name it does not.
TEST(IspLocations, WorkFolderIsBesideTheProgramOnlyInItsBuildTreeOrWhereTheFileAlreadyIs)
{
  QTemporaryDir dir;
  const QString user = dir.filePath("user/data/VL-Tool");
  // An installed program: its folder is a bin/ that holds programs only.
  ASSERT_TRUE(QDir(dir.path()).mkpath("prefix/bin"));
  const QString installed = dir.filePath("prefix/bin");
  // A program in its build tree (build/src/app beside build/CMakeCache.txt).
  ASSERT_TRUE(QDir(dir.path()).mkpath("build/src/app"));
  // An empty file is enough: the build tree is recognised by CMakeCache.txt being there, two
  // levels above the program.
  QFile cache(dir.filePath("build/CMakeCache.txt"));
  ASSERT_TRUE(cache.open(QIODevice::WriteOnly));
  cache.close();
  const QString built = dir.filePath("build/src/app");
  // An installation that already keeps its settings beside the program.
  ASSERT_TRUE(QDir(dir.path()).mkpath("old/bin"));
  QFile kept(dir.filePath("old/bin/") + kSettingsFileName);
  ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
  kept.close();
  const QString old = dir.filePath("old/bin");

  const struct
  {
    QString programDir;
    QString fileName;
    QString expected;
  } cases[] = {
      {installed, kSettingsFileName, user},
      {installed, "", user},
      {built, kSettingsFileName, QDir::cleanPath(built)},
      {built, "", QDir::cleanPath(built)},
      {old, kSettingsFileName, QDir::cleanPath(old)},
      {old, "", user},
      // /proc takes no new files, not even from root.
      {"/proc", kSettingsFileName, user},
      {dir.filePath("gone"), "", user},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WorkFolder(c.programDir, user, c.fileName), c.expected)
        << (c.programDir + " " + c.fileName).toStdString();
  EXPECT_FALSE(QFileInfo::exists(user)) << "nothing is made before something is written";
  // The probe leaves nothing behind.
  EXPECT_EQ(QDir(built).entryList(QDir::Files | QDir::Hidden).size(), 0);
}

// Blanks around a name are trimmed and a full path is left alone. An empty name stays empty
// instead of becoming "/dev/".
TEST(IspLocations, BarePortNamesBecomeDevicePaths)
{
#ifdef Q_OS_WIN
  EXPECT_EQ(ProgrammerPortName("COM3"), "COM3");
#else
  EXPECT_EQ(ProgrammerPortName("ttyUSB0"), "/dev/ttyUSB0");
  EXPECT_EQ(ProgrammerPortName("/dev/pts/4"), "/dev/pts/4");
  EXPECT_EQ(ProgrammerPortName(" /dev/ttyS0 "), "/dev/ttyS0");
  EXPECT_EQ(ProgrammerPortName(""), "");
#endif
}

} // namespace
