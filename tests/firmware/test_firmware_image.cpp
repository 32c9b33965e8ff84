#include "firmware/FirmwareImage.h"
#include "sim/SimBootloader.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace {

// What an earlier file left in the image; each read starts from a cleared
// image, so a byte the file does not name reads kClear.
constexpr uint8_t kLeftover = 0x5A;
constexpr uint8_t kClear = 0x00;

// Bootloader images of the Debian package arduino-core-avr (Arduino AVR core 1.8.7).
QString kArduinoBootloaders()
{
  return "/usr/share/arduino/hardware/arduino/avr/bootloaders/";
}

QByteArray ReadAll(const QString& path)
{
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
  return f.readAll();
}

// One valid Intel HEX record with its checksum.
QByteArray Rec(int type, int address, const QByteArray& data)
{
  QByteArray raw;
  raw += char(data.size());
  raw += char(address >> 8);
  raw += char(address);
  raw += char(type);
  raw += data;
  uint8_t sum = 0;
  for (char c : raw)
    sum = uint8_t(sum + uint8_t(c));
  raw += char(uint8_t(-sum));
  return ":" + raw.toHex().toUpper() + "\n";
}

QByteArray Data(std::initializer_list<int> list)
{
  QByteArray out;
  for (int b : list)
    out += char(b);
  return out;
}

struct TerminalLine
{
  QString text;
  TermColour colour;
};

struct ReaderFixture : ::testing::Test
{
  // The reader needs no port: it returns what it has to say.
  QTemporaryDir dir;
  std::unique_ptr<FirmwareImage> image = std::make_unique<FirmwareImage>();
  std::vector<TerminalLine> terminal;

  void SetUp() override { ASSERT_TRUE(dir.isValid()); }

  QString write(const QString& name, const QByteArray& content)
  {
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    return path;
  }

  // Reads the file and keeps what it has to say.
  bool readPath(const QString& path)
  {
    last = ReadFirmwareFile(path, *image);
    for (const FirmwareReadLine& line : last.lines)
      terminal.push_back({line.text, line.colour});
    return last.ok;
  }

  bool read(const QString& name, const QByteArray& content) { return readPath(write(name, content)); }

  FirmwareRead last;

  QString allText() const
  {
    QString all;
    for (const auto& line : terminal)
      all += line.text;
    return all;
  }

  QByteArray bytes(uint32_t from, int n) const
  {
    return QByteArray(reinterpret_cast<const char*>(image->FlashImage) + from, n);
  }
};

// --- The edge cases of the reader, one table --------------------------------

struct HexCase
{
  const char* title;
  const char* fileName;
  QByteArray content;
  bool ok;
  uint32_t programSize;
  QString message; // must appear in the terminal ("" = no error text at all)
  std::vector<std::pair<uint32_t, QByteArray>> expect; // image bytes afterwards
};

std::ostream& operator<<(std::ostream& os, const HexCase& c)
{
  return os << c.title;
}

const QByteArray kEnd = ":00000001FF\n";

