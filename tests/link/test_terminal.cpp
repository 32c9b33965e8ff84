#include "link/ComTerminal.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {

struct Terminal : ::testing::Test
{
  ComTerminal t;
  void SetUp() override { t.setGeometryCells(96, 25); }
};

TEST_F(Terminal, StartsBlackWithNinetyColumnsUntilSetUp)
{
  ComTerminal fresh;
  EXPECT_EQ(fresh.columns(), 90);
  EXPECT_EQ(fresh.rows(), 25);
  EXPECT_EQ(fresh.backgroundAt(0, 0), QColor(0, 0, 0));
  fresh.feed("abc");
  EXPECT_EQ(fresh.foregroundAt(0, 0), QColor(255, 255, 255));
}

TEST_F(Terminal, ColourAndCursorSequencesLandInTheRightCells)
{
  t.feed("plain \x1b[38;2;10;20;30mtrue\x1b[0m \x1b[31;44mred\x1b[0m\r\n");
  t.feed("\x1b[5;10HX");             // row 5, column 10 (1-based)
  t.feed("\x1b[3;1Hgone\x1b[2K");    // written, then the line erased
  t.feed("\x1b[4;1Habcdef\x1b[3DZ"); // three left, overwrite 'd'

  EXPECT_EQ(t.rowText(0), "plain true red");
  EXPECT_EQ(t.foregroundAt(0, 0), QColor(255, 255, 255));
  EXPECT_EQ(t.foregroundAt(0, 6), QColor(10, 20, 30));
  EXPECT_EQ(t.foregroundAt(0, 9), QColor(10, 20, 30));
  EXPECT_EQ(t.foregroundAt(0, 10), QColor(255, 255, 255));
  // The sixteen ANSI colours come from the palette: red on blue.
  const QColor red = t.foregroundAt(0, 11), blue = t.backgroundAt(0, 11);
  EXPECT_GT(red.red(), 150);
  EXPECT_LT(red.green(), 80);
  EXPECT_GT(blue.blue(), 150);
  EXPECT_LT(blue.red(), 80);
  EXPECT_EQ(t.backgroundAt(0, 10), QColor(0, 0, 0));

  EXPECT_EQ(t.rowText(4), "         X");
  EXPECT_EQ(t.rowText(2), "");
  EXPECT_EQ(t.rowText(3), "abcZef");
  EXPECT_EQ(t.cursor(), QPoint(4, 3));
}

// A board's status line written with ANSI.SYS's save and restore of the
// cursor (as xterm takes them): the text after it goes on where it was. With
// the side margins switched on, CSI s sets them instead; a reset ends that.
TEST_F(Terminal, SaveAndRestoreOfTheCursorBringItBackAfterAStatusLine)
{
  t.feed("ab\x1b[s\x1b[1;60H\x1b[44mstatus\x1b[0m\x1b[ucd");
  EXPECT_EQ(t.rowText(0).left(4), "abcd");
  EXPECT_EQ(t.rowText(0).mid(59), "status");
  // The same, the sequences split between reads.
  t.feed("\x1b[");
  t.feed("s\x1b[3;3Hxy\x1b[");
  t.feed("u!");
  EXPECT_EQ(t.rowText(2), "  xy");
  EXPECT_EQ(t.rowText(0).left(5), "abcd!");
  EXPECT_EQ(t.cursor(), QPoint(5, 0));

  // Side margins on: a plain CSI s sets them and saves nothing, so CSI u
  // goes back to what ESC 7 saved; after a reset CSI s saves again.
  t.feed("\x1b[H\x1b[2J\x1b[?69h\x1b[3;3H\x1b"
         "7\x1b[5;5H\x1b[s\x1b[H\x1b[uY");
  EXPECT_EQ(t.rowText(2), "  Y");
  EXPECT_EQ(t.rowText(4), "");
  t.feed("\x1b"
         "c\x1b[5;5H\x1b[s\x1b[H\x1b[uZ");
  EXPECT_EQ(t.rowText(4), "    Z");
}

TEST_F(Terminal, LongLinesWrapAtTheRightEdge)
{
  t.feed(QByteArray(100, 'a') + "b");
  EXPECT_EQ(t.rowText(0), QString(96, 'a'));
  EXPECT_EQ(t.rowText(1), "aaaab");
}

TEST_F(Terminal, LinesScrolledOffTheTopStayInTheScrollback)
{
  for (int i = 1; i <= 30; ++i)
    t.feed(QByteArray("line ") + QByteArray::number(i) + "\r\n");
  // 30 lines and the empty line of the cursor: six went up.
  EXPECT_EQ(t.scrollbackLines(), 6);
  EXPECT_EQ(t.rowText(0), "line 7");
  EXPECT_EQ(t.rowText(-1), "line 6");
  EXPECT_EQ(t.rowText(-6), "line 1");
  auto* bar = t.findChild<QScrollBar*>();
  ASSERT_NE(bar, nullptr);
  // The bar's range follows within a display frame.
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar->maximum() == 6; }, 2000));
  EXPECT_EQ(bar->value(), 6); // following the live screen
}

TEST_F(Terminal, ScrolledLinesKeepTheirColoursToTheRightEdge)
{
  // A line erased in blue, one with text at its end, then enough to scroll both off.
  t.feed("\x1b[44m\x1b[Kab\x1b[0m\r\n\x1b[96G\x1b[7mz\x1b[0m\r\n");
  for (int i = 0; i < 25; ++i)
    t.feed("\r\n");
  ASSERT_EQ(t.scrollbackLines(), 3);
  EXPECT_EQ(t.rowText(-3), "ab");
  EXPECT_GT(t.backgroundAt(-3, 0).blue(), 150);
  EXPECT_GT(t.backgroundAt(-3, 95).blue(), 150);
  EXPECT_EQ(t.rowText(-2), QString(95, ' ') + "z");
  EXPECT_EQ(t.backgroundAt(-2, 95), QColor(255, 255, 255)); // reverse video kept
  EXPECT_EQ(t.backgroundAt(-2, 94), QColor(0, 0, 0));
}

