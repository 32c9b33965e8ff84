/*
 * Runs a shown ComTerminal through Google Test, with synthetic mouse and key events on one side
 * and the widget's own state on the other. Text goes in through feed(), and the terminal reflects
 * it in its rows at once but in its scroll bar and pixels only with a later frame. So the tests
 * feed, wait with settled() or a polling qWaitFor, and then compare the bar, the selection, the
 * clipboard or the painted region. The fixture holds the terminal and its scroll bar, and Google
 * Test builds a new fixture for each test, so no output or selection carries over from one to the
 * next.
 */
#include "common/ScriptedDialogs.h"
#include "link/ComTerminal.h"

#include <QAccessible>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

// The terminal as a user meets it: the view following the output, selecting
// and copying, the menu, and painting only what changed.

namespace {

// Counts the paint events of the object it is installed on and unites their regions. It returns
// false so that the event still reaches the widget, which paints as usual.
struct PaintCounter : QObject
{
  int paints = 0;
  QRegion region;
  bool eventFilter(QObject*, QEvent* e) override
  {
    if (e->type() == QEvent::Paint) {
      ++paints;
      region += static_cast<QPaintEvent*>(e)->region();
    }
    return false;
  }
};

// A failed assertion in SetUp() makes Google Test skip the test body, so the tests may use the bar
// without a null check.
struct TerminalView : ::testing::Test
{
  ComTerminal t;
  QScrollBar* bar = nullptr;
  void SetUp() override
  {
    // The size in cells is set first because the size hint is read right after it. The 25 rows
    // matter to several tests: they fix how many lines scroll out of the screen.
    t.setGeometryCells(96, 25);
    t.resize(t.sizeHint());
    t.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&t));
    bar = t.findChild<QScrollBar*>();
    ASSERT_NE(bar, nullptr);
  }
  // Feeds both ends of the range. The last line ends with a line break too, so the cursor then
  // stands on an empty row below it: 100 lines take 101 rows, and 76 of them leave a 25-row
  // screen.
  void lines(int from, int to)
  {
    QByteArray s;
    for (int i = from; i <= to; ++i)
      s += "line " + QByteArray::number(i) + "\r\n";
    t.feed(s);
  }
  // The frame that follows the output has been painted.
  bool settled()
  {
    // Polls while events run until the bar's range has caught up with the scrollback. With nothing
    // scrolled out both are 0, and it returns true without waiting.
    return QTest::qWaitFor([&] { return bar->maximum() == t.scrollbackLines(); }, 2000);
  }
  QToolButton* marker() { return t.findChild<QToolButton*>(); }
  // Takes off a margin of 2 pixels on every side and the scroll bar at the right, then aims at the
  // middle of the cell. With cells of 8 by 16 pixels, row 0 and column 2 give x = 2 + 16 + 4 = 22
  // and y = 2 + 0 + 8 = 10.
  QPoint cellCentre(int viewRow, int col) const
  {
    const int cw = (t.width() - bar->width() - 4) / t.columns();
    const int ch = (t.height() - 4) / t.rows();
    return QPoint(2 + col * cw + cw / 2, 2 + viewRow * ch + ch / 2);
  }
};

TEST_F(TerminalView, FollowsOutputAtTheEndAndStaysPutFarBack)
{
  lines(1, 100);
  ASSERT_TRUE(settled());
  EXPECT_TRUE(t.followsOutput());
  EXPECT_EQ(bar->value(), bar->maximum());

  // Far back: new output leaves the view where the user reads.
  bar->setValue(10);
  // The bar counts rows from the oldest line, so value 10 puts the eleventh line at the top. The
  // view's top row is 0 when the view is at the end.
  const QString topLine = t.rowText(t.viewTopRow());
  EXPECT_EQ(topLine, "line 11");
  lines(101, 150);
  ASSERT_TRUE(settled());
  EXPECT_FALSE(t.followsOutput());
  EXPECT_EQ(t.rowText(t.viewTopRow()), "line 11");
  // The marker is polled for because it need not be visible yet when the bar's range is right.
  ASSERT_TRUE(QTest::qWaitFor([&] { return marker()->isVisible(); }, 2000));
  EXPECT_TRUE(t.newOutputWaiting());

  // The marker takes the user to the end.
  QTest::mouseClick(marker(), Qt::LeftButton);
  // Following is expected as soon as the click returns, while the bar may take until the next
  // frame to reach its end.
  EXPECT_TRUE(t.followsOutput());
  EXPECT_FALSE(marker()->isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->value() == bar->maximum(); }, 2000));
  EXPECT_EQ(t.viewTopRow(), 0);

  // Near the end, new output brings the view to the end.
  bar->setValue(bar->maximum() - 1);
  // One row back already counts as not following. The difference from the case above is the
  // distance: 66 rows back the view stays, one row back it is pulled along.
  EXPECT_FALSE(t.followsOutput());
  lines(151, 151);
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->value() == bar->maximum(); }, 2000));
  EXPECT_TRUE(t.followsOutput());
  EXPECT_FALSE(marker()->isVisible());
}