std::vector<HexCase> HexCases()
{
  const QByteArray eight = Data({1, 2, 3, 4, 5, 6, 7, 8});
  return {
      {"DataAboveZeroKeepsTheBytesBelow",
       "a.hex",
       Rec(0, 0x0100, Data({1, 2, 3, 4})) + kEnd,
       true,
       0x104,
       "",
       {{0x00, QByteArray(0x100, char(kClear))},
        {0x100, Data({1, 2, 3, 4})},
        {0x104, QByteArray(16, char(kClear))}}},
      {"ProgramSizeIsTheHighestEndNotTheLastRecord",
       "a.hex",
       Rec(0, 0x0200, Data({9, 9})) + Rec(0, 0x0010, Data({7})) + kEnd,
       true,
       0x202,
       "",
       {{0x10, Data({7})}, {0x200, Data({9, 9})}}},
      {"LaterRecordWins",
       "a.hex",
       Rec(0, 0x20, Data({1, 2, 3})) + Rec(0, 0x21, Data({0xEE})) + kEnd,
       true,
       0x23,
       "",
       {{0x20, Data({1, 0xEE, 3})}}},
      {"RecordsAfterTheEndRecordAreRead",
       "a.hex",
       Rec(0, 0, Data({1})) + kEnd + Rec(0, 0x40, Data({2, 3})),
       true,
       0x42,
       "",
       {{0, Data({1})}, {0x40, Data({2, 3})}}},
      {"EndRecordAloneIsValid", "a.hex", ":00000001FF", true, 0, "", {{0, QByteArray(4, char(kClear))}}},
      {"EndRecordWithWrongChecksum",
       "a.hex",
       Rec(0, 0, Data({1})) + ":00000001FE\n",
       false,
       1,
       "\r\n Checksum error in line 2 - FEHLER!",
       {{0, Data({1})}}},
      {"ChecksumErrorStoresNothingOfItsLine",
       "a.hex",
       Rec(0, 0, Data({1, 2})) + ":0200100055660C\n" + Rec(0, 0x30, Data({3})),
       false,
       2,
       "\r\n Checksum error in line 2 - FEHLER!",
       {{0, Data({1, 2})}, {0x10, Data({kClear, kClear})}, {0x30, Data({kClear})}}},
      {"Type4OfZeroChangesNoAddress",
       "a.hex",
       ":020000040000FA\n" + Rec(0, 0x10, Data({5})) + kEnd,
       true,
       0x11,
       "",
       {{0x10, Data({5})}}},
      // As srec_cat reads them: the latest type 02 or 04 record sets the base.
      {"Type4AboveZeroMovesTheDataBehindIt",
       "a.hex",
       Rec(0, 0, Data({7})) + ":020000040001F9\n" + Rec(0, 0x0002, Data({5, 6})) + kEnd,
       true,
       0x10004,
       "",
       {{0, Data({7, kClear, kClear})}, {0x10000, Data({kClear, kClear, 5, 6})}}},
      {"Type4ThenType2TheLatestWins",
       "a.hex",
       ":020000040003F7\n" + Rec(2, 0, Data({0x10, 0x00})) + Rec(0, 0x0000, Data({9})) + kEnd,
       true,
       0x10001,
       "",
       {{0x10000, Data({9})}, {0x30000, Data({kClear})}}},
      {"Type4ReachesTheLastByte",
       "a.hex",
       ":020000040003F7\n" + Rec(0, 0xFFFF, Data({1})) + kEnd,
       true,
       0x40000,
       "",
       {{0x3FFFF, Data({1})}}},
      {"Type4PastTheImageIsAnErrorWithItsLine",
       "a.hex",
       Rec(0, 0, Data({7})) + ":020000040004F6\n" + Rec(0, 0x0000, Data({5})) + kEnd,
       false,
       1,
       "\r\nAddress 0x40000 in line 3 is beyond the flash image - Abort!\r\n",
       {{0, Data({7})}}},
      {"Type4NearFourGigabytesDoesNotWrapRound",
       "a.hex",
       ":02000004FFFFFC\n" + Rec(0, 0xFFFF, Data({1, 2})) + kEnd,
       false,
       0,
       "\r\nAddress 0xFFFFFFFF in line 2 is beyond the flash image - Abort!\r\n",
       {{0, Data({kClear, kClear})}}},
      {"Type3And5AreReportedWithTheirLines",
       "a.hex",
       Rec(0, 0, Data({1})) + ":0400000300003800C1\n:040000050000FA55A8\n" + kEnd,
       true,
       1,
       "\n\rUnknown record type 3 in line 2 ignored.\n\r\n\rUnknown record type 5 in line 3 ignored.\n\r",
       {{0, Data({1})}}},
      {"UnknownTypeIsIgnoredWhateverItsChecksum",
       "a.hex",
       ":0200000700AB00\n" + kEnd,
       true,
       0,
       "Unknown record type 7 in line 1 ignored.",
       {}},
      {"Type2SetsTheSegmentBase",
       "a.hex",
       Rec(2, 0, Data({0x10, 0x00})) + Rec(0, 0x0010, Data({0xA1, 0xA2})) + Rec(2, 0, Data({0x00, 0x01})) +
           Rec(0, 0x0000, Data({0xB1})) + kEnd,
       true,
       0x10012,
       "",
       {{0x10010, Data({0xA1, 0xA2})}, {0x10, Data({0xB1})}, {0x0, Data({kClear})}}},
      {"Type2CanReachTheLastByte",
       "a.hex",
       Rec(2, 0, Data({0x30, 0x00})) + Rec(0, 0xFFFE, Data({1, 2})) + kEnd,
       true,
       0x40000,
       "",
       {{0x3FFFE, Data({1, 2})}}},
      {"RecordBeyondTheImageIsAnError",
       "a.hex",
       Rec(0, 0, Data({1})) + Rec(2, 0, Data({0x30, 0x00})) + Rec(0, 0xFFFF, Data({1, 2})) + kEnd,
       false,
       1,
       "\r\nAddress 0x40000 in line 3 is beyond the flash image - Abort!\r\n",
       {{0x3FFFF, Data({kClear})}}},
      {"SegmentFarBeyondTheImage",
       "a.hex",
       Rec(2, 0, Data({0xFF, 0xFF})) + Rec(0, 0xFFFF, Data({1})) + kEnd,
       false,
       0,
       "\r\nAddress 0x10FFEF in line 2 is beyond the flash image - Abort!\r\n",
       {}},
      {"FirstCharacterNotColon",
       "a.hex",
       Rec(0, 0, Data({1})) + "X00000001FF\n",
       false,
       1,
       "\r\nUnexpected character (X) in line 2 - Abort!\r\n",
       {{0, Data({1})}}},
      {"EmptyAndBlankLinesAreSkipped",
       "a.hex",
       "\n" + Rec(0, 0, Data({1})) + " \t\n\r\n" + kEnd + "\r\n  \f\n",
       true,
       1,
       "",
       {{0, Data({1})}}},
      {"ALineOfAControlCharacterIsRefusedShownInHex",
       "a.hex",
       Rec(0, 0, Data({1})) + "\x01\n" + kEnd,
       false,
       1,
       "\r\nUnexpected character (0x01) in line 2 - Abort!\r\n",
       {{0, Data({1})}}},
      {"LeadingBlankIsAnUnexpectedCharacter",
       "a.hex",
       " :00000001FF\n",
       false,
       0,
       "\r\nUnexpected character ( ) in line 1 - Abort!\r\n",
       {}},
      {"NonHexDigitInTheData",
       "a.hex",
       ":0100000G01FE\n",
       false,
       0,
       "\r\nUnexpected character (G) in line 1 - Abort!\r\n",
       {{0, Data({kClear})}}},
      // Lower-case digits are read as hex digits: with the letters worth 32
      // too much in the low digit, eight of them would cancel out in the
      // checksum and wrong bytes would reach the board.
      {"LowerCaseDigitsAreRead",
       "a.hex",
       ":080000000a0a0a0a0a0a0a0aA8\n" + QByteArray(":02000800abcd7E\n") + kEnd,
       true,
       10,
       "",
       {{0, QByteArray(8, 0x0A) + Data({0xAB, 0xCD})}}},
      {"LineShorterThanItsData",
       "a.hex",
       Rec(0, 0, Data({1})) + ":04000000010203\n",
       false,
       1,
       "\r\nLine 2 too short - Abort!\r\n",
       {{0, Data({1})}}},
      {"LineWithoutChecksum",
       "a.hex",
       ":0400000001020304\n",
       false,
       0,
       "\r\nLine 1 too short - Abort!\r\n",
       {{0, Data({kClear, kClear, kClear, kClear})}}},
      {"LineShorterThanTheFixedFields",
       "a.hex",
       ":000000\n",
       false,
       0,
       "\r\nLine 1 too short - Abort!\r\n",
       {}},
      {"ShortEndRecord", "a.hex", ":00000001\n", false, 0, "\r\nLine 1 too short - Abort!\r\n", {}},
      {"ShortSegmentRecord", "a.hex", ":0200000210\n", false, 0, "\r\nLine 1 too short - Abort!\r\n", {}},
      {"CrLfLineEnds",
       "a.hex",
       Rec(0, 0, eight).replace("\n", "\r\n") + kEnd.trimmed() + "\r\n",
       true,
       8,
       "",
       {{0, eight}}},
      {"CrOnlyLineEnds",
       "a.hex",
       Rec(0, 0, eight).replace("\n", "\r") + Rec(0, 8, eight).replace("\n", "\r") + kEnd.trimmed() + "\r",
       true,
       16,
       "",
       {{0, eight + eight}}},
      {"CharactersAfterTheChecksumAreIgnored",
       "a.hex",
       Rec(0, 0, eight).replace("\n", "  ; note\n") + kEnd,
       true,
       8,
       "",
       {{0, eight}}},
      {"MixedCaseVlxIsReadAsHex",
       "a.Vlx",
       "A0 3f\n",
       false,
       0,
       "\r\nUnexpected character (A) in line 1 - Abort!\r\n",
       {{0, Data({kClear})}}},
      {"LongestRecordIsRead",
       "a.hex",
       Rec(0, 0, QByteArray(255, char(0x42))) + kEnd,
       true,
       255,
       "",
       {{0, QByteArray(255, char(0x42))}}},
      {"LineLongerThanAnyRecordIsAnError",
       "a.hex",
       Rec(0, 0, Data({1})) + ":" + QByteArray(700, '0') + "\n" + kEnd,
       false,
       1,
       "\r\nLine 2 too long - Abort!\r\n",
       {{0, Data({1})}}},
  };
}

