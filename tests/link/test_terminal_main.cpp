#include "app/MainWindowFixture.h"
#include "common/Pty.h"

#include <QMenu>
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

  m.link.RxOnly = true;
  pty.drain();
  pty.write("\x1b[6n\x1b[c quiet");
  ASSERT_TRUE(waiter.WaitUntil([&] { return screenShows(t, "quiet"); }, 3000));
  EXPECT_EQ(pty.drain(100), QByteArray());

  // Typed keys still go out, as they always do.
  QTest::keyClicks(t, "k");
  EXPECT_EQ(pty.read(1), QByteArray("k"));

  m.link.RxOnly = false;
  pty.write("\x1b[6n");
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

} // namespace
