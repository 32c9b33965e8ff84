#include "link/ComTerminal.h"

#include <QClipboard>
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
  EXPECT_EQ(bar->maximum(), 6);
  EXPECT_EQ(bar->value(), 6); // following the live screen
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
  QObject::connect(&t, &ComTerminal::keyTyped, [&](const QByteArray& b) { sent += b; });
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