// The terminal is not reset between the cases, so the second one starts with "new text" still in
// it. The check before the action asks only that something is selected, not for its exact text.
TEST_F(TerminalView, ClearingTheScreenOrEverythingDropsTheSelection)
{
  const struct
  {
    const char* name;
    std::function<void(ComTerminal&)> act;
  } cases[] = {
      {"clear screen (after an update)", [](ComTerminal& x) { x.clearScreen(); }},
      {"menu clear", [](ComTerminal& x) { x.clearAll(); }},
  };
  for (const auto& c : cases) {
    t.feed("Connected to Routra.\r\nTerminal @57600\r\n");
    t.select(0, 0, 1, 5);
    ASSERT_FALSE(t.selectedText().isEmpty()) << c.name;
    c.act(t);
    EXPECT_EQ(t.selectedText(), "") << c.name;
    // A selection kept as mere positions would look empty on a cleared screen and come back once
    // text is written under it, hence the second check after new output.
    t.feed("new text");
    EXPECT_EQ(t.selectedText(), "") << c.name << ": nothing is selected over the new text";
  }
}

TEST_F(TerminalView, AScreenReaderHearsItsNameAndTheTextItShows)
{
  t.feed("Connected to Routra.\r\nTerminal @57600\r\n");
  // Qt owns the returned interface, so it is not deleted here.
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&t);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->role(), QAccessible::Terminal);
  EXPECT_EQ(a->text(QAccessible::Name), "Terminal");
  QAccessibleTextInterface* text = a->textInterface();
  ASSERT_NE(text, nullptr) << "a text interface, as Qt's own text widgets have";
  // Rows are joined by a line feed, and the empty row the cursor stands on adds nothing: 20 + 1 +
  // 15 = 36 characters, with the cursor at position 36.
  EXPECT_EQ(text->text(0, text->characterCount()), "Connected to Routra.\nTerminal @57600");
  EXPECT_EQ(text->cursorPosition(), text->characterCount()) << "after the text";
  t.clearScreen();
  EXPECT_EQ(text->characterCount(), 0);
}

TEST_F(TerminalView, ClearAndErrorLinesBringTheViewToTheEnd)
{
  struct Case
  {
    const char* name;
    std::function<void(ComTerminal&)> act;
    bool toEnd;
  };
  // An error in red must be seen, so it moves the view. Progress in green must not pull a reader
  // away from the scrollback.
  const Case cases[] = {
      {"clear screen", [](ComTerminal& x) { x.clearScreen(); }, true},
      {"menu clear", [](ComTerminal& x) { x.clearAll(); }, true},
      {"red line",
       [](ComTerminal& x) { x.writeColoured("\n\rFEHLER: Flash failed\n\r", QColor(255, 80, 80)); }, true},
      {"green line", [](ComTerminal& x) { x.writeColoured("\n\rprogress\n\r", QColor(0, 255, 0)); }, false},
  };
  int next = 1;
  for (const Case& c : cases) {
    // Every case needs fresh scrollback, since the menu's clear empties it and the bar could not
    // be set to 5 otherwise. The numbers run on from case to case.
    lines(next, next + 99);
    next += 100;
    ASSERT_TRUE(settled());
    bar->setValue(5);
    ASSERT_FALSE(t.followsOutput());
    c.act(t);
    EXPECT_EQ(t.followsOutput(), c.toEnd) << c.name;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (bar->value() == bar->maximum()) == c.toEnd; }, 2000)) << c.name;
    // Puts the view back at the end, whatever the case did to it.
    t.scrollToEnd();
  }
  t.feed("after");
  t.clearAll();
  EXPECT_EQ(t.scrollbackLines(), 0);
  EXPECT_EQ(t.rowText(0), "");
}

