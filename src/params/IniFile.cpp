#include "params/IniFile.h"

#include "core/CheckedFile.h"
#include "core/FileRead.h"

#include <QFile>
#include <QFileInfo>

namespace {

// Editors that save UTF-8 put a signature first; it is no part of the first
// line's text (left in, it would hide the first section and with it the
// file's version).
constexpr char kUtf8Signature[] = "\xEF\xBB\xBF";

bool sameName(QByteArrayView a, const char* b)
{
  return a.compare(QByteArrayView(b), Qt::CaseInsensitive) == 0;
}

// The section's name when the line is a section header. Views, no copies:
// every look-up walks the lines, and a file may have many.
bool sectionName(QByteArrayView line, QByteArrayView* name)
{
  const QByteArrayView t = line.trimmed();
  if (!t.startsWith('['))
    return false;
  const qsizetype close = t.lastIndexOf(']');
  if (close < 1)
    return false;
  *name = t.sliced(1, close - 1).trimmed();
  return true;
}

// The key of a key line and where its '=' stands.
bool keyOf(QByteArrayView line, QByteArrayView* key, qsizetype* equals)
{
  const qsizetype e = line.indexOf('=');
  if (e < 0)
    return false;
  const QByteArrayView k = line.first(e).trimmed();
  if (k.isEmpty())
    return false;
  *key = k;
  *equals = e;
  return true;
}

QByteArrayView unquoted(QByteArrayView value, char* quote = nullptr)
{
  const QByteArrayView v = value.trimmed();
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    if (quote)
      *quote = v.front();
    return v.sliced(1, v.size() - 2);
  }
  if (quote)
    *quote = 0;
  return v;
}

} // namespace

bool IniFile::load(const QString& path, bool missingIsEmpty)
{
  m_error.clear();
  const QString shown = QFileInfo(path).absoluteFilePath();
  if (missingIsEmpty && !QFileInfo::exists(path))
    return loadData({});
  QByteArray bytes;
  QString why;
  if (!ReadWholeFile(path, kMaxSize, &bytes, &why)) {
    m_error = QString("%1 cannot be read: %2").arg(shown, why);
    return false;
  }
  if (!loadData(bytes)) {
    m_error = QString("%1 cannot be read: %2").arg(shown, m_error);
    return false;
  }
  return true;
}

bool IniFile::loadData(const QByteArray& text)
{
  m_error.clear();
  m_lines.clear();
  m_signature.clear();
  // A text file holds no 0 byte. The profile functions stop reading at one,
  // which would silently drop the rest of the file: a file with one is
  // damaged or not text at all (UTF-16 has one in every other byte).
  if (const qsizetype zero = text.indexOf('\0'); zero >= 0) {
    m_error = QString("it holds a 0 byte at byte %1, so it is no text file").arg(zero);
    return false;
  }
  qsizetype pos = 0;
  if (text.startsWith(kUtf8Signature)) {
    m_signature = text.left(3);
    pos = 3;
  }
  while (pos < text.size()) {
    qsizetype end = pos;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r')
      ++end;
    Line line;
    line.text = text.mid(pos, end - pos);
    if (end < text.size()) {
      const qsizetype endLength = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1;
      line.end = text.mid(end, endLength);
      end += endLength;
    }
    m_lines.append(std::move(line));
    pos = end;
  }
  return true;
}

IniFile::Range IniFile::section(const char* name) const
{
  Range r;
  QByteArrayView found;
  for (qsizetype i = 0; i < m_lines.size(); ++i) {
    if (!sectionName(m_lines[i].text, &found))
      continue;
    if (r.header >= 0) {
      r.last = i; // the next section ends it
      return r;
    }
    if (sameName(found, name)) {
      r.header = i;
      r.first = i + 1;
    }
  }
  if (r.header >= 0)
    r.last = m_lines.size();
  return r;
}

qsizetype IniFile::keyLine(const Range& r, const char* key) const
{
  QByteArrayView k;
  qsizetype equals = 0;
  for (qsizetype i = r.first; i >= 0 && i < r.last; ++i)
    if (keyOf(m_lines[i].text, &k, &equals) && sameName(k, key))
      return i;
  return -1;
}

