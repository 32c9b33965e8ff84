#pragma once
#include <QChar>
#include <QString>
#include <cstdint>

namespace debugtext {

// A channel value as the boards send it: two bytes, low first, signed.
QString FormatValue(uint8_t low, uint8_t high);

// A label from an 'A' reply: up to the first zero byte, at most 16
// characters, without leading or trailing spaces and control characters.
QString TrimLabel(const uint8_t* text, int length);

// One Windows-1252 byte as a character (0x80..0x9F differ from Latin-1).
QChar FromCp1252(uint8_t byte);

// The remote display's controller (HD44780, ROM A00) has its own codes for
// the degree sign and the German letters; everything else passes unchanged.
uint8_t DisplayCodeToCp1252(uint8_t code);

// A display line: each byte translated, then as a Windows-1252 character. A
// zero byte shows as a blank cell so the rest of the line stays readable.
QString DisplayLineText(const uint8_t* chars, int count);

// The activity spinner: | / - \ | / - \ by the count of debug replies.
QChar SpinnerChar(uint32_t count);

} // namespace debugtext
