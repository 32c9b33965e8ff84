#include "firmware/FirmwareImage.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <algorithm>
#include <array>

namespace {

// A record needs at most 1 + 8 + 2 * 255 + 2 characters; a few more allow for
// blanks or a note after the checksum. A longer line is no record (a binary
// file picked by mistake may have no line break at all).
constexpr int kMaxLine = 600;

constexpr std::array<uint16_t, 256> MakeCrcTable()
{
  std::array<uint16_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    uint16_t v = uint16_t(i << 8);
    for (int bit = 0; bit < 8; ++bit)
      v = (v & 0x8000) ? uint16_t((v << 1) ^ 0x1021) : uint16_t(v << 1);
    table[i] = v;
  }
  return table;
}
constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();

int HexDigit(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

bool IsScanSpace(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The date in the locale's short form and the time in its long form without
// the zone name; a time of exactly midnight is left out.
QString DateTimeText(const QDateTime& when)
{
  const QLocale locale;
  QString text = locale.toString(when.date(), QLocale::ShortFormat);
  if (when.time() == QTime(0, 0))
    return text;
  const QString format = locale.timeFormat(QLocale::LongFormat);
  QString withoutZone;
  bool quoted = false;
  for (int i = 0; i < format.size(); ++i) {
    const QChar c = format[i];
    if (c == '\'')
      quoted = !quoted;
    if (!quoted && c == 't') {
      while (!withoutZone.isEmpty() && withoutZone.back().isSpace())
        withoutZone.chop(1);
      continue;
    }
    withoutZone += c;
  }
  return text + ' ' + locale.toString(when.time(), withoutZone.trimmed());
}

// Splits a file into lines at CR LF, LF or a lone CR.
class LineReader
{
public:
  enum class Result { Line, TooLong, End };
  explicit LineReader(QFile& file) : m_file(file) {}

  Result next(QByteArray& line)
  {
    line.clear();
    bool any = false;
    for (;;) {
      if (m_pos == m_buffer.size()) {
        m_buffer = m_file.read(64 * 1024);
        m_pos = 0;
        if (m_buffer.isEmpty())
          return any ? Result::Line : Result::End;
      }
      const char c = m_buffer[m_pos++];
      if (m_skipLf) {
        m_skipLf = false;
        if (c == '\n')
          continue;
      }
      any = true;
      if (c == '\n')
        return Result::Line;
      if (c == '\r') {
        m_skipLf = true;
        return Result::Line;
      }
      if (line.size() == kMaxLine)
        return Result::TooLong;
      line += c;
    }
  }

private:
  QFile& m_file;
  QByteArray m_buffer;
  qsizetype m_pos = 0;
  bool m_skipLf = false;
};

// One Intel HEX record being decoded; each field read adds to the checksum.
class Record
{
public:
  explicit Record(const QByteArray& line) : m_line(line) {}

  bool has(int chars) const { return m_line.size() >= chars; }
  // The pair of hex digits at pos; -1 at a character that is no hex digit,
  // whose position then goes to badPos().
  int pair(int pos)
  {
    const int high = HexDigit(m_line[pos]);
    const int low = HexDigit(m_line[pos + 1]);
    if (high < 0 || low < 0) {
      m_badPos = high < 0 ? pos : pos + 1;
      return -1;
    }
    const int value = high * 16 + low;
    m_sum = uint8_t(m_sum + value);
    return value;
  }
  char badChar() const { return m_line[m_badPos]; }
  uint8_t sum() const { return m_sum; }
  void clearSum() { m_sum = 0; }

private:
  const QByteArray& m_line;
  uint8_t m_sum = 0;
  int m_badPos = 0;
};

class HexFileReader
{
public:
  HexFileReader(FirmwareImage& image, QList<FirmwareReadLine>& lines) : m_image(image), m_lines(lines) {}

  bool read(QFile& file)
  {
    LineReader lines(file);
    QByteArray line;
    int number = 0;
    for (;;) {
      const LineReader::Result r = lines.next(line);
      if (r == LineReader::Result::End)
        break;
      ++number;
      if (r == LineReader::Result::TooLong) {
        say(QString("\r\nLine %1 too long - Abort!\r\n").arg(number));
        return false;
      }
      if (!readRecord(line, number))
        return false;
    }
    // Without its end record the file was cut off (a broken download, say):
    // what is missing would be left erased on the board.
    if (!m_endSeen) {
      m_lines.push_back(
          {QString("\n\rERROR: No end record - the file ends after line %1, it is incomplete.").arg(number),
           term::kLightRed});
      return false;
    }
    return true;
  }

private:
  void say(const QString& text) { m_lines.push_back({text, term::kGreen}); }

  bool unexpected(char c, int number)
  {
    // A printable character is shown as it is; any other byte (a binary
    // file's 0x89, a control character) as its hex value, so the terminal
    // never gets raw bytes it would show broken or act on.
    const uint8_t byte = uint8_t(c);
    return unexpectedText(byte >= 0x20 && byte <= 0x7E ? QString(QChar::fromLatin1(c))
                                                       : QString::asprintf("0x%02X", byte),
                          number);
  }
  bool unexpectedText(const QString& shown, int number)
  {
    say(QString("\r\nUnexpected character (%1) in line %2 - Abort!\r\n").arg(shown).arg(number));
    return false;
  }

  bool tooShort(int number)
  {
    say(QString("\r\nLine %1 too short - Abort!\r\n").arg(number));
    return false;
  }

  bool readRecord(const QByteArray& line, int number)
  {
    // Editors and converters leave empty lines, mostly after the end record;
    // srec_cat and avrdude read past them, and so does this reader. Any other
    // character before a record is refused.
    if (std::all_of(line.begin(), line.end(),
                    [](char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }))
      return true;
    if (line[0] != ':')
      return unexpected(line[0], number);
    Record r(line);
    if (!r.has(9))
      return tooShort(number);
    const int count = r.pair(1);
    const int high = r.pair(3);
    const int low = r.pair(5);
    const int type = r.pair(7);
    if (count < 0 || high < 0 || low < 0 || type < 0)
      return unexpected(r.badChar(), number);
    const uint32_t address = uint32_t(high) * 256 + uint32_t(low);

    switch (type) {
    case 0:
      return readData(r, count, address, number);
    case 1:
      if (!r.has(11))
        return tooShort(number);
      if (r.pair(9) < 0)
        return unexpected(r.badChar(), number);
      m_endSeen = true;
      return checksumOk(r, number);
    case 2:
    case 4:
      return readBase(r, type, number);
    default:
      // Start addresses are not used by the boards; such a record changes
      // nothing, not even the address base.
      r.clearSum();
      say(QString("\n\rUnknown record type %1 in line %2 ignored.\n\r").arg(type).arg(number));
      return true;
    }
  }

  bool readData(Record& r, int count, uint32_t address, int number)
  {
    if (!r.has(9 + 2 * count + 2))
      return tooShort(number);
    uint8_t data[255];
    for (int i = 0; i < count; ++i) {
      const int value = r.pair(9 + 2 * i);
      if (value < 0)
        return unexpected(r.badChar(), number);
      data[i] = uint8_t(value);
    }
    if (r.pair(9 + 2 * count) < 0)
      return unexpected(r.badChar(), number);
    if (!checksumOk(r, number))
      return false;
    // 64 bits: a linear base near 4 GiB must not wrap round to the start.
    const uint64_t start = uint64_t(m_segmentBase) + address;
    const uint64_t end = start + uint64_t(count);
    if (end > FirmwareImage::kSize) {
      const uint64_t first = qMax<uint64_t>(start, FirmwareImage::kSize);
      say(QString("\r\nAddress 0x%1 in line %2 is beyond the flash image - Abort!\r\n")
              .arg(QString::number(first, 16).toUpper())
              .arg(number));
      return false;
    }
    std::copy(data, data + count, m_image.FlashImage + start);
    m_image.ProgramSize = qMax(m_image.ProgramSize, uint32_t(end));
    return true;
  }

  // Extended segment (2) and linear (4) addresses: the latest of either sets
  // the base of the data records after it. A record's bytes lie one after the
  // other from base + address, also where they run past a 64 KiB boundary
  // (srec_cat wraps those of a type 2 record round within the segment).
  bool readBase(Record& r, int type, int number)
  {
    if (!r.has(15))
      return tooShort(number);
    const int high = r.pair(9);
    const int low = r.pair(11);
    if (high < 0 || low < 0 || r.pair(13) < 0)
      return unexpected(r.badChar(), number);
    if (!checksumOk(r, number))
      return false;
    const uint32_t value = uint32_t(high) * 256 + uint32_t(low);
    m_segmentBase = type == 2 ? value * 16 : value << 16;
    return true;
  }

  bool checksumOk(const Record& r, int number)
  {
    if (r.sum() == 0)
      return true;
    say(QString("\r\n Checksum error in line %1 - FEHLER!").arg(number));
    return false;
  }

  FirmwareImage& m_image;
  QList<FirmwareReadLine>& m_lines;
  uint32_t m_segmentBase = 0;
  bool m_endSeen = false;
};

// Reads a file one character at a time through a buffer.
class CharReader
{
public:
  explicit CharReader(QFile& file) : m_file(file) {}
  // The next character without taking it; -1 at the end of the file.
  int peek()
  {
    if (m_pos == m_buffer.size()) {
      m_buffer = m_file.read(64 * 1024);
      m_pos = 0;
      if (m_buffer.isEmpty())
        return -1;
    }
    return uint8_t(m_buffer[m_pos]);
  }
  void take() { ++m_pos; }

private:
  QFile& m_file;
  QByteArray m_buffer;
  qsizetype m_pos = 0;
};

// The packed image is a stream of byte values written as pairs of hex digits
// with any white space between them; the first character that is neither ends
// it. A single digit before such a character is a value of its own.
bool ReadPackedFile(QFile& file, FirmwareImage& image, QList<FirmwareReadLine>& lines)
{
  CharReader in(file);
  for (;;) {
    while (in.peek() >= 0 && IsScanSpace(char(in.peek())))
      in.take();
    int digits = 0, value = 0;
    while (digits < 2 && in.peek() >= 0 && HexDigit(char(in.peek())) >= 0) {
      value = value * 16 + HexDigit(char(in.peek()));
      in.take();
      ++digits;
    }
    if (digits == 0)
      return true;
    if (image.ProgramSize == FirmwareImage::kSize) {
      lines.push_back(
          {QString("\r\nFile larger than %1 bytes - Abort!\r\n").arg(FirmwareImage::kSize), term::kGreen});
      return false;
    }
    image.FlashImage[image.ProgramSize++] = uint8_t(value);
  }
}

} // namespace

FirmwareRead ReadFirmwareFile(const QString& path, FirmwareImage& image)
{
  FirmwareRead result;
  QList<FirmwareReadLine>& lines = result.lines;
  // Every file is read into a cleared image, as in a fresh run: the gaps of
  // one file must never carry the bytes of the file read before it.
  std::fill(std::begin(image.FlashImage), std::end(image.FlashImage), uint8_t(0));
  image.ProgramSize = 0;
  lines.push_back({"\n\r", term::kGreen});
  lines.push_back({path, term::kGreen});
  lines.push_back({"\n\r", term::kGreen});

  // A device or a pipe is no firmware file: /dev/zero never ends, a FIFO
  // without a writer would block the open itself.
  const QFileInfo info(path);
  QFile file(path);
  QString reason;
  if (info.isDir())
    reason = QStringLiteral("a folder, not a file");
  else if (info.exists() && !info.isFile())
    reason = QStringLiteral("not a regular file");
  else if (!file.open(QIODevice::ReadOnly))
    reason = file.errorString();
  if (!reason.isEmpty()) {
    lines.push_back({QString("\n\rERROR: Cannot open file (%1)").arg(reason), term::kLightRed});
    return result;
  }
  lines.push_back({DateTimeText(QFileInfo(file).lastModified()), term::kGreen});
  lines.push_back({"\n\rReading file...", term::kGreen});

  const bool packed = path.contains(".vlx") || path.contains(".VLX");
  bool ok = packed ? ReadPackedFile(file, image, lines) : HexFileReader(image, lines).read(file);
  if (ok && file.error() != QFileDevice::NoError) {
    // A read error looks like the end of the file to the readers above.
    lines.push_back({QString("\n\rERROR: Cannot read file (%1)").arg(file.errorString()), term::kLightRed});
    ok = false;
  }
  result.ok = ok;
  result.confirm = ok && !packed;
  return result;
}

uint16_t Crc16Update(uint8_t byte, uint16_t crc)
{
  return uint16_t(kCrcTable[((crc >> 8) ^ byte) & 0xFF] ^ ((crc << 8) & 0xFFFF));
}
