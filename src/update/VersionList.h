#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The published version list, "VL-Versions.txt". A text file of lines; an
// entry starts at any line that contains "###". With i that line:
//   i + 1  title: product, a blank, "V" and the version ("Pilotra V0.74d")
//   i + 2  download URL of the entry's file; "VL_Beta" in it marks a beta
//   i + 3  required tool version (empty: none), a text the main window's
//          title must contain
//   i + 4  download URL of the required tool
//   i + 5… notes, up to the next "###" line; i + 5 is also shown in the list
// Lines past the end of the file read as empty, so an entry cut short shows
// what it has.
struct VersionRow
{
  QString text;  // title padded to 50 columns, then the first note line
  int titleLine; // i + 1 of the row's entry
};

class VersionList
{
public:
  static inline const QString kBetaTab = QStringLiteral("** BETA **");
  static constexpr int kTitleColumns = 50;
  // Longer lines are cut: nothing in a real list comes close, and a line of
  // megabytes would only make the list and the notes crawl.
  static constexpr int kMaxLineLength = 4096;

  // The file's bytes as lines. UTF-8 when the bytes are valid UTF-8, else
  // Latin-1 (lists written on Windows); CR LF, LF and lone CR all end a
  // line. Control characters other than tab show as U+FFFD.
  static QStringList SplitLines(const QByteArray& bytes);

  void setLines(const QStringList& lines);
  const QStringList& lines() const { return m_lines; }
  bool isEmpty() const { return m_lines.isEmpty(); }

  // Line i, or an empty text outside the list.
  QString line(int i) const;

  // Line numbers of the entries' "###" lines, in file order.
  const QList<int>& entries() const { return m_entries; }
  bool isBeta(int start) const;
  // The title's text before its version (a blank and an upper-case "V",
  // one with a digit after it first), trimmed; the whole trimmed title when
  // it has none.
  QString product(int start) const;
  bool visible(int start, bool showBeta) const { return showBeta || !isBeta(start); }

  // Tab names: one per product (case ignored), "** BETA **" for beta
  // entries while showBeta; Pilotra, Spinra and Velkaro-Tool lead in that
  // order, the others follow in file order.
  QStringList Tabs(bool showBeta) const;

  // The rows of a tab in file order. A tab lists the non-beta entries whose
  // title contains its name (case ignored); "** BETA **" the beta entries.
  QList<VersionRow> Rows(const QString& tab, bool showBeta) const;

  // The notes of the entry with title line t: "## Requires " and the
  // required version with an empty line when there is one, then the lines
  // from t + 4 up to the next "###" line.
  QStringList Notes(int t) const;

  QString FileUrl(int t) const { return line(t + 1).trimmed(); }
  QString RequiredVersion(int t) const { return line(t + 2).trimmed(); }
  QString RequiredToolUrl(int t) const { return line(t + 3).trimmed(); }

private:
  QStringList m_lines;
  QList<int> m_entries;
};