class HexEdgeCases : public ReaderFixture, public ::testing::WithParamInterface<HexCase>
{
};

TEST_P(HexEdgeCases, ReadsAsExpected)
{
  const HexCase& c = GetParam();
  std::fill(std::begin(image->FlashImage), std::end(image->FlashImage), kLeftover);
  image->ProgramSize = 12345;
  EXPECT_EQ(read(c.fileName, c.content), c.ok);
  EXPECT_EQ(image->ProgramSize, c.programSize);
  for (const auto& [address, expected] : c.expect)
    EXPECT_EQ(bytes(address, int(expected.size())).toHex(), expected.toHex())
        << "at 0x" << std::hex << address;

  // Everything after "Reading file..." is the reader's own report.
  const QString report = allText().section("\n\rReading file...", 1);
  if (c.message.isEmpty())
    EXPECT_EQ(report, QString()) << report.toStdString();
  else
    EXPECT_TRUE(report.contains(c.message)) << report.toStdString();
  for (const auto& line : terminal)
    EXPECT_NE(line.colour, term::kLightRed) << "only an unreadable file is red: " << line.text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, HexEdgeCases, ::testing::ValuesIn(HexCases()),
                         [](const auto& info) { return std::string(info.param.title); });

// --- Packed files -------------------------------------------------------------

