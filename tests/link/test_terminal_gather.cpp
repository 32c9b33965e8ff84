#include "common/LinkFixture.h"
#include "link/ComTerminal.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

// The port gathers bytes that trickle in before it hands them on. That must
// never hold back a byte that comes alone (the echo of a typed key), and
// never lose or reorder one.

namespace {

struct GatherOnPty : LinkFixture
{
  ComTerminal terminal;
  void SetUp() override
  {
    LinkFixture::SetUp();
    terminal.setGeometryCells(96, 25);
    QObject::connect(&link, &ComLink::terminalBytes, &terminal, &ComTerminal::feed);
    ASSERT_TRUE(openPort());
  }

  // The board writes sent in pieces of six bytes, one a millisecond, as a
  // line trickles in; done() runs when the last is written.
  std::thread trickleIn(const QByteArray& sent, std::function<void()> done = {})
  {
    return std::thread([this, sent, done] {
      for (qsizetype i = 0; i < sent.size(); i += 6) {
        const QByteArray chunk = sent.mid(i, 6);
        EXPECT_EQ(::write(pty.masterFd(), chunk.constData(), size_t(chunk.size())), ssize_t(chunk.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (done)
        done();
    });
  }

  // Runs the events as they come until the terminal's first row reads text.
  void runUntilShown(const QString& text)
  {
    while (terminal.rowText(0) != text)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
};

TEST_F(GatherOnPty, AByteArrivingAloneIsHandedOnAtOnceAndPaintedByTheNextFrame)
{
  pty.write("x");
  runUntilShown("x");
  EXPECT_EQ(link.port().gatheredBatches(), 0u) << "the first byte waited";
  EXPECT_TRUE(terminal.framePending()) << "the next frame paints it";

  // A pause, then a typed key's echo.
  QElapsedTimer pause;
  pause.start();
  while (pause.elapsed() <= 3 * ComPort::kGatherMs)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  pty.write("y");
  runUntilShown("xy");
  EXPECT_EQ(link.port().gatheredBatches(), 0u) << "the echo after a pause waited";
  EXPECT_TRUE(terminal.framePending());
}

// A board streaming at the line's pace: six bytes a millisecond, numbered.
TEST_F(GatherOnPty, BytesTricklingInAreGatheredAndEveryOneArrivesInOrder)
{
  QByteArray got;
  int batches = 0;
  link.port().attachReader([&](const QByteArray& b) {
    got += b;
    ++batches;
  });
  constexpr int kChunks = 400;
  QByteArray sent;
  for (int i = 0; i < kChunks; ++i)
    sent += QByteArray::number(100000 + i).right(5) + ' ';
  std::thread board = trickleIn(sent);
  // The last bytes too: nothing more comes to push them out.
  const bool all = waitFor([&] { return got.size() >= sent.size(); }, 60000);
  board.join();
  ASSERT_TRUE(all) << got.size() << " of " << sent.size();
  EXPECT_EQ(got, sent);
  EXPECT_GT(link.port().gatheredBatches(), 0u);
  EXPECT_LT(batches, kChunks) << "nothing was gathered";
}

// Counts the serial port's wake-ups for bytes: the activations of its read
// notifiers.
struct ReadWakeups : QObject
{
  int count = 0;
  bool eventFilter(QObject*, QEvent* e) override
  {
    count += e->type() == QEvent::SockAct;
    return false;
  }
};

// While a board streams, the port is woken by its gathering timer, not by
// each batch of bytes on its way in (nor once more to find its buffer full).
TEST_F(GatherOnPty, WhileBytesTrickleInThePortIsNotWokenForEachBatch)
{
  QByteArray got;
  link.port().attachReader([&](const QByteArray& b) { got += b; });
  ReadWakeups wakeups;
  int watched = 0;
  for (QSocketNotifier* n : link.port().findChildren<QSocketNotifier*>())
    if (n->type() == QSocketNotifier::Read) {
      n->installEventFilter(&wakeups);
      ++watched;
    }
  ASSERT_GT(watched, 0);
  constexpr int kChunks = 600;
  QByteArray sent;
  for (int i = 0; i < kChunks; ++i)
    sent += QByteArray::number(100000 + i).right(5) + ' ';
  QElapsedTimer streaming;
  qint64 streamedMs = 0;
  streaming.start();
  std::thread board = trickleIn(sent, [&] { streamedMs = streaming.elapsed(); });
  const bool all = waitFor([&] { return got.size() >= sent.size(); }, 60000);
  board.join();
  ASSERT_TRUE(all) << got.size() << " of " << sent.size();
  EXPECT_EQ(got, sent);
  // Woken once or twice for every batch, the port would count about two
  // wake-ups a gathering time; a busy machine's pauses in the stream add a
  // few (a gathering that found nothing lets the next byte wake the port).
  const qint64 gatherings = streamedMs / ComPort::kGatherMs;
  EXPECT_LT(wakeups.count, gatherings / 3 + 5) << streamedMs << " ms of streaming";
}

// A reader that waits inside a batch while the board streams on (a message
// box opened for a line, say), once the gathering reads straight from the
// device: the bytes that come meanwhile still reach it, in order.
TEST_F(GatherOnPty, AReaderWaitingInsideABatchGetsTheBytesThatTrickleInMeanwhile)
{
  QByteArray got;
  bool waited = false, reached = false;
  link.port().attachReader([&](const QByteArray& b) {
    got += b;
    if (waited || !b.contains('W'))
      return;
    waited = true;
    QElapsedTimer limit;
    limit.start();
    while (!got.contains('E') && limit.elapsed() < 10000)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    reached = got.contains('E');
  });
  constexpr int kChunks = 500;
  QByteArray sent;
  for (int i = 0; i < kChunks; ++i)
    sent += QByteArray::number(100000 + i).right(5) + (i == 250 ? 'W' : i == 350 ? 'E' : ' ');
  std::thread board = trickleIn(sent);
  const bool all = waitFor([&] { return got.size() >= sent.size(); }, 60000);
  board.join();
  ASSERT_TRUE(waited);
  EXPECT_TRUE(reached) << "the bytes after the waiting batch did not come while it waited";
  ASSERT_TRUE(all) << got.size() << " of " << sent.size();
  EXPECT_EQ(got, sent);
}

} // namespace
