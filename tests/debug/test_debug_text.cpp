/*
 * Checks the text helpers of the debug window on their own, without a monitor or a port: two bytes
 * to a signed number, raw label bytes to a trimmed title, display codes to Unicode and a step
 * count to a spinner character. The helpers keep no state between calls, so most checks are tables
 * of input and expected text fed to one parameterized test. The tables hold the edge cases, such
 * as embedded zeros, missing padding and codes outside ASCII.
 */
#include "debug/DebugText.h"

#include <gtest/gtest.h>

using namespace debugtext;

namespace {

struct ValueCase
{
  uint8_t low, high;
  const char* shown;
};

class ValueFormatting : public ::testing::TestWithParam<ValueCase>
{
};

// The low byte comes first: 0x34, 0x12 is 0x1234, or 4660. From 0x8000 on the value is negative,
// so 0x01, 0x80 gives -32767.
TEST_P(ValueFormatting, ShowsSignedSixteenBit)
{
  EXPECT_EQ(FormatValue(GetParam().low, GetParam().high).toStdString(), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Values, ValueFormatting,
                         ::testing::Values(ValueCase{0xFF, 0xFF, "-1"}, ValueCase{0x00, 0x80, "-32768"},
                                           ValueCase{0xFF, 0x7F, "32767"}, ValueCase{0x00, 0x00, "0"},
                                           ValueCase{0x34, 0x12, "4660"}, ValueCase{0x01, 0x80, "-32767"}));

struct LabelCase
{
  // Built with an explicit length, since many cases contain zero bytes that would otherwise end
  // the array.
  QByteArray bytes;
  const char* label;
};

class LabelTrimming : public ::testing::TestWithParam<LabelCase>
{
};

// At most 16 bytes count, the first zero ends the text, and then both ends are trimmed. Control
// characters go like blanks, so "\t\x01Roll\r\n" leaves "Roll"; blanks inside a label stay.
TEST_P(LabelTrimming, CutsAtZeroAndTrims)
{
  const QByteArray& b = GetParam().bytes;
  EXPECT_EQ(TrimLabel(reinterpret_cast<const uint8_t*>(b.constData()), int(b.size())).toStdString(),
            GetParam().label);
}

INSTANTIATE_TEST_SUITE_P(Labels, LabelTrimming,
                         ::testing::Values(LabelCase{QByteArray("Nick Winkel     ", 16), "Nick Winkel"},
                                           LabelCase{QByteArray("ABCDEFGHIJKLMNOP", 16), "ABCDEFGHIJKLMNOP"},
                                           // 17 bytes carried: the seventeenth is never part of the label.
                                           LabelCase{QByteArray("ABCDEFGHIJKLMNOPQ", 17), "ABCDEFGHIJKLMNOP"},
                                           LabelCase{QByteArray("  Gas \0\0\0\0\0\0\0\0\0\0\0", 17), "Gas"},
                                           LabelCase{QByteArray("\t\x01Roll\r\n\0junk after", 17), "Roll"},
                                           LabelCase{QByteArray("Akku\0Spannung  ", 16), "Akku"},
                                           LabelCase{QByteArray("                ", 16), ""},
                                           LabelCase{QByteArray("", 0), ""},
                                           LabelCase{QByteArray("Mitte  Links", 12), "Mitte  Links"}));

TEST(LabelTrimming, WindowsCharactersAreKept)
{
  // 0x80 is the euro sign in Windows-1252 but a control code in Latin-1, so this byte tells the
  // two apart.
  const uint8_t t[] = {'T', 'e', 'm', 'p', ' ', 0xB0, 'C', 0x80, 0};
  EXPECT_EQ(TrimLabel(t, 9), QString::fromUtf8("Temp °C€"));
}

struct CharsetCase
{
  uint8_t code;
  char16_t shown;
};

class DisplayCharset : public ::testing::TestWithParam<CharsetCase>
{
};

// Only some codes are translated; the others are read as Windows-1252. That is why both 0xE1 and
// 0xE4 give ä. A zero becomes a blank, so it still fills its cell.
TEST_P(DisplayCharset, TranslatesControllerCodes)
{
  const uint8_t c = GetParam().code;
  EXPECT_EQ(DisplayLineText(&c, 1), QString(QChar(GetParam().shown)));
}

INSTANTIATE_TEST_SUITE_P(Codes, DisplayCharset,
                         ::testing::Values(CharsetCase{0xDF, u'°'}, CharsetCase{0xE1, u'ä'},
                                           CharsetCase{0xE2, u'ß'}, CharsetCase{0xEF, u'ö'},
                                           CharsetCase{0xF5, u'ü'}, CharsetCase{'A', u'A'},
                                           CharsetCase{0xE4, u'ä'},    // not translated: its own code
                                           CharsetCase{0x80, u'€'},    // Windows-1252, not Latin-1
                                           CharsetCase{0x07, u'\x07'}, // control codes unchanged
                                           CharsetCase{0x00, u' '}));

TEST(DisplayCharset, WholeLineKeepsTwentyCells)
{
  QByteArray line("Alt: 12m  Temp  20\xDF"
                  "C",
                  20);
  const QString t = DisplayLineText(reinterpret_cast<const uint8_t*>(line.constData()), 20);
  // One byte gives one character, also for the translated degree sign, so the columns stay
  // aligned.
  EXPECT_EQ(t.size(), 20);
  EXPECT_EQ(t, QString::fromUtf8("Alt: 12m  Temp  20°C"));
}

TEST(Spinner, StepsThroughEightCharacters)
{
  const QString seen = [] {
    QString s;
    for (uint32_t i = 0; i < 10; ++i)
      s += SpinnerChar(i);
    return s;
  }();
  EXPECT_EQ(seen, QString("|/-\\|/-\\|/"));
  // The highest count has remainder 7 and gives the eighth character. The count then wraps to 0
  // and the sequence goes on without a jump.
  EXPECT_EQ(SpinnerChar(0xFFFFFFFFu), QChar('\\'));
}

} // namespace