TEST_F(Terminal, StatusLinesSetTheColourBackToWhite)
{
  t.writeColoured("\n\rFEHLER: Konnte COM-Port nicht öffnen !\n\r", QColor(255, 80, 80));
  t.feed("board");
  EXPECT_EQ(t.rowText(1), "FEHLER: Konnte COM-Port nicht öffnen !");
  EXPECT_EQ(t.foregroundAt(1, 0), QColor(255, 80, 80));
  EXPECT_EQ(t.rowText(2), "board");
  EXPECT_EQ(t.foregroundAt(2, 0), QColor(255, 255, 255));
}

TEST_F(Terminal, BoardBytesAreLatin1)
{
  t.feed("Gr\xfc\xdf"
         "e \xe4");
  EXPECT_EQ(t.rowText(0), QString::fromUtf8("Grüße ä"));
}

TEST_F(Terminal, ClearScreenEmptiesItAndHomesTheCursor)
{
  t.feed("one\r\ntwo");
  t.clearScreen();
  EXPECT_EQ(t.rowText(0), "");
  EXPECT_EQ(t.rowText(1), "");
  EXPECT_EQ(t.cursor(), QPoint(0, 0));
}

} // namespace

namespace {

TEST_F(Terminal, AnswersTheBoardsCursorPositionQuery)
{
  QByteArray sent;
  QObject::connect(&t, &ComTerminal::answered, [&](const QByteArray& b) { sent += b; });
  t.feed("ab\r\nhello\x1b[6n");
  EXPECT_EQ(sent, QByteArray("\x1b[2;6R"));
}

} // namespace

namespace {

TEST_F(Terminal, TypedKeysAndPastedTextGoOutAsTheyAre)
{
  QByteArray sent;
  QObject::connect(&t, &ComTerminal::keyTyped, [&](const QByteArray& b) { sent += b; });
  QTest::keyClicks(&t, "s1");
  QTest::keyClick(&t, Qt::Key_Return);
  QTest::keyClick(&t, Qt::Key_Backspace);
  QTest::keyClick(&t, Qt::Key_Up);
  EXPECT_EQ(sent, QByteArray("s1\r\b\x1b[A"));
  sent.clear();
  QGuiApplication::clipboard()->setText("go\nstop\r\n");
  QTest::keyClick(&t, Qt::Key_Insert, Qt::ShiftModifier);
  EXPECT_EQ(sent, QByteArray("go\rstop\r"));
  sent.clear();
  QTest::keyClick(&t, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(sent, QByteArray("\x16"));
}

} // namespace

namespace {

// Bytes 0x80-0x9F are text in the boards' Windows code page, never C1
// controls; the five undefined ones show a replacement glyph.
TEST(TerminalBytes, HighControlRangeShowsTheWindowsCodePage)
{
  ComTerminal t;
  t.setGeometryCells(96, 25);
  t.feed("\x80\x85\x8a\x93\x94\x96\x99\x9f|\x81\x8d\x8f\x90\x9d|");
  EXPECT_EQ(t.rowText(0), QString::fromUtf8("€…Š“”–™Ÿ|\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD|"));

  // The program's own status text cannot carry one either.
  t.writeColoured(QString("\r\n") + QChar(0x8f) + "\x1bH|", QColor(0, 255, 0));
  EXPECT_EQ(t.rowText(1), QString::fromUtf8("\uFFFD|"));
}

// A line break, a byte from the high control range and a tab stop set
// (ESC H) used to corrupt the heap; closing the terminal then aborted.
TEST(TerminalBytes, HighByteBeforeTabStopSurvivesClose)
{
  for (int b = 0x80; b <= 0x9f; ++b) {
    auto* t = new ComTerminal;
    t->setGeometryCells(96, 25);
    t->feed(QByteArray("\r\n") + char(b) + "\x1bH");
    t->feed("\tx");
    EXPECT_EQ(t->rowText(1).right(1), "x") << b;
    delete t;
  }
}

// Sequences with a count that libvterm would loop on: each returns at once,
// in a fresh terminal as after any byte, and repeat still repeats.
TEST(TerminalBytes, CountedSequencesCannotFreezeTheTerminal)
{
  const QByteArray cases[] = {
      "\x1b[b",
      "\x97\x1b[b",
      QByteArray("\x97\x1b\x5b\x62").repeated(5),
      "\x1b[999999999b",
      "x\x1b[2147483647b",
      "\x1b[999999999I",
      "\x1b[999999999Z",
      "\x1b[99999999999999999999999@",
      "\x1b#[b",
      "\x1b(\x1b[b",
  };
  for (const QByteArray& c : cases) {
    ComTerminal t;
    t.setGeometryCells(96, 25);
    QElapsedTimer clock;
    clock.start();
    t.feed(c);
    t.feed("ok");
    EXPECT_LT(clock.elapsed(), 100) << c.toHex().toStdString();
    EXPECT_TRUE(t.screenText().join("").contains("ok"))
        << c.toHex().toStdString() << " " << t.screenText().join('|').toStdString();
  }
  ComTerminal t;
  t.setGeometryCells(96, 25);
  t.feed("ab\x1b[3b|\x1b[90Gz\x1b[20b");
  EXPECT_EQ(t.rowText(0).left(6), "abbbb|");
  EXPECT_EQ(t.rowText(0).mid(89), QString(7, 'z')); // up to the right edge, no wrap
  EXPECT_EQ(t.rowText(1), "");
}

} // namespace
