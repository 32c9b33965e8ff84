/*
 * Builds small version lists in memory and checks what VersionList makes of them. The text is
 * split into lines, handed to a list, and then read from the outside in: Tabs gives the tab names,
 * Rows the entries under one tab, and a row's titleLine is the key for asking for that entry's
 * notes, URLs and required version. The bool passed to Tabs and Rows lets beta entries through.
 * The later tests turn to truncated, very long and random input, where getting through at all is
 * part of the check.
 */
#include "update/VersionList.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace {
VersionList listOf(const QByteArray& text)
{
  VersionList l;
  l.setLines(VersionList::SplitLines(text));
  return l;
}

// The layout is positional: mark, title, file URL, required version, tool URL, then notes up to
// the next mark. An empty field still takes up its line, otherwise the notes would move up into
// its place. The notes must bring their own line end, or the "###" of an entry appended after them
// would not start a line.
QByteArray entry(const QByteArray& title, const QByteArray& url, const QByteArray& required = "",
                 const QByteArray& toolUrl = "", const QByteArray& notes = "first note\n")
{
  return "###\n" + title + "\n" + url + "\n" + required + "\n" + toolUrl + "\n" + notes;
}

QStringList rowTexts(const QList<VersionRow>& rows)
{
  QStringList t;
  for (const VersionRow& r : rows)
    t << r.text;
  return t;
}
} // namespace

TEST(VersionList, LinesEndWithCrLfLfOrCrAndControlCharactersShowAsReplacement)
{
  // "\r\n" has to count as one line end; taken as two it would put an empty line between "a" and
  // "b".
  EXPECT_EQ(VersionList::SplitLines("a\r\nb\nc\rd"), QStringList({"a", "b", "c", "d"}));
  // The doubled "\n" leaves an empty line in the result, while the last one just ends "b" and adds
  // nothing after it.
  EXPECT_EQ(VersionList::SplitLines("a\n\nb\n"), QStringList({"a", "", "b"}));
  // The explicit size of 5 carries the bytes after the NUL into the array; without it the text
  // would stop at "x". The tab is the control character that stays as it is.
  EXPECT_EQ(VersionList::SplitLines(QByteArray("x\0y\tz", 5)), QStringList({QString("x\uFFFDy\tz")}));
  // UTF-8 when it is UTF-8, otherwise Latin-1 as Windows wrote it.
  EXPECT_EQ(VersionList::SplitLines("H\xC3\xB6he"), QStringList({QString::fromUtf8("H\xC3\xB6he")}));
  // 0xF6 followed by "h" is not valid UTF-8, so the Latin-1 reading applies and gives the same
  // text as above.
  EXPECT_EQ(VersionList::SplitLines("H\xF6he"), QStringList({QString::fromUtf8("H\xC3\xB6he")}));
}

TEST(VersionList, ProductIsTheTitleBeforeItsVersion)
{
  // "Routra Vario" rules out cutting at the first " V", and "Spinra Vnext" rules out asking for a
  // digit after it. A title without a version is the product as a whole.
  const struct
  {
    const char* title;
    const char* product;
  } cases[] = {
      {"Pilotra V0.74d", "Pilotra"},
      {"Velkaro-Tool V1.63", "Velkaro-Tool"}, // its own name starts with a "V"
      {"  Routra Vario V1.0 ", "Routra Vario"},
      {"Spinra Vnext", "Spinra"},
      {"Polaro", "Polaro"},
  };
  for (const auto& c : cases) {
    const VersionList l = listOf(entry(c.title, "u"));
    EXPECT_EQ(l.product(l.entries().first()), c.product) << c.title;
  }
}

