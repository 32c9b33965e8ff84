/*
 * Runs the main window with a pty in place of the serial port and checks the terminal in it. Each
 * test stores the pty's slave path as the port before it starts the window, then plays the board
 * through the other end or calls a button's handler. The checks read the terminal's text and
 * scroll position and the bytes that came out of the pty.
 */
#include "app/MainWindowFixture.h"
#include "common/Pty.h"
#include "flash/HexFile.h"
#include "flash/SimPump.h"

#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

// The terminal inside the main window, on a real pty.

namespace {

bool screenShows(ComTerminal* t, const QString& text)
{
  return t->screenText().join('\n').contains(text);
}

TEST_F(MainWindowTest, TerminalAnswersStatusQueriesExceptWhileRxOnly)
{
  Pty pty;
  store("ComPort1_Port", pty.slavePath());
  RunningMain m(waiter, dialogs);
  ASSERT_TRUE(m.start());
  ComTerminal* t = m.w.terminal();

  m.link.setRxOnly(true);
  // Drops what was sent so far, so that the drain below speaks only for the two queries.
  pty.drain();
  // "quiet" follows the queries: once it shows, both have been processed.
  pty.write("\x1b[6n\x1b[c quiet");
  ASSERT_TRUE(waiter.WaitUntil([&] { return screenShows(t, "quiet"); }, 3000));
  EXPECT_EQ(pty.drain(100), QByteArray());

  // Typed keys still go out, as they always do.
  QTest::keyClicks(t, "k");
  EXPECT_EQ(pty.read(1), QByteArray("k"));

  m.link.setRxOnly(false);
  pty.write("\x1b[6n");
  // Six bytes hold a cursor report with one-digit row and column, such as ESC [ 1 ; 7 R.
  const QByteArray answer = pty.read(6);
  EXPECT_TRUE(answer.startsWith("\x1b[") && answer.endsWith("R")) << answer.toHex().toStdString();
}

TEST_F(MainWindowTest, TerminalMenuHasItsOwnItemsAndTheWindowsBelow)
{
  Pty pty;
  store("ComPort1_Port", pty.slavePath());
  RunningMain m(waiter, dialogs);
  ASSERT_TRUE(m.start());
  QStringList texts;
  for (QAction* a : m.w.terminal()->contextMenu()->actions())
    if (!a->isSeparator())
      texts << a->text();
  EXPECT_EQ(texts.mid(0, 4), QStringList({"Copy", "Paste", "Clear", "Save output\u2026"}));
  EXPECT_TRUE(texts.contains("Auto Update"));
  EXPECT_TRUE(texts.contains("AVR Program Verify"));
}

void readFarBack(ComTerminal* t)
{
  QByteArray lines;
  for (int i = 0; i < 200; ++i)
    lines += "old line " + QByteArray::number(i) + "\r\n";
  t->feed(lines);
  auto* bar = t->findChild<QScrollBar*>();
  // The bar follows the scrollback with a delay, and setValue would cut 10 down to a smaller
  // maximum.
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() == t->scrollbackLines(); }, 2000));
  bar->setValue(10);
  ASSERT_FALSE(t->followsOutput());
}

TEST_F(MainWindowTest, FirmwareUpdateStartBringsTheTerminalToTheEnd)
{
  Pty pty;
  store("ComPort1_Port", pty.slavePath());
  RunningMain m(waiter, dialogs);
  ASSERT_TRUE(m.start());
  ComTerminal* t = m.w.terminal();
  readFarBack(t);

  SimPump board(pty, SimController::Mega644);
  const QString hex = config.filePath("fc_MEGA644_v2.hex");
  ASSERT_TRUE(WriteHexFile(hex, QByteArray(512, char(0x5A))));
  dialogs.fileAnswers << hex;
  // While the update runs, its lines are in view.
  bool seen = false, following = false;
  QTimer poll;
  poll.setInterval(5);
  // Takes one sample, at the first tick that finds Button2 disabled; it can only fire while
  // Button2Click processes events.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (seen || m.Button2->isEnabled())
      return;
    seen = true;
    following = t->followsOutput() && screenShows(t, "Flashprogramm - Update");
  });
  poll.start();
  m.w.Button2Click();
  poll.stop();
  ASSERT_TRUE(seen);
  EXPECT_TRUE(following);
  EXPECT_TRUE(t->followsOutput());
}

TEST_F(MainWindowTest, IspRunStartBringsTheTerminalToTheEnd)
{
  Pty pty;
  store("ComPort1_Port", pty.slavePath());
  RunningMain m(waiter, dialogs);
  ASSERT_TRUE(m.start());
  ComTerminal* t = m.w.terminal();
  readFarBack(t);
  // The file dialog is cancelled: the run starts with a clear terminal anyway.
  m.w.Button1Click();
  EXPECT_TRUE(t->followsOutput());
  // Row 0 is the end only if the 200 old lines are gone.
  EXPECT_EQ(t->viewTopRow(), 0);
}

} // namespace