struct PackedCase
{
  const char* title;
  const char* fileName;
  QByteArray content;
  bool ok;
  QByteArray expect;
};

std::ostream& operator<<(std::ostream& os, const PackedCase& c)
{
  return os << c.title;
}

class PackedFiles : public ReaderFixture, public ::testing::WithParamInterface<PackedCase>
{
};

TEST_P(PackedFiles, ReadsHexPairsUntilTheFirstOtherCharacter)
{
  const PackedCase& c = GetParam();
  std::fill(std::begin(image->FlashImage), std::end(image->FlashImage), kLeftover);
  EXPECT_EQ(read(c.fileName, c.content), c.ok);
  EXPECT_FALSE(last.confirm) << "no \"OK\" after a packed read";
  EXPECT_EQ(image->ProgramSize, uint32_t(c.expect.size()));
  EXPECT_EQ(bytes(0, int(c.expect.size()) + 1).toHex(), (c.expect + char(kClear)).toHex());
  EXPECT_EQ(allText().section("\n\rReading file...", 1), QString()) << "a packed read prints nothing more";
}

INSTANTIATE_TEST_SUITE_P(
    Table, PackedFiles,
    ::testing::Values(
        PackedCase{"SpaceAndLineBreakBetweenPairs", "fw.vlx", "A0 3f\n12", true, Data({0xA0, 0x3F, 0x12})},
        PackedCase{"UpperCaseExtension", "FW.VLX", "0001fF\r\n", true, Data({0x00, 0x01, 0xFF})},
        PackedCase{"ExtensionInsideTheName", "fw.vlx.bak", "7e", true, Data({0x7E})},
        PackedCase{"StopsAtANonHexCharacter", "fw.vlx", "01 02 zz 03", true, Data({1, 2})},
        PackedCase{"SingleDigitBeforeTheStop", "fw.vlx", "01 2-", true, Data({1, 2})},
        PackedCase{"OddRunSplitsInPairs", "fw.vlx", "ABC", true, Data({0xAB, 0x0C})},
        PackedCase{"EmptyFile", "fw.vlx", "", true, {}}),
    [](const auto& info) { return std::string(info.param.title); });

TEST_F(ReaderFixture, PackedFileLargerThanTheImageFails)
{
  QByteArray text;
  text.reserve(3 * (FirmwareImage::kSize + 1));
  for (uint32_t i = 0; i <= FirmwareImage::kSize; ++i)
    text += QByteArray::number(i & 0xFF, 16).rightJustified(2, '0') + ' ';
  EXPECT_FALSE(read("big.vlx", text));
  EXPECT_EQ(image->ProgramSize, FirmwareImage::kSize);
  EXPECT_EQ(image->FlashImage[FirmwareImage::kSize - 1], 0xFF);
  EXPECT_TRUE(allText().contains("File larger than 262144 bytes - Abort!"));
}

// The packed image's bound: exactly as many values as the image holds is a
// whole image; one more was failed above.
TEST_F(ReaderFixture, PackedFileOfExactlyTheImageSizeIsRead)
{
  QByteArray text;
  text.reserve(3 * FirmwareImage::kSize);
  for (uint32_t i = 0; i < FirmwareImage::kSize; ++i)
    text += QByteArray::number((i * 7) & 0xFF, 16).rightJustified(2, '0') + ' ';
  EXPECT_TRUE(read("full.vlx", text)) << allText().right(120).toStdString();
  EXPECT_EQ(image->ProgramSize, FirmwareImage::kSize);
  EXPECT_EQ(image->FlashImage[FirmwareImage::kSize - 1], ((FirmwareImage::kSize - 1) * 7) & 0xFF);
  EXPECT_FALSE(allText().contains("larger than"));
}

// The longest HEX line read: 600 characters reach the record check (an
// empty data record, what follows its checksum unused), 601 are "too long"
// at once.
TEST_F(ReaderFixture, HexLineOfTheLongestLengthIsCheckedOneMoreIsTooLong)
{
  EXPECT_TRUE(read("at.hex", ":" + QByteArray(599, '0') + "\n:00000001FF\n")) << allText().toStdString();
  EXPECT_FALSE(allText().contains("too long")) << allText().toStdString();
  terminal.clear();
  EXPECT_FALSE(read("past.hex", ":" + QByteArray(600, '0') + "\n:00000001FF\n"));
  EXPECT_TRUE(allText().contains("Line 1 too long - Abort!")) << allText().toStdString();
}

