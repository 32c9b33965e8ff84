/*
 * Loads two recordings, reduces each channel to statistics and spectral peaks, and hands the
 * outcome to CliOutput as one JSON object or as a text table. Comparison carries the state between
 * the steps: the recordings are loaded first, the channel list and the parameter sets are derived
 * from them, and only then do the formatters read it. The JSON and the text path each decide the
 * unit of a peak for themselves by the same condition, so a change to one has to be made in the
 * other.
 */
#include "app/HeadlessCompare.h"

#include "app/CliOutput.h"
#include "debug/Recording.h"
#include "debug/SignalAnalysis.h"
#include "params/ParameterDiff.h"
#include "params/ParameterSet.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <cmath>

namespace {

constexpr int kPeaks = 3;

struct ChannelResult
{
  analysis::ChannelStats stats;
  QList<analysis::Peak> peaks;
};

ChannelResult analyse(const Recording& r, int channel)
{
  ChannelResult c;
  const SampleStore& s = *r.store;
  c.stats = analysis::Stats(s, channel);
  // With three values or fewer no spectrum is computed and peaks stays empty: "-" in the table, an
  // empty array in JSON.
  if (c.stats.count >= 4) {
    // This rate is taken over the whole store, not from the channel's own stats.rateHz, and covers
    // the same range as the spectrum below.
    const double rate = analysis::EffectiveRate(s, 0, s.Count());
    c.peaks =
        analysis::DominantFrequencies(analysis::ChannelSpectrum(s, channel, 0, s.Count(), rate), kPeaks);
  }
  return c;
}

// JSON has no NaN or infinity, so a value that is unknown or not finite becomes null.
QJsonValue number(double v, bool known = true)
{
  return known && std::isfinite(v) ? QJsonValue(v) : QJsonValue();
}

// Rounded for reading: three decimals are plenty for 16-bit values and rates.
double rounded(double v, int decimals = 3)
{
  // With three decimals 12.34567 becomes 12345.67, is rounded to 12346 and comes back as 12.346.
  const double f = std::pow(10.0, decimals);
  return std::round(v * f) / f;
}

QJsonObject recordingJson(const Recording& r)
{
  const double rate = analysis::EffectiveRate(*r.store, 0, r.store->Count());
  const double seconds = r.Seconds();
  // A rate of 0 or less and a negative length count as unknown and become null; a length of 0 is
  // kept.
  return QJsonObject{{"file", r.path},
                     {"kind", r.kind == Recording::Kind::Session ? "session" : "csv"},
                     {"samples", r.store->Count()},
                     {"rate_hz", number(rounded(rate), rate > 0)},
                     {"seconds", number(rounded(seconds), seconds >= 0)}};
}

QJsonObject channelJson(const Recording& r, const ChannelResult& c, int channel)
{
  QJsonArray peaks;
  for (const analysis::Peak& p : c.peaks) {
    QJsonObject o{{"amplitude", rounded(p.amplitude)}};
    // Hertz needs both receive times in the recording and a rate for the channel. Otherwise the
    // value goes under another key, so that a reader cannot mix the units, and with five decimals:
    // 0.01234 would shrink to 0.012 with three.
    if (r.store->TimedCount() > 0 && c.stats.rateHz > 0)
      o["hz"] = rounded(p.frequency);
    else
      o["per_sample"] = rounded(p.frequency, 5);
    peaks.append(o);
  }
  // A channel without values keeps its count of 0 but gets null for the minimum, maximum, mean and
  // RMS, so that no figure looks measured.
  const bool any = c.stats.count > 0;
  return QJsonObject{{"name", r.titles.value(channel)},
                     {"count", c.stats.count},
                     {"min", any ? QJsonValue(c.stats.min) : QJsonValue()},
                     {"max", any ? QJsonValue(c.stats.max) : QJsonValue()},
                     {"mean", number(rounded(c.stats.mean), any)},
                     {"rms", number(rounded(c.stats.rms), any)},
                     {"rate_hz", number(rounded(c.stats.rateHz), c.stats.rateHz > 0)},
                     {"dominant", peaks}};
}

QString describe(const Recording& r)
{
  const double rate = analysis::EffectiveRate(*r.store, 0, r.store->Count());
  QString text = QString("%1 (%2): %3 samples")
                     .arg(r.path, r.kind == Recording::Kind::Session ? "session recording" : "CSV file")
                     .arg(r.store->Count());
  // The length is printed only together with a rate, although r.Seconds() does not depend on this
  // check.
  if (rate > 0)
    text += QString(" over %1 s, %2 Hz").arg(r.Seconds(), 0, 'f', 1).arg(rate, 0, 'f', 2);
  else
    text += ", no receive times";
  return text;
}

QString peaksText(const Recording& r, const ChannelResult& c)
{
  if (c.peaks.isEmpty())
    return "-";
  // Must stay the same condition as in channelJson. It holds for the whole cell: "12.50 Hz, 25.00
  // Hz" or "0.1250/sample, 0.2500/sample".
  const bool hz = r.store->TimedCount() > 0 && c.stats.rateHz > 0;
  QStringList parts;
  for (const analysis::Peak& p : c.peaks)
    parts << (hz ? QString("%1 Hz").arg(p.frequency, 0, 'f', 2)
                 : QString("%1/sample").arg(p.frequency, 0, 'f', 4));
  return parts.join(", ");
}

// Each cell but the last is padded to its column's width plus two blanks as the gap, so "Ch" in a
// column 4 wide takes 6 characters.
QString row(const QStringList& cells, const QList<int>& widths)
{
  QString line;
  for (qsizetype i = 0; i < cells.size(); ++i)
    line += i + 1 < cells.size() ? cells[i].leftJustified(widths.value(i) + 2) : cells[i];
  while (line.endsWith(' '))
    line.chop(1);
  return line + '\n';
}

// The two recordings side by side, with the channels shown and, when both
// sessions read a parameter set, the two sets and what differs between them.
struct Comparison
{
  Recording a, b;
  QList<int> channels;
  // While this is false, sa, sb and diff hold nothing to show; check it before reading them.
  bool withSets = false;
  ParameterSet sa, sb;
  ParameterDiff diff;
};

// Reads both files; the failure's exit code, with the reason said, when one
// cannot be read.
int loadBoth(const CommandLine& cl, CliOutput& out, Comparison& cmp)
{
  // A is loaded first, and when it fails B is not opened. value() turns a missing file name into
  // an empty path instead of reading outside the list.
  for (auto [path, rec] :
       {std::pair{cl.compareFiles.value(0), &cmp.a}, std::pair{cl.compareFiles.value(1), &cmp.b}}) {
    QString why;
    if (!rec->Load(path, &why))
      return out.fail(why);
    // A warning does not end the run: the recording is compared as it was loaded.
    if (!rec->warning.isEmpty())
      out.warn(rec->warning);
  }
  return exitcode::kOk;
}

// The one channel asked for, or every channel that has values in either.
QList<int> channelsToCompare(const CommandLine& cl, const Recording& a, const Recording& b)
{
  QList<int> channels;
  for (int i = 0; i < SampleStore::kChannels; ++i) {
    // With 3 channels in A and 5 in B this lists 0 to 4. A channel asked for is listed even if
    // neither recording reaches that far, but a number of kChannels or more matches nothing and
    // leaves the list empty.
    if (cl.compareChannel >= 0 ? i == cl.compareChannel : (i < a.channels || i < b.channels))
      channels << i;
  }
  return channels;
}

// The parameter sets, when both sessions read one.
void readParameterSets(Comparison& cmp)
{
  // The exact size matters because assign() below is told to take kSize bytes from each array; a
  // shorter one would be read past its end.
  cmp.withSets =
      cmp.a.parameterSet.size() == ParameterSet::kSize && cmp.b.parameterSet.size() == ParameterSet::kSize;
  if (!cmp.withSets)
    return;
  cmp.sa.assign(reinterpret_cast<const uint8_t*>(cmp.a.parameterSet.constData()), ParameterSet::kSize);
  cmp.sb.assign(reinterpret_cast<const uint8_t*>(cmp.b.parameterSet.constData()), ParameterSet::kSize);
  // A is the old side and B the new one; parametersJson and the text output label the values in
  // that order.
  cmp.diff = ParameterDiff::Of(cmp.sa, cmp.sb);
}

QJsonValue parametersJson(const Comparison& cmp)
{
  // Null says that the sets could not be compared, whereas an empty "differences" array says that
  // they were and no change was found.
  if (!cmp.withSets)
    return {};
  QJsonArray d;
  for (const ParameterDiff::Change& c : cmp.diff.changes)
    d.append(QJsonObject{{"field", c.field},
                         {"label", c.label},
                         {"offset", c.offset >= 0 ? QJsonValue(c.offset) : QJsonValue()},
                         {"a", c.oldValue},
                         {"b", c.newValue}});
  return QJsonObject{{"a_set", cmp.sa[ParameterSet::kBank]},
                     {"b_set", cmp.sb[ParameterSet::kBank]},
                     {"a_name", cmp.sa.name()},
                     {"b_name", cmp.sb.name()},
                     {"differences", d}};
}

QJsonObject comparisonJson(const Comparison& cmp)
{
  QJsonArray rows;
  for (int ch : cmp.channels) {
    // The analysis runs here, once per channel and recording, and its result is not kept in
    // Comparison.
    rows.append(QJsonObject{{"channel", ch},
                            {"a", channelJson(cmp.a, analyse(cmp.a, ch), ch)},
                            {"b", channelJson(cmp.b, analyse(cmp.b, ch), ch)}});
  }
  return QJsonObject{{"a", recordingJson(cmp.a)},
                     {"b", recordingJson(cmp.b)},
                     {"channels", rows},
                     {"parameters", parametersJson(cmp)}};
}

// One table row of a channel of one recording; the channel's number and name
// stand on A's row, B's name only where it differs from A's.
QStringList channelCells(const Comparison& cmp, const Recording& r, int ch)
{
  const ChannelResult c = analyse(r, ch);
  const bool any = c.stats.count > 0;
  // A is recognised by its address, so r must be cmp.a or cmp.b itself; a copy of A would be
  // labelled as B.
  const bool first = &r == &cmp.a;
  // A missing title reads as an empty name, so B's cell is blank both when the names match and
  // when B has none.
  const QString nameA = cmp.a.titles.value(ch), nameB = cmp.b.titles.value(ch);
  return QStringList{first ? QString::number(ch) : "",
                     first ? nameA : (nameB != nameA ? nameB : ""),
                     first ? "A" : "B",
                     QString::number(c.stats.count),
                     any ? QString::number(c.stats.min) : "-",
                     any ? QString::number(c.stats.max) : "-",
                     any ? QString::number(c.stats.mean, 'f', 2) : "-",
                     any ? QString::number(c.stats.rms, 'f', 2) : "-",
                     c.stats.rateHz > 0 ? QString::number(c.stats.rateHz, 'f', 2) : "-",
                     peaksText(r, c)};
}

// Each column as wide as its widest cell, heading included.
QList<int> columnWidths(const QStringList& head, const QList<QStringList>& lines)
{
  QList<int> widths;
  for (qsizetype i = 0; i < head.size(); ++i) {
    int w = int(head[i].size());
    // Every line needs at least as many cells as the heading, since l[i] is read for each heading
    // column.
    for (const QStringList& l : lines)
      w = std::max(w, int(l[i].size()));
    widths << w;
  }
  return widths;
}

QString channelTable(const Comparison& cmp)
{
  // The order and number of these ten headings must match the cells that channelCells returns.
  const QStringList head{"Ch", "Name", "", "Count", "Min", "Max", "Mean", "RMS", "Rate [Hz]", "Dominant"};
  QList<QStringList> lines;
  for (int ch : cmp.channels) {
    for (const Recording* r : {&cmp.a, &cmp.b})
      lines << channelCells(cmp, *r, ch);
  }
  // The widths depend on every cell, so all lines are collected before the first one is formatted.
  const QList<int> widths = columnWidths(head, lines);
  QString text = row(head, widths);
  for (const QStringList& l : lines)
    text += row(l, widths);
  return text;
}

QString comparisonText(const Comparison& cmp)
{
  QString text = "A: " + describe(cmp.a) + "\n" + "B: " + describe(cmp.b) + "\n\n";
  text += channelTable(cmp);
  // Without both sets the text leaves this section out, where the JSON output has a null.
  if (cmp.withSets) {
    text += QString("\nParameter sets read: A set %1 \"%2\", B set %3 \"%4\"\n")
                .arg(cmp.sa[ParameterSet::kBank])
                .arg(cmp.sa.name())
                .arg(cmp.sb[ParameterSet::kBank])
                .arg(cmp.sb.name());
    text += cmp.diff.text("A", "B");
  }
  return text;
}

} // namespace

int RunHeadlessCompare(int argc, char* argv[], const CommandLine& cl)
{
  QCoreApplication app(argc, argv);
  CliOutput out(cl);
  Comparison cmp;
  // loadBoth has already reported the reason, so only the exit code is passed on.
  if (const int failed = loadBoth(cl, out, cmp); failed != exitcode::kOk)
    return failed;
  // Needs the loaded recordings, as it reads their channel counts.
  cmp.channels = channelsToCompare(cl, cmp.a, cmp.b);
  readParameterSets(cmp);
  if (cl.json)
    out.json(comparisonJson(cmp));
  else
    out.result(comparisonText(cmp));
  return exitcode::kOk;
}