TEST(VersionList, TabsLeadWithPilotraSpinraVelkaroToolThenFileOrder)
{
  const VersionList l =
      listOf("header line\n" + entry("Routra V0.20", "http://s/files/r.zip") +
             entry("Velkaro-Tool V1.70", "http://s/files/t.zip") +
             entry("Polaro V0.10", "http://s/files/VL_Beta/p.zip") +
             entry("Spinra V0.45", "http://s/files/s.zip") + entry("pilotra V0.75", "http://s/files/p2.zip") +
             entry("Pilotra V0.74d", "http://s/files/p.zip") + entry("Polaro V0.09", "u"));
  // Products are matched without regard to case and the first spelling names the tab, so "pilotra"
  // also covers "Pilotra V0.74d". Polaro is here only through V0.09, whose URL has no VL_Beta in
  // it.
  EXPECT_EQ(l.Tabs(false), QStringList({"pilotra", "Spinra", "Velkaro-Tool", "Routra", "Polaro"}));
  // The beta tab takes its place in file order too: Polaro's beta entry comes before its V0.09, so
  // the beta tab precedes "Polaro".
  EXPECT_EQ(l.Tabs(true),
            QStringList({"pilotra", "Spinra", "Velkaro-Tool", "Routra", "** BETA **", "Polaro"}));
  // Only some of the leading tabs there: they still come first.
  EXPECT_EQ(listOf(entry("Routra V1", "u") + entry("Spinra V1", "u")).Tabs(false),
            QStringList({"Spinra", "Routra"}));
}

TEST(VersionList, BetaEntriesOnlyWithUserNameAndOnlyUnderTheBetaTab)
{
  const VersionList betaOnly = listOf(entry("Pilotra V0.80", "http://s/files/VL_Beta/p.zip"));
  EXPECT_TRUE(betaOnly.Tabs(false).isEmpty());
  EXPECT_TRUE(betaOnly.Rows(QString(), false).isEmpty());
  EXPECT_TRUE(betaOnly.Rows(VersionList::kBetaTab, false).isEmpty());
  ASSERT_EQ(betaOnly.Tabs(true), QStringList({"** BETA **"}));
  ASSERT_EQ(betaOnly.Rows(VersionList::kBetaTab, true).size(), 1);
  EXPECT_TRUE(betaOnly.Rows("Pilotra", true).isEmpty());

  // Both titles are identical, so only the URL tells the beta entry from the normal one, and only
  // titleLine leads from a row back to the right entry.
  const VersionList both = listOf(entry("Pilotra V0.74d", "http://s/files/p.zip") +
                                  entry("Pilotra V0.74d", "http://s/VL_Beta/p.zip"));
  const QList<VersionRow> normal = both.Rows("Pilotra", true);
  ASSERT_EQ(normal.size(), 1);
  EXPECT_EQ(both.FileUrl(normal[0].titleLine), "http://s/files/p.zip");
  const QList<VersionRow> beta = both.Rows(VersionList::kBetaTab, true);
  ASSERT_EQ(beta.size(), 1);
  EXPECT_EQ(both.FileUrl(beta[0].titleLine), "http://s/VL_Beta/p.zip");
}

TEST(VersionList, RowsArePaddedTo50ColumnsThenTheFirstNoteLine)
{
  const QByteArray longTitle = "Velkaro-Tool V1.70 with a name that runs on past fifty cols";
  ASSERT_EQ(longTitle.size(), 59);
  const VersionList l = listOf(entry("  Velkaro-Tool V1.63  ", "u", "", "", "Bug fixes\nmore\n") +
                               entry(longTitle + "!", "u", "", "", "Notes\n"));
  const QStringList rows = rowTexts(l.Rows("Velkaro-Tool", false));
  ASSERT_EQ(rows.size(), 2);
  // The trimmed title has 18 characters, so 32 blanks follow before the note.
  EXPECT_EQ(rows[0], QString("Velkaro-Tool V1.63").leftJustified(50, ' ') + "Bug fixes");
  // With the "!" the title is 60 characters long. It is neither cut nor padded, and the note
  // follows without a gap.
  EXPECT_EQ(rows[1], QString(longTitle + "!") + "Notes");
}

TEST(VersionList, NotesCarryTheRequiredVersionAndEndAtTheNextEntry)
{
  const VersionList l =
      listOf(entry("Pilotra V0.74d", "http://s/files/p.zip", " V1.63 ", "http://s/files/VL-Tool_V1.63.zip",
                   "Flight controller 0.74d\n- smoother altitude hold\n\n") +
             entry("Pilotra V0.73", "http://s/files/p73.zip", "", "", "Older\n"));
  const QList<VersionRow> rows = l.Rows("Pilotra", false);
  ASSERT_EQ(rows.size(), 2);
  // The required version, trimmed, adds a heading and a blank line in front of the notes. The
  // empty line at the end is the entry's own, from the doubled "\n". The second entry requires
  // nothing and so gets no heading.
  EXPECT_EQ(l.Notes(rows[0].titleLine), QStringList({"## Requires V1.63", "", "Flight controller 0.74d",
                                                     "- smoother altitude hold", ""}));
  EXPECT_EQ(l.RequiredVersion(rows[0].titleLine), "V1.63");
  EXPECT_EQ(l.RequiredToolUrl(rows[0].titleLine), "http://s/files/VL-Tool_V1.63.zip");
  EXPECT_EQ(l.Notes(rows[1].titleLine), QStringList({"Older"}));
}