// A packed file read by the reader and sent chunk by chunk, each as its length
// and that many bytes, lands whole in the simulated board.
TEST_F(ReaderFixture, PackedFileReachesTheSimulatedBoard)
{
  const QByteArray firmware = QByteArray::fromHex("0C94") + QByteArray(3000, char(0x3C)) + "end";
  const QByteArray packed = SimBootloader::packImage(firmware, 0, 256);
  ASSERT_TRUE(read("Pilotra.vlx", SimBootloader::packedFileText(packed)));
  ASSERT_EQ(image->ProgramSize, uint32_t(packed.size()));
  ASSERT_EQ(bytes(0, int(packed.size())), packed);

  SimBootloader board(SimController::Mega644);
  board.reset(0);
  ASSERT_EQ(board.feed(QByteArray("\x1b\xaa", 2), 1), QByteArray("VLBL"));
  ASSERT_EQ(board.feed("C", 2), QByteArray("\r"));
  for (uint32_t pos = 0; pos < image->ProgramSize;) {
    const uint32_t length = image->FlashImage[pos] * 256u + image->FlashImage[pos + 1] + 2;
    ASSERT_EQ(board.feed(bytes(pos, int(length)), 3), QByteArray("\r")) << "chunk at " << pos;
    pos += length;
  }
  EXPECT_TRUE(board.packedImageComplete());
  EXPECT_EQ(board.flash().left(int(firmware.size())), firmware);
}

// --- Terminal texts and colours --------------------------------------------

TEST_F(ReaderFixture, PrintsNameTimeAndOkInTheirColoursWhileThePortIsOpen)
{
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  const QString path = write("fw.hex", kEnd);
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.setFileTime(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)), QFileDevice::FileModificationTime));
  f.close();

  EXPECT_TRUE(readPath(path));
  QLocale::setDefault(QLocale::c());
  const std::vector<std::pair<QString, TermColour>> expected{{"\n\r", term::kGreen},
                                                             {path, term::kGreen},
                                                             {"\n\r", term::kGreen},
                                                             {"04.03.26 05:06:07", term::kGreen},
                                                             {"\n\rReading file...", term::kGreen}};
  ASSERT_EQ(terminal.size(), expected.size()) << allText().toStdString();
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(terminal[i].text, expected[i].first) << i;
    EXPECT_EQ(terminal[i].colour, expected[i].second) << i;
  }
}

TEST_F(ReaderFixture, MidnightShowsTheDateAlone)
{
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  const QString path = write("fw.hex", kEnd);
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.setFileTime(QDateTime(QDate(2025, 12, 31), QTime(0, 0)), QFileDevice::FileModificationTime));
  f.close();
  EXPECT_TRUE(readPath(path));
  QLocale::setDefault(QLocale::c());
  ASSERT_GE(terminal.size(), 4u);
  EXPECT_EQ(terminal[3].text, "31.12.25");
}

// "OK" follows a HEX file read whole; the caller shows it while the port is
// open and writes are enabled.
TEST_F(ReaderFixture, OnlyAHexFileReadWholeIsConfirmed)
{
  EXPECT_TRUE(read("fw.hex", kEnd));
  EXPECT_TRUE(last.confirm);
  EXPECT_FALSE(read("fw.hex", ":00000001FE\n"));
  EXPECT_FALSE(last.confirm);
  EXPECT_TRUE(allText().endsWith("\r\n Checksum error in line 1 - FEHLER!"));
  EXPECT_TRUE(read("fw.vlx", "A0 3F"));
  EXPECT_FALSE(last.confirm) << "a packed file";
}

// A file cut off at a line end (a broken download) would leave the rest of
// the flash erased: refused, in red, naming the last line read.
TEST_F(ReaderFixture, HexFileWithoutItsEndRecordIsRefused)
{
  const QByteArray two = Rec(0, 0, Data({1, 2})) + Rec(0, 2, Data({3}));
  for (const auto& [content, lines] : std::vector<std::pair<QByteArray, int>>{{two, 2}, {"", 0}}) {
    terminal.clear();
    EXPECT_FALSE(read("cut.hex", content));
    ASSERT_FALSE(terminal.empty());
    EXPECT_EQ(
        terminal.back().text,
        QString("\n\rERROR: No end record - the file ends after line %1, it is incomplete.").arg(lines));
    EXPECT_EQ(terminal.back().colour, term::kLightRed);
  }
  EXPECT_EQ(image->ProgramSize, 0u);
}

// A device or a pipe under a .hex name is no firmware file: /dev/zero has no
// line end and never ends, a FIFO without a writer blocks the open. Both are
// refused at once, in red.
TEST_F(ReaderFixture, OnlyRegularFilesAreRead)
{
  const QString fifo = dir.filePath("pipe.hex");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString zero = dir.filePath("zero.hex");
  ASSERT_TRUE(QFile::link("/dev/zero", zero));
  for (const QString& path : {zero, fifo, QStringLiteral("/dev/zero")}) {
    terminal.clear();
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(readPath(path)) << path.toStdString();
    EXPECT_LT(t.elapsed(), 1000) << path.toStdString();
    ASSERT_FALSE(terminal.empty());
    EXPECT_EQ(terminal.back().text, "\n\rERROR: Cannot open file (not a regular file)") << path.toStdString();
    EXPECT_EQ(terminal.back().colour, term::kLightRed);
  }
}

