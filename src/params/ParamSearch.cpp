/*
 * Builds the list of searchable controls once and filters it by the words typed. Query and entries
 * pass through the same folding, so both sides compare alike. Matches keep the list's order: name,
 * channels, configuration items, value fields.
 */
#include "params/ParamSearch.h"

#include "params/ParameterDiff.h"
#include "params/ParameterSet.h"

#include <QStringList>

namespace {

// Lower case without accents, so that a user without the keyboard's
// umlauts finds "Höhe" as "hohe".
QString Folded(const QString& s)
{
  QString out;
  // Decomposition splits "ö" into "o" and a combining mark, which the loop then drops.
  for (QChar c : s.normalized(QString::NormalizationForm_D)) {
    if (c.category() == QChar::Mark_NonSpacing)
      continue;
    // This letter has no decomposition, so it is spelled out: "Größe" becomes "grosse".
    if (c == QChar(0x00DF))
      out += "ss";
    else
      out += c.toLower();
  }
  return out;
}

} // namespace

const QList<ParamSearchEntry>& ParamSearchEntries()
{
  static const QList<ParamSearchEntry> entries = [] {
    QList<ParamSearchEntry> e;
    const QString config = QString::fromUtf8("Konfigurace");
    e.append({"EName", "Name", config});
    for (int i = 0; i < 8; ++i)
      e.append({kParamChannelFields[i], QString("Kanal %1").arg(kParamChannelNames[i]), config});
    // Item 3 is named "CBGlobalConfig.3" with field -1 and configItem 3; ParamSearchText() shows
    // the group's name without the number.
    for (int i = 0; i < 8; ++i)
      e.append(
          {QString("CBGlobalConfig.%1").arg(i), QString::fromUtf8(kGlobalConfigItems[i]), config, -1, i});
    const auto& fields = ParamFields();
    for (int i = 0; i < ParameterSet::kValueCount; ++i)
      e.append({QString::fromUtf8(fields[size_t(i)].name), QString::fromUtf8(fields[size_t(i)].label),
                QString::fromUtf8(fields[size_t(i)].topic), i});
    return e;
  }();
  return entries;
}

QList<ParamSearchEntry> FindParameters(const QString& text)
{
  const QStringList words = Folded(text).split(' ', Qt::SkipEmptyParts);
  QList<ParamSearchEntry> out;
  if (words.isEmpty())
    return out;
  // Words match as substrings in any order, and each may be found in a different part.
  for (const ParamSearchEntry& e : ParamSearchEntries()) {
    const QString hay = Folded(e.name + ' ' + e.label + ' ' + e.page);
    bool all = true;
    for (const QString& w : words)
      all = all && hay.contains(w);
    if (all)
      out.append(e);
  }
  return out;
}

QString ParamSearchText(const ParamSearchEntry& entry)
{
  const QString shown = entry.configItem >= 0 ? QString("CBGlobalConfig") : entry.name;
  return QString("%1 \u2014 %2 (%3)").arg(entry.label, entry.page, shown);
}