TEST(VersionList, EntryCutShortAtTheEndShowsWhatItHas)
{
  // The tails stop after the title, after the URL, after the required version and right after the
  // mark.
  for (const QByteArray& tail :
       {QByteArray("###\nPilotra V0.90"), QByteArray("###\nPilotra V0.90\nhttp://s/p.zip"),
        QByteArray("###\nPilotra V0.90\nhttp://s/p.zip\nV1.70\n"), QByteArray("###")}) {
    SCOPED_TRACE(tail.constData());
    const VersionList l = listOf(entry("Spinra V0.45", "http://s/s.zip") + tail);
    const QStringList tabs = l.Tabs(true);
    // Pilotra leads although its entry is last in the text; a bare mark has no title and adds no
    // tab ahead of Spinra.
    ASSERT_EQ(tabs.first(), tail == "###" ? "Spinra" : "Pilotra");
    for (const QString& tab : tabs)
      for (const VersionRow& r : l.Rows(tab, true)) {
        // The results are dropped on purpose: these calls ask for lines that may lie past the end
        // of the list.
        l.Notes(r.titleLine);
        l.FileUrl(r.titleLine);
        l.RequiredToolUrl(r.titleLine);
      }
    if (tail != "###") {
      const QList<VersionRow> rows = l.Rows("Pilotra", true);
      ASSERT_EQ(rows.size(), 1);
      // Without a note line the row is just the padded title. In the third tail "V1.70" is the
      // required version and must not show up as a note.
      EXPECT_EQ(rows[0].text, QString("Pilotra V0.90").leftJustified(50, ' '));
    }
  }
}

TEST(VersionList, MoreThanAHundredEntriesOfATabAreAllListed)
{
  QByteArray text;
  for (int i = 0; i < 250; ++i)
    text += entry("Pilotra V0." + QByteArray::number(i), "http://s/p" + QByteArray::number(i) + ".zip");
  const VersionList l = listOf(text);
  const QList<VersionRow> rows = l.Rows("Pilotra", false);
  ASSERT_EQ(rows.size(), 250);
  EXPECT_EQ(l.FileUrl(rows[249].titleLine), "http://s/p249.zip");
}

TEST(VersionList, LongLinesAndBinaryJunkNeitherCrashNorHang)
{
  // The fixed seed gives the same junk on every run. The step of 997 is odd, so the two patterns
  // written over it alternate, and both are six bytes long, which keeps the array's size.
  QRandomGenerator rng(7);
  QByteArray junk(2 * 1024 * 1024, Qt::Uninitialized);
  for (char& c : junk)
    c = char(rng.bounded(256));
  // Entry marks and "V"s in the middle of the junk, so it makes entries.
  for (int i = 0; i < junk.size() - 8; i += 997)
    junk.replace(i, 6, i % 2 ? "\n###\nX" : "V\nVL_B");
  const QByteArray longLine(8 * 1024 * 1024, 'A');
  const VersionList l = listOf(entry("Pilotra " + longLine, "u") + junk + "\n###\n" + longLine + "\n");
  ASSERT_FALSE(l.entries().isEmpty());
  for (const QString& line : l.lines())
    ASSERT_LE(line.size(), VersionList::kMaxLineLength);
  int rows = 0;
  for (const QString& tab : l.Tabs(true))
    for (const VersionRow& r : l.Rows(tab, true)) {
      l.Notes(r.titleLine);
      ++rows;
    }
  EXPECT_GT(rows, 0);
  // "Pilotra " takes 8 characters, so the title is filled up to exactly kMaxLineLength. It
  // contains no version, which makes the whole cut line the tab's name.
  EXPECT_TRUE(l.Tabs(false).contains("Pilotra " + QString(VersionList::kMaxLineLength - 8, 'A')));
}