// A regular file of zero bytes without a line end is one endless line.
TEST_F(ReaderFixture, BinaryFileWithoutLineEndsStopsAtTheFirstLine)
{
  EXPECT_FALSE(read("zeros.hex", QByteArray(4 * 1024 * 1024, '\0')));
  EXPECT_TRUE(allText().endsWith("\r\nLine 1 too long - Abort!\r\n")) << allText().right(80).toStdString();
}

TEST_F(ReaderFixture, UnopenableFileIsReportedInRedAndFails)
{
  image->ProgramSize = 777;
  const QString missing = dir.filePath("missing.hex");
  EXPECT_FALSE(readPath(missing));
  EXPECT_EQ(image->ProgramSize, 0u);
  ASSERT_EQ(terminal.size(), 4u);
  EXPECT_EQ(terminal[1].text, missing);
  EXPECT_TRUE(terminal[3].text.startsWith("\n\rERROR: Cannot open file (")) << terminal[3].text.toStdString();
  EXPECT_EQ(terminal[3].colour, term::kLightRed);

  terminal.clear();
  EXPECT_FALSE(readPath(dir.path())) << "a folder";
  EXPECT_EQ(terminal.back().colour, term::kLightRed);

  const QString locked = write("locked.hex", kEnd);
  QFile::setPermissions(locked, QFileDevice::Permissions{});
  QFile probe(locked);
  if (probe.open(QIODevice::ReadOnly)) // root reads anything; the check above covers the rest
    probe.close();
  else {
    terminal.clear();
    EXPECT_FALSE(readPath(locked));
    EXPECT_EQ(terminal.back().colour, term::kLightRed);
  }
}

TEST_F(ReaderFixture, EachFileIsReadIntoAClearedImage)
{
  ASSERT_TRUE(read("one.hex", Rec(0, 0, Data({1, 2, 3, 4, 5, 6})) + kEnd));
  ASSERT_TRUE(read("two.hex", Rec(0, 2, Data({9})) + kEnd));
  EXPECT_EQ(image->ProgramSize, 3u);
  EXPECT_EQ(bytes(0, 6), Data({0, 0, 9, 0, 0, 0})) << "nothing of the first file is left";
  ASSERT_TRUE(read("one.vlx", "01 02 03 04"));
  ASSERT_TRUE(read("two.vlx", "0A"));
  EXPECT_EQ(bytes(0, 4), Data({0x0A, 0, 0, 0}));
  EXPECT_EQ(FirmwareImage().FlashImage[100], 0) << "a new image starts at zero";
}

// Damaged copies of a real file (lines cut short, bytes changed) are read to
// an end every time: either the whole file or a report naming the bad line,
// and nothing is ever written outside the image.
TEST_F(ReaderFixture, DamagedFilesEndWithAReportNeverOutsideTheImage)
{
  const QByteArray original = ReadAll(kArduinoBootloaders() + "stk500v2/stk500boot_v2_mega2560.hex");
  ASSERT_FALSE(original.isEmpty());
  QRandomGenerator random(99);
  const QRegularExpression report("(in line|Line) (\\d+)");
  for (int round = 0; round < 300; ++round) {
    QList<QByteArray> lines = original.split('\n');
    const int victim = int(random.bounded(int(lines.size())));
    QByteArray& line = lines[victim];
    if (round % 2 == 0 && !line.isEmpty())
      line.truncate(int(random.bounded(int(line.size()))));
    else if (!line.isEmpty())
      line[int(random.bounded(int(line.size())))] = char(random.bounded(256));
    terminal.clear();
    const bool ok = read("damaged.hex", lines.join('\n'));
    EXPECT_LE(image->ProgramSize, FirmwareImage::kSize);
    if (!ok) {
      QString text = allText();
      text.remove(QRegularExpression("\n\rUnknown record type 3 in line 374 ignored.\n\r"));
      const auto match = report.match(text);
      ASSERT_TRUE(match.hasMatch()) << allText().toStdString();
      // A line break put first makes an empty line of its own, which is
      // skipped: the rest of the record is the next line.
      const bool breakFirst = !line.isEmpty() && (line[0] == '\n' || line[0] == '\r');
      EXPECT_EQ(match.captured(2).toInt(), victim + 1 + (breakFirst ? 1 : 0)) << allText().toStdString();
    }
  }
}

// --- CRC -------------------------------------------------------------------