QByteArray IniFile::newLineEnd() const
{
  for (const Line& l : m_lines)
    if (!l.end.isEmpty())
      return l.end;
  return "\r\n";
}

bool IniFile::hasSection(const char* name) const
{
  return section(name).header >= 0;
}

bool IniFile::has(const char* sectionName, const char* key) const
{
  return keyLine(section(sectionName), key) >= 0;
}

QString IniFile::text(const char* sectionName, const char* key, const QString& def) const
{
  const qsizetype i = keyLine(section(sectionName), key);
  if (i < 0)
    return def;
  const QByteArray& line = m_lines[i].text;
  return QString::fromLatin1(unquoted(QByteArrayView(line).sliced(line.indexOf('=') + 1)));
}

int IniFile::integer(const char* section, const char* key, int def) const
{
  const QString t = text(section, key, QString()).trimmed();
  if (t.isEmpty())
    return def;
  bool ok = false;
  int v = 0;
  // Decimal as written; the hexadecimal forms old tools accepted as well.
  if (t.startsWith('$'))
    v = t.mid(1).toInt(&ok, 16);
  else if (t.startsWith("0x", Qt::CaseInsensitive))
    v = t.mid(2).toInt(&ok, 16);
  else
    v = t.toInt(&ok, 10);
  return ok ? v : def;
}

void IniFile::setText(const char* sectionName, const char* key, const QString& value)
{
  const QByteArray raw = value.toLatin1();
  // A value that reading would change (blanks at its ends, or quotes round
  // it) goes in quotes, which the reader takes off again.
  const bool needsQuotes = unquoted(raw) != QByteArrayView(raw);
  const auto quoted = [&](char quote) { return quote ? quote + raw + quote : raw; };
  const QByteArray v = quoted(needsQuotes ? '"' : 0);
  const QByteArray eol = newLineEnd();
  Range r = section(sectionName);
  if (r.header < 0) {
    // A new section at the end of the file.
    if (!m_lines.isEmpty() && m_lines.last().end.isEmpty())
      m_lines.last().end = eol;
    m_lines.append({QByteArray("[") + sectionName + "]", eol});
    m_lines.append({QByteArray(key) + "=" + v, eol});
    return;
  }
  if (const qsizetype i = keyLine(r, key); i >= 0) {
    // The first of the key's lines gets the value; the key keeps its case
    // and the blanks around its '=', a quoted value keeps its quotes.
    QByteArray& line = m_lines[i].text;
    qsizetype start = line.indexOf('=') + 1;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t'))
      ++start;
    char quote = 0;
    unquoted(QByteArrayView(line).sliced(start), &quote);
    line = line.left(start) + quoted(quote ? quote : needsQuotes ? '"' : 0);
    return;
  }
  // A new key behind the section's last key line (comments and blank lines
  // after it belong to what follows).
  qsizetype at = r.first;
  QByteArrayView k;
  qsizetype equals = 0;
  for (qsizetype i = r.first; i < r.last; ++i) {
    const QByteArrayView t = QByteArrayView(m_lines[i].text).trimmed();
    if (!t.startsWith(';') && !t.startsWith('#') && keyOf(m_lines[i].text, &k, &equals))
      at = i + 1;
  }
  if (at == m_lines.size() && !m_lines.isEmpty() && m_lines.last().end.isEmpty())
    m_lines.last().end = eol;
  m_lines.insert(at, {QByteArray(key) + "=" + v, eol});
}

void IniFile::setInteger(const char* section, const char* key, int value)
{
  setText(section, key, QString::number(value));
}

QByteArray IniFile::data() const
{
  QByteArray out = m_signature;
  for (const Line& l : m_lines)
    out += l.text + l.end;
  return out;
}

bool IniFile::save(const QString& path)
{
  m_error.clear();
  const QString shown = QFileInfo(path).absoluteFilePath();
  // A temporary file beside the target, renamed over it at the end: the old
  // file stays whole whatever goes wrong before.
  QString why;
  if (!SaveWholeFile(path, data(), &why)) {
    m_error = QString("%1 cannot be written: %2").arg(shown, why);
    return false;
  }
  return true;
}
