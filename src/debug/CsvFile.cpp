#include "debug/CsvFile.h"

#include "core/CheckedFile.h"
#include "core/FileRead.h"

#include <QFileInfo>
#include <QStringDecoder>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

constexpr qsizetype kReadSize = 1 << 20;
constexpr qsizetype kWriteSize = 1 << 20;

char* writeInt(char* p, qint64 v)
{
  // Export writes tens of millions of numbers: two digits at a time.
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char tmp[24];
  char* t = tmp + sizeof tmp;
  const bool neg = v < 0;
  quint64 u = neg ? quint64(-(v + 1)) + 1 : quint64(v);
  while (u >= 100) {
    const unsigned d = unsigned(u % 100) * 2;
    u /= 100;
    *--t = kPairs[d + 1];
    *--t = kPairs[d];
  }
  if (u >= 10) {
    *--t = kPairs[u * 2 + 1];
    *--t = kPairs[u * 2];
  } else {
    *--t = char('0' + u);
  }
  if (neg)
    *p++ = '-';
  const size_t n = size_t(tmp + sizeof tmp - t);
  std::memcpy(p, t, n);
  return p + n;
}

bool isSeparator(char c)
{
  return c == ';' || c == ',';
}

// The fields of one data line, one after the other.
struct FieldReader
{
  const char* p;
  const char* end;
  bool more = true; // a separator followed the field last read

  // The next field, [a, b), without the blanks around it.
  void next(const char*& a, const char*& b)
  {
    const char* sep = std::find_if(p, end, isSeparator);
    a = p;
    b = sep;
    more = sep != end;
    p = more ? sep + 1 : end;
    while (a < b && (*a == ' ' || *a == '\t'))
      ++a;
    while (b > a && (b[-1] == ' ' || b[-1] == '\t'))
      --b;
  }
};

enum class Field { Value, Rounded, NoValue };

// A channel's field [a, b): a number within -32768..32767 after rounding
// to the nearest whole one, else none (value then stays as it was).
Field readValue(const char* a, const char* b, int16_t& value)
{
  // A leading plus sign is allowed, as people write it.
  if (b - a > 1 && *a == '+' && a[1] != '-')
    ++a;
  double v = 0;
  const auto res = std::from_chars(a, b, v);
  if (a == b || res.ec != std::errc() || res.ptr != b || !std::isfinite(v))
    return Field::NoValue;
  const double r = std::nearbyint(v);
  if (r < -32768.0 || r > 32767.0)
    return Field::NoValue;
  value = int16_t(r);
  return r != v ? Field::Rounded : Field::Value;
}

// The receive-time field [a, b), whole milliseconds of 0 or more, in
// microseconds; kNoTime for anything else.
qint64 readTimeUs(const char* a, const char* b)
{
  qint64 ms = -1;
  const auto res = std::from_chars(a, b, ms);
  if (a != b && res.ec == std::errc() && res.ptr == b && ms >= 0 && ms < (qint64(1) << 40))
    return ms * 1000;
  return SampleStore::kNoTime;
}

// Text of a CSV file: UTF-8 when it is valid UTF-8 (what this program
// writes), else Windows-1252, as older files and other programs on Windows
// write it (Latin-1 with letters in 0x80..0x9F).
QString decodeText(const QByteArray& bytes)
{
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8.decode(bytes);
  if (!utf8.hasError())
    return text;
  static const char16_t kHigh[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                     0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
  QString out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto u = uchar(c);
    out += u >= 0x80 && u < 0xA0 ? QChar(kHigh[u - 0x80]) : QChar(u);
  }
  return out;
}

QString fileError(const char* what, const QString& path, const QString& reason)
{
  return QString("Cannot %1 \"%2\": %3").arg(what, path, reason);
}

} // namespace

namespace csv {

QByteArray HeaderLine(const QStringList& titles, quint32 channels, bool withTime)
{
  QByteArray h = "\"Index\"";
  for (int i = 0; i < SampleStore::kChannels; ++i) {
    if (!(channels & (1u << i)))
      continue;
    h += ";\"";
    h += titles.value(i).toUtf8();
    h += '"';
  }
  if (withTime) {
    h += ";\"";
    h += kTimeTitle;
    h += '"';
  }
  h += "\r\n";
  return h;
}

void AppendLine(QByteArray& out, qint64 index, const int16_t* values, quint32 valid, quint32 channels,
                qint64 timeMs)
{
  // At most 20 characters of index, 32 times ";-32768", ";" and 20 of time,
  // and the line end.
  char line[20 + 32 * 7 + 21 + 2];
  char* p = writeInt(line, index);
  for (int i = 0; i < SampleStore::kChannels; ++i) {
    if (!(channels & (1u << i)))
      continue;
    *p++ = ';';
    if (valid & (1u << i))
      p = writeInt(p, values[i]);
  }
  if (timeMs != kNoTimeColumn) {
    *p++ = ';';
    if (timeMs >= 0)
      p = writeInt(p, timeMs);
  }
  *p++ = '\r';
  *p++ = '\n';
  out.append(line, p - line);
}

WriteResult Export(const QString& path, const SampleStore& store, const QStringList& titles, quint32 channels)
{
  WriteResult r;
  CheckedSave f(path);
  if (!f.open()) {
    r.error = fileError("write", path, f.reason());
    return r;
  }
  const bool withTime = store.TimedCount() > 0;
  QByteArray buf = HeaderLine(titles, channels, withTime);
  buf.reserve(kWriteSize + 512);
  const qint64 n = store.Count();
  for (qint64 j = 0; j < n; ++j) {
    const qint64 t = withTime ? std::max(store.TimeMs(j), kEmptyTime) : kNoTimeColumn;
    AppendLine(buf, j, store.Row(j), store.ValidMask(j), channels, t);
    if (buf.size() >= kWriteSize) {
      if (!f.write(buf)) {
        r.error = fileError("write", path, f.reason());
        return r;
      }
      buf.clear();
    }
  }
  if (!f.write(buf) || !f.commit()) {
    r.error = fileError("write", path, f.reason());
    return r;
  }
  r.ok = true;
  return r;
}

} // namespace csv