TEST(Crc16, CheckValues)
{
  struct
  {
    QByteArray data;
    uint16_t crc;
  } rows[] = {{"123456789", 0x29B1}, {"", 0xFFFF}, {"A", 0xB915}};
  for (const auto& row : rows) {
    uint16_t crc = 0xFFFF;
    for (char c : row.data)
      crc = Crc16Update(uint8_t(c), crc);
    EXPECT_EQ(crc, row.crc) << row.data.toStdString();
  }
}

// --- Real firmware files against an independent converter -------------------

struct RealFile
{
  const char* title;
  QString path;       // absolute, or relative to the shared folder
  QStringList layers; // srec_cat input filters; later layers lie over earlier ones
};

std::ostream& operator<<(std::ostream& os, const RealFile& f)
{
  return os << f.title;
}

QString SharedPath(const QString& relative)
{
  return QDir(qEnvironmentVariable("VL_SHARED_DIR")).filePath(relative);
}

QByteArray RunSrecCat(const QStringList& args)
{
  QProcess p;
  p.start("srec_cat", args);
  EXPECT_TRUE(p.waitForStarted()) << "srec_cat (package srecord) is needed";
  EXPECT_TRUE(p.waitForFinished(30000));
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  return p.readAllStandardError();
}

class RealHexFiles : public ReaderFixture, public ::testing::WithParamInterface<RealFile>
{
};

TEST_P(RealHexFiles, ImageMatchesSrecCatByteForByte)
{
  const RealFile& f = GetParam();
  const QString source = QDir::isAbsolutePath(f.path) ? f.path : SharedPath(f.path);
  ASSERT_TRUE(QFile::exists(source)) << source.toStdString();

  // Holes come out as 0x00 in one output and 0xFF in the other, so the bytes
  // that agree are exactly the bytes the file names. "-multiple" lets a later
  // record win over an earlier one for the same address, as in the reader
  // (optiboot_atmega328.hex has such a pair).
  QByteArray expected(FirmwareImage::kSize, char(kClear));
  uint32_t end = 0;
  int named = 0;
  for (const QString& layer : f.layers) {
    const QStringList filters = layer.split(' ', Qt::SkipEmptyParts);
    const QString zeros = dir.filePath("zeros.bin"), ones = dir.filePath("ones.bin");
    RunSrecCat(QStringList{"-multiple", source, "-intel"} + filters + QStringList{"-o", zeros, "-binary"});
    const QByteArray a = ReadAll(zeros);
    ASSERT_GT(a.size(), 0);
    ASSERT_LE(a.size(), qsizetype(FirmwareImage::kSize));
    RunSrecCat(QStringList{"-multiple", source, "-intel"} + filters +
               QStringList{"-fill", "0xFF", "0", QString::number(a.size()), "-o", ones, "-binary"});
    const QByteArray b = ReadAll(ones);
    ASSERT_EQ(a.size(), b.size());
    for (qsizetype i = 0; i < a.size(); ++i)
      if (a[i] == b[i]) {
        expected[i] = a[i];
        ++named;
      }
    end = std::max(end, uint32_t(a.size()));
  }
  ASSERT_GT(named, 256);

  std::fill(std::begin(image->FlashImage), std::end(image->FlashImage), kLeftover);
  ASSERT_TRUE(readPath(source)) << allText().toStdString();
  EXPECT_EQ(image->ProgramSize, end);
  int mismatches = 0;
  for (uint32_t i = 0; i < FirmwareImage::kSize; ++i)
    if (image->FlashImage[i] != uint8_t(expected[i]) && ++mismatches <= 5)
      ADD_FAILURE() << "at 0x" << std::hex << i << ": " << int(image->FlashImage[i])
                    << " != " << int(uint8_t(expected[i]));
  EXPECT_EQ(mismatches, 0);
  QString report = allText().section("\n\rReading file...", 1);
  report.remove(QRegularExpression("\n\rUnknown record type [345] in line \\d+ ignored.\n\r"));
  EXPECT_EQ(report, QString()) << report.toStdString();
}

// The shared file has 64 KiB of data, then a type 04 record with a higher
// address and more data: read whole, byte for byte as srec_cat reads it.
TEST_F(ReaderFixture, SharedFileWithLinearAddressesMatchesSrecCat)
{
  const QString source = SharedPath("testdata/ihex/2-ghost-music-32.hex");
  ASSERT_TRUE(QFile::exists(source)) << source.toStdString();
  const QString binary = dir.filePath("all.bin");
  RunSrecCat({source, "-intel", "-o", binary, "-binary"});
  const QByteArray expected = ReadAll(binary);
  ASSERT_GT(expected.size(), 0x10000);
  ASSERT_TRUE(readPath(source)) << allText().toStdString();
  EXPECT_EQ(image->ProgramSize, uint32_t(expected.size()));
  EXPECT_TRUE(bytes(0, int(expected.size())) == expected);
  EXPECT_TRUE(last.confirm);
}

