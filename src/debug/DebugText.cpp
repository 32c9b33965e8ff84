/*
 * Turns raw bytes into Qt text: signed numbers, labels, display lines and a spinner character.
 * Display lines pass through two mappings in turn, DisplayCodeToCp1252 and then FromCp1252, while
 * TrimLabel uses FromCp1252 alone. No state is kept between calls.
 */
#include "debug/DebugText.h"

namespace debugtext {

QString FormatValue(uint8_t low, uint8_t high)
{
  // The cast to 16 bits makes the top bit the sign: low 0xFE and high 0xFF join to 0xFFFE, which
  // reads as -2.
  return QString::number(int16_t(uint16_t(low | (high << 8))));
}

QChar FromCp1252(uint8_t byte)
{
  // 0x81, 0x8D, 0x8F, 0x90 and 0x9D are unassigned; they keep their C1 code.
  static const char16_t k80[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                   0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  if (byte >= 0x80 && byte < 0xA0)
    return QChar(k80[byte - 0x80]);
  return QChar(char16_t(byte));
}

QString TrimLabel(const uint8_t* text, int length)
{
  int n = 0;
  // Both limits are tested before the byte is read, so a label without a zero byte is not read
  // past its length.
  while (n < length && n < 16 && text[n] != 0)
    ++n;
  const auto blank = [](uint8_t c) { return c <= 0x20 || c == 0x7F; };
  int begin = 0, end = n;
  while (begin < end && blank(text[begin]))
    ++begin;
  while (end > begin && blank(text[end - 1]))
    --end;
  QString s;
  for (int i = begin; i < end; ++i)
    s.append(FromCp1252(text[i]));
  return s;
}

uint8_t DisplayCodeToCp1252(uint8_t code)
{
  switch (code) {
  case 0xDF:
    return 0xB0; // degree sign
  case 0xE1:
    return 0xE4; // a umlaut
  case 0xE2:
    return 0xDF; // sharp s
  case 0xEF:
    return 0xF6; // o umlaut
  case 0xF5:
    return 0xFC; // u umlaut
  default:
    return code;
  }
}

QString DisplayLineText(const uint8_t* chars, int count)
{
  QString s;
  for (int i = 0; i < count; ++i) {
    const uint8_t c = DisplayCodeToCp1252(chars[i]);
    s.append(c == 0 ? QChar(' ') : FromCp1252(c));
  }
  return s;
}

QChar SpinnerChar(uint32_t count)
{
  static const char kSpinner[] = "|/-\\|/-\\";
  // The remainder 0..7 stays clear of the string's closing zero at index 8.
  return QChar(kSpinner[count % 8]);
}

} // namespace debugtext