bool CsvImport::Open(const QString& path)
{
  m_file.setFileName(path);
  // A FIFO would block the window at the open, a device never end: only a
  // regular file is read. Its size needs no bound: it is read a slice at a
  // time, with progress, and the user can stop it keeping what loaded.
  QString why;
  if (QFileInfo::exists(path) && !IsRegularFile(path, &why)) {
    m_error = fileError("read", path, why);
    return false;
  }
  if (!m_file.open(QIODevice::ReadOnly)) {
    m_error = fileError("read", path, m_file.errorString());
    return false;
  }
  QByteArray header;
  if (!nextLine(header)) {
    if (!m_error.isEmpty())
      return false;
    m_fields = 0;
    return true;
  }
  // The header's fields: empty ones are not counted.
  QList<QByteArray> fields;
  qsizetype start = 0;
  for (qsizetype i = 0; i <= header.size(); ++i) {
    if (i == header.size() || isSeparator(header[i])) {
      if (i > start)
        fields << header.mid(start, i - start);
      start = i + 1;
    }
  }
  // The receive-time column, last, is no channel.
  if (fields.size() >= 2) {
    QByteArray last = fields.last();
    last.replace('"', QByteArray());
    if (last.trimmed() == csv::kTimeTitle) {
      m_timeColumn = true;
      fields.removeLast();
    }
  }
  m_fields = int(fields.size());
  for (int c = 1; c < fields.size() && c <= SampleStore::kChannels; ++c) {
    QByteArray t = fields[c];
    t.replace('"', QByteArray());
    m_titles << decodeText(t);
  }
  m_havePending = nextLine(m_pending);
  m_hasData = m_havePending;
  return m_error.isEmpty();
}

int CsvImport::Channels() const
{
  return std::clamp(m_fields - 1, 0, SampleStore::kChannels);
}

double CsvImport::Progress() const
{
  const qint64 size = m_file.size();
  return size > 0 ? std::min(1.0, double(m_consumed) / double(size)) : 1.0;
}

bool CsvImport::fill()
{
  if (m_eof)
    return false;
  m_buf.remove(0, m_pos);
  m_pos = 0;
  const qsizetype old = m_buf.size();
  m_buf.resize(old + kReadSize);
  const qint64 got = m_file.read(m_buf.data() + old, kReadSize);
  if (got < 0) {
    m_error = fileError("read", m_file.fileName(), m_file.errorString());
    m_buf.resize(old);
    m_eof = true;
    return false;
  }
  m_buf.resize(old + got);
  if (got == 0)
    m_eof = true;
  return got > 0;
}

bool CsvImport::nextLine(QByteArray& line)
{
  line.clear();
  bool any = false;
  for (;;) {
    if (m_pos >= m_buf.size() && !fill())
      return any && m_error.isEmpty();
    if (m_skipLf) {
      m_skipLf = false;
      if (m_buf[m_pos] == '\n') {
        ++m_pos;
        ++m_consumed;
        continue;
      }
    }
    const char* begin = m_buf.constData() + m_pos;
    const char* end = m_buf.constData() + m_buf.size();
    const char* eol = std::find_if(begin, end, [](char c) { return c == '\r' || c == '\n'; });
    const qsizetype n = eol - begin;
    const qsizetype room = kMaxLine - line.size();
    line.append(begin, std::min(n, room));
    any = true;
    m_pos += n;
    m_consumed += n;
    if (eol != end) {
      m_skipLf = *eol == '\r';
      ++m_pos;
      ++m_consumed;
      return true;
    }
  }
}

void CsvImport::readSample(const QByteArray& line, SampleStore& store)
{
  int16_t values[SampleStore::kChannels] = {};
  quint32 valid = 0;
  const int wanted = std::max(m_fields - 1, 0);
  FieldReader fields{line.constData(), line.constData() + line.size()};
  const char* a = nullptr;
  const char* b = nullptr;
  // The index field comes first and is not read.
  fields.next(a, b);
  int c = 0;
  for (; c < wanted && fields.more; ++c) {
    fields.next(a, b);
    const Field f = c < SampleStore::kChannels ? readValue(a, b, values[c]) : Field::NoValue;
    if (f == Field::NoValue) {
      ++Skipped;
      continue;
    }
    if (f == Field::Rounded)
      ++Rounded;
    valid |= 1u << c;
  }
  // Fields the line does not have.
  Skipped += wanted - c;
  qint64 timeUs = SampleStore::kNoTime;
  // The time follows the channels' fields; any beyond it are not read.
  if (m_timeColumn && fields.more) {
    fields.next(a, b);
    timeUs = readTimeUs(a, b);
  }
  store.Append(values, valid, timeUs);
  ++Records;
}

bool CsvImport::Step(SampleStore& store, int maxLines)
{
  if (!m_file.isOpen())
    return false;
  QByteArray line;
  for (int i = 0; i < maxLines; ++i) {
    if (m_havePending) {
      m_havePending = false;
      readSample(m_pending, store);
      m_pending.clear();
      continue;
    }
    if (!nextLine(line)) {
      m_file.close();
      return false;
    }
    readSample(line, store);
  }
  return true;
}
