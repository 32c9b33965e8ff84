/*
 * Turns the published list into lines and answers every question about an entry from those lines.
 * setLines() records only where the "###" marks are; titles, products and notes are worked out on
 * each call. Two kinds of line number are in use: isBeta() and product() take the mark's line,
 * while Notes() takes the title line one below it, as handed out by Rows().
 */
#include "update/VersionList.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

namespace {
const QString kEntryMark = QStringLiteral("###");

QString cleaned(QString line)
{
  if (line.size() > VersionList::kMaxLineLength)
    line.truncate(VersionList::kMaxLineLength);
  for (QChar& c : line) {
    const char16_t u = c.unicode();
    if ((u < 0x20 && u != '\t') || u == 0x7F)
      c = QChar(QChar::ReplacementCharacter);
  }
  return line;
}
} // namespace

QStringList VersionList::SplitLines(const QByteArray& bytes)
{
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(bytes);
  // A single invalid sequence switches the whole file to Latin-1, which has a character for every
  // byte and so cannot fail.
  if (utf8.hasError())
    text = QString::fromLatin1(bytes);
  QStringList lines;
  qsizetype start = 0;
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = text.at(i);
    if (c != '\n' && c != '\r')
      continue;
    lines << cleaned(text.mid(start, std::min<qsizetype>(i - start, kMaxLineLength)));
    // CR LF must count as one line end. An extra empty line between "a" and "b" in "a\r\nb" would
    // shift the fixed offsets at which an entry's fields are found.
    if (c == '\r' && i + 1 < n && text.at(i + 1) == '\n')
      ++i;
    start = i + 1;
  }
  if (start < n)
    lines << cleaned(text.mid(start, std::min<qsizetype>(n - start, kMaxLineLength)));
  return lines;
}

void VersionList::setLines(const QStringList& lines)
{
  m_lines = lines;
  m_entries.clear();
  for (int i = 0; i < m_lines.size(); ++i)
    if (m_lines[i].contains(kEntryMark))
      m_entries << i;
}

QString VersionList::line(int i) const
{
  return i >= 0 && i < m_lines.size() ? m_lines[i] : QString();
}

bool VersionList::isBeta(int start) const
{
  return line(start + 2).contains(QLatin1String("VL_Beta"));
}

QString VersionList::product(int start) const
{
  // The version starts at a blank and an upper-case "V"; the product is what
  // comes before it. Not simply the first "V": "Velkaro-Tool V1.63" starts
  // with one. A "V" with a digit after it is the version; failing that, the
  // first blank and "V".
  static const QRegularExpression version(QStringLiteral("\\sV(?=\\d)"));
  const QString title = line(start + 1);
  // Looking for the digit first matters for names with a second "V" word: "Spinra Vario V2.1"
  // gives "Spinra Vario", where a plain search for " V" would stop at "Spinra".
  qsizetype v = title.indexOf(version);
  if (v < 0)
    v = title.indexOf(QLatin1String(" V"));
  return (v < 0 ? title : title.left(v)).trimmed();
}

QStringList VersionList::Tabs(bool showBeta) const
{
  QStringList tabs;
  QSet<QString> seen;
  for (int start : m_entries) {
    if (!visible(start, showBeta))
      continue;
    const QString name = isBeta(start) ? kBetaTab : product(start);
    // An entry without a product name (a title that starts with its
    // version, or none at all) would make a tab that lists everything.
    if (name.isEmpty())
      continue;
    const QString key = name.toCaseFolded();
    if (seen.contains(key))
      continue;
    seen.insert(key);
    tabs << name;
  }
  // Leading names are moved out of tabs, so what remains keeps its file order: Other, Spinra,
  // Pilotra becomes Pilotra, Spinra, Other.
  QStringList ordered;
  for (const char* lead : {"Pilotra", "Spinra", "Velkaro-Tool"}) {
    for (int i = 0; i < tabs.size(); ++i) {
      if (tabs[i].compare(QLatin1String(lead), Qt::CaseInsensitive) == 0) {
        ordered << tabs.takeAt(i);
        break;
      }
    }
  }
  return ordered + tabs;
}

QList<VersionRow> VersionList::Rows(const QString& tab, bool showBeta) const
{
  QList<VersionRow> rows;
  if (tab.isEmpty())
    return rows;
  const bool betaTab = tab == kBetaTab;
  if (betaTab && !showBeta)
    return rows;
  for (int start : m_entries) {
    if (!visible(start, showBeta))
      continue;
    const bool beta = isBeta(start);
    const QString title = line(start + 1);
    // A part of the title is enough, so "Spinra Vario V2.1" is listed under "Spinra" as well as
    // under its own tab.
    const bool belongs = betaTab ? beta : (!beta && title.contains(tab, Qt::CaseInsensitive));
    if (!belongs)
      continue;
    QString text = title.trimmed();
    if (text.size() < kTitleColumns)
      text = text.leftJustified(kTitleColumns, ' ');
    rows << VersionRow{text + line(start + 5), start + 1};
  }
  return rows;
}

QStringList VersionList::Notes(int t) const
{
  QStringList notes;
  const QString required = RequiredVersion(t);
  if (!required.isEmpty())
    notes << "## Requires " + required << QString();
  for (int i = t + 4; i < m_lines.size() && !m_lines[i].contains(kEntryMark); ++i)
    notes << m_lines[i];
  return notes;
}