TEST_F(TerminalView, MouseSelectsAcrossTheScrollbackAndCopies)
{
  lines(1, 60);
  t.feed("alpha beta_gamma delta");
  ASSERT_TRUE(settled());
  bar->setValue(bar->maximum() - 3); // "line 33" .. at the top, three lines back

  // Drag from the third character of the top row to the sixth of the row below.
  QTest::mousePress(&t, Qt::LeftButton, {}, cellCentre(0, 2));
  QTest::mouseMove(&t, cellCentre(1, 5));
  QTest::mouseRelease(&t, Qt::LeftButton, {}, cellCentre(1, 5));
  // Copied before more output arrives, so the expected text stays fixed while the rows move.
  const QString top = t.rowText(t.viewTopRow()), second = t.rowText(t.viewTopRow() + 1);
  EXPECT_EQ(top, "line 34");
  EXPECT_EQ(t.selectedText(), top.mid(2) + "\n" + second.left(6));
  // A primary selection exists under X11 but not on every platform.
  if (QGuiApplication::clipboard()->supportsSelection()) {
    EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Selection), t.selectedText());
  }

  // The selected line scrolls into the scrollback and stays selected.
  lines(61, 62);
  EXPECT_EQ(t.selectedText(), top.mid(2) + "\n" + second.left(6));

  // Emptied first, so that an older text cannot pass for the copy.
  QGuiApplication::clipboard()->clear();
  QTest::keyClick(&t, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), top.mid(2) + "\n" + second.left(6));

  // Ctrl+C is still the board's 0x03.
  QByteArray sent;
  // The lambda holds a reference to a local that dies before the terminal does, so nothing may
  // type into the terminal after the test body.
  QObject::connect(&t, &ComTerminal::keyTyped, [&](const QByteArray& b) { sent += b; });
  QTest::keyClick(&t, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(sent, QByteArray("\x03"));
}

TEST_F(TerminalView, DoubleClickTakesAWordTripleClickTheLine)
{
  t.feed("alpha beta_gamma delta\r\nnext");
  ASSERT_TRUE(settled());
  // Column 8 is the "t" of "beta_gamma", which starts at column 6. The underscore belongs to the
  // word, the blanks around it do not.
  QTest::mouseDClick(&t, Qt::LeftButton, {}, cellCentre(0, 8));
  EXPECT_EQ(t.selectedText(), "beta_gamma");
  QTest::mouseRelease(&t, Qt::LeftButton, {}, cellCentre(0, 8));
  // A further press on the same cell after the double click counts as the third and widens the
  // selection to the whole row, without a line break.
  QTest::mousePress(&t, Qt::LeftButton, {}, cellCentre(0, 8));
  QTest::mouseRelease(&t, Qt::LeftButton, {}, cellCentre(0, 8));
  EXPECT_EQ(t.selectedText(), "alpha beta_gamma delta");

  // The menu copies the selection.
  QGuiApplication::clipboard()->clear();
  QMenu* menu = t.contextMenu();
  QAction* copy = nullptr;
  for (QAction* a : menu->actions())
    if (a->text() == "Copy")
      copy = a;
  ASSERT_NE(copy, nullptr);
  // Checked before the trigger because a disabled QAction ignores trigger().
  EXPECT_TRUE(copy->isEnabled());
  copy->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "alpha beta_gamma delta");
}

TEST_F(TerminalView, MiddleClickPastesThePrimarySelection)
{
  QClipboard* cb = QGuiApplication::clipboard();
  // Each test has an X server of its own, with its own primary selection.
  ASSERT_TRUE(cb->supportsSelection()) << "the test runs under X11";
  QByteArray sent;
  QObject::connect(&t, &ComTerminal::keyTyped, [&](const QByteArray& b) { sent += b; });
  cb->setText("ver\n", QClipboard::Selection);
  // Waits until the selection can be read back, since the click pastes whatever it holds at that
  // moment.
  ASSERT_TRUE(QTest::qWaitFor([&] { return cb->text(QClipboard::Selection) == "ver\n"; }, 5000));
  QTest::mouseClick(&t, Qt::MiddleButton, {}, cellCentre(3, 3));
  // The pasted line feed goes out as a carriage return, the byte the Enter key stands for on a
  // terminal.
  EXPECT_EQ(sent, QByteArray("ver\r"));
}