// A type 02 file of our own, made by srec_cat from the shared file (as srec_cat
// reads it, type 04 applied): its data crosses a 64 KiB boundary, so it needs
// more than one segment record.
TEST_F(ReaderFixture, SegmentedCopyOfTheSharedFileMatches)
{
  const QString source = SharedPath("testdata/ihex/2-ghost-music-32.hex");
  ASSERT_TRUE(QFile::exists(source)) << source.toStdString();
  const QString segmented = dir.filePath("segmented.hex"), binary = dir.filePath("segmented.bin");
  RunSrecCat({source, "-intel", "-o", segmented, "-intel", "-address-length=3"});
  RunSrecCat({segmented, "-intel", "-o", binary, "-binary"});
  const QByteArray text = ReadAll(segmented), expected = ReadAll(binary);
  ASSERT_GT(text.count("\n:02000002"), 0) << "srec_cat wrote no segment records";
  ASSERT_GT(expected.size(), 0x10000);
  ASSERT_TRUE(readPath(segmented)) << allText().toStdString();
  ASSERT_EQ(image->ProgramSize, uint32_t(expected.size()));
  EXPECT_TRUE(bytes(0, int(expected.size())) == expected);
}

// Blank lines where editors leave them: srec_cat reads the file, and so does
// the reader, to the same bytes.
TEST_F(ReaderFixture, BlankLinesAreReadAsSrecCatReadsThem)
{
  const QByteArray original = ReadAll(kArduinoBootloaders() + "optiboot/optiboot_atmega328.hex");
  ASSERT_FALSE(original.isEmpty());
  QByteArray withBlanks = original;
  withBlanks.replace(withBlanks.indexOf('\n') + 1, 0, "\r\n");
  withBlanks += "\r\n \t\r\n\r\n";
  const QString hex = dir.filePath("blanks.hex"), binary = dir.filePath("blanks.bin");
  QFile f(hex);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(withBlanks);
  f.close();
  RunSrecCat({"-multiple", hex, "-intel", "-o", binary, "-binary"});
  const QByteArray expected = ReadAll(binary);
  ASSERT_GT(expected.size(), 0x7000);
  ASSERT_TRUE(readPath(hex)) << allText().toStdString();
  EXPECT_EQ(image->ProgramSize, uint32_t(expected.size()));
  EXPECT_TRUE(bytes(0, int(expected.size())) == expected);
  EXPECT_TRUE(last.confirm);
}

// A type 02 record whose bytes run past the end of its 64 KiB segment: the
// reader puts them one after the other, into the next 64 KiB; srec_cat wraps
// them round to the start of the segment. Both are checked, so the notes on
// the reader stay true.
TEST_F(ReaderFixture, ASegmentRecordPastA64KiBBoundaryIsPlacedLinearlyWhereSrecCatWraps)
{
  QByteArray sixteen;
  for (int i = 1; i <= 16; ++i)
    sixteen += char(i);
  const QByteArray text = Rec(2, 0, Data({0x10, 0x00})) + Rec(0, 0xFFF8, sixteen) + kEnd;
  const QString hex = dir.filePath("crossing.hex"), binary = dir.filePath("crossing.bin");
  QFile f(hex);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
  f.close();
  ASSERT_TRUE(readPath(hex)) << allText().toStdString();
  EXPECT_EQ(bytes(0x1FFF8, 16), sixteen);
  EXPECT_EQ(bytes(0x10000, 8), QByteArray(8, '\0'));
  EXPECT_EQ(image->ProgramSize, 0x20008u);

  RunSrecCat({hex, "-intel", "-o", binary, "-binary"});
  const QByteArray srec = ReadAll(binary);
  ASSERT_EQ(srec.size(), 0x20000);
  EXPECT_EQ(srec.mid(0x1FFF8, 8), sixteen.left(8));
  EXPECT_EQ(srec.mid(0x10000, 8), sixteen.mid(8)) << "srec_cat wraps within the segment";
}

const QString kArduino = kArduinoBootloaders();

// Sources: the shared file (MIT licence, see the test data's notes); the
// bootloader images shipped by the Debian package arduino-core-avr
// (Arduino AVR core 1.8.7, under /usr/share/arduino/hardware/arduino/avr/bootloaders).
INSTANTIATE_TEST_SUITE_P(
    Files, RealHexFiles,
    ::testing::Values(
        RealFile{"Mega2560Stk500v2Type02", kArduino + "stk500v2/stk500boot_v2_mega2560.hex", {""}},
        RealFile{"Mega1280Type02", kArduino + "atmega/ATmegaBOOT_168_atmega1280.hex", {""}},
        RealFile{"Optiboot328", kArduino + "optiboot/optiboot_atmega328.hex", {""}},
        RealFile{"Mega8", kArduino + "atmega8/ATmegaBOOT.hex", {""}},
        RealFile{"Mega328Bluetooth", kArduino + "bt/ATmegaBOOT_168_atmega328_bt.hex", {""}}),
    [](const auto& info) { return std::string(info.param.title); });

} // namespace