TEST_F(TerminalView, SavedOutputIsPlainTextOrAnErrorNamingTheFile)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  lines(1, 40);
  // The bytes FC and DF are ü and ß in Latin-1. The literal is split because the "e" would
  // otherwise be read as one more hex digit of DF. The last sequence moves to column 10, counted
  // from 1, directly behind the nine characters of "red Grüße", so the "!" joins them.
  t.feed("\x1b[1;31mred\x1b[0m Gr\xfc\xdf"
         "e\x1b[10G!");
  // Handed over by address, so it has to live through both saves below.
  ScriptedDialogs dialogs;
  t.setDialogs(&dialogs);
  const QString path = dir.filePath("out.txt");
  dialogs.fileAnswers << path;
  for (QAction* a : t.contextMenu()->actions())
    if (a->text() == QString::fromUtf8("Save output…"))
      a->trigger();
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(f.readAll());
  EXPECT_TRUE(text.startsWith("line 1\nline 2\n"));
  EXPECT_TRUE(text.endsWith("line 40\nred Grüße!\n")) << text.right(40).toStdString();
  EXPECT_FALSE(text.contains('\x1b'));
  EXPECT_TRUE(dialogs.shown.isEmpty());

  // The folder does not exist, so the file cannot be created.
  const QString bad = dir.filePath("missing/out.txt");
  dialogs.fileAnswers << bad;
  for (QAction* a : t.contextMenu()->actions())
    if (a->text() == QString::fromUtf8("Save output…"))
      a->trigger();
  // Fatal on a mismatch, because the next lines index the first entry.
  ASSERT_EQ(dialogs.shown.size(), 1);
  EXPECT_TRUE(dialogs.shown[0].text.contains(bad)) << dialogs.shown[0].text.toStdString();
  EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::Error);
}

TEST_F(TerminalView, PaintsOnlyChangedRowsAtMostOncePerFrameAndNothingWhileHidden)
{
  t.feed("start");
  ASSERT_TRUE(settled());
  // Paint what is still due before counting.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !t.framePending(); }, 2000));
  // Delivers the updates already asked for, so they are not counted below.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  PaintCounter text, scroll;
  t.installEventFilter(&text);
  bar->installEventFilter(&scroll);

  // One changed row: the repaint covers that row only, the bar is left alone.
  t.feed("\x1b[11;5Hx\x1b[1;6H");
  ASSERT_TRUE(QTest::qWaitFor([&] { return text.paints > 0; }, 2000));
  const QRect painted = text.region.boundingRect();
  const int rowHeight = (t.height() - 4) / t.rows();
  EXPECT_LE(text.region.rectCount(), 3); // row 11, and the cursor's rows 1 and 11
  EXPECT_EQ(scroll.paints, 0);
  // The band covers the third to the tenth row, which lie between the cursor's row and the changed
  // one, and nothing in it may have been painted.
  EXPECT_LE(text.region.intersected(QRect(0, 2 + 2 * rowHeight, t.width(), 8 * rowHeight)).rectCount(), 0);
  EXPECT_LT(painted.right(), bar->x());

  // A flood in small pieces: at most one repaint per display frame.
  text.paints = 0;
  QElapsedTimer clock;
  clock.start();
  for (int i = 0; i < 400; ++i) {
    t.feed("row " + QByteArray::number(i) + "\r\n");
    // Lets a repaint happen after each piece, so a terminal without a frame limit could paint up
    // to 400 times.
    QCoreApplication::processEvents();
  }
  ASSERT_TRUE(settled());
  // A frame is taken as 16 ms, with three repaints to spare: a run of 160 ms allows 160 / 16 + 3 =
  // 13.
  EXPECT_LE(text.paints, clock.elapsed() / 16 + 3) << clock.elapsed() << " ms";

  // Hidden: nothing is painted; shown again, the screen is right.
  t.hide();
  text.paints = 0;
  lines(1000, 1100);
  // The frame for the output is over and every update it asked for is done.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !t.framePending(); }, 2000));
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(text.paints, 0);
  t.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return text.paints > 0; }, 2000));
  // The last line is on row 23, counted from 0, because the cursor holds the empty row 24.
  EXPECT_EQ(t.rowText(23), "line 1100");
}

} // namespace
