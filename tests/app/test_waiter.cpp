#include "core/Waiter.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>

namespace {

TEST(Waiter, ReturnsAsSoonAsTheConditionHolds)
{
  Waiter w;
  bool flag = false;
  QTimer::singleShot(10, [&] { flag = true; });
  EXPECT_TRUE(w.WaitUntil([&] { return flag; }, 5000));
}

TEST(Waiter, NestedWaitInAPostedHandlerDoesNotStrandTheOuterWait)
{
  // A queued call that waits longer than the outer wait used to swallow the
  // outer wake-up; the outer wait then slept until some unrelated event came.
  Waiter w;
  QObject ctx;
  QMetaObject::invokeMethod(
      &ctx, [&] { w.Delay(150); }, Qt::QueuedConnection);
  // A watchdog: if the outer wait hangs, this ends it and the test fails.
  bool watchdog = false;
  QTimer::singleShot(3000, [&] { watchdog = true; });
  w.WaitUntil([&] { return watchdog; }, 50);
  EXPECT_FALSE(watchdog);
}

TEST(Waiter, DelayRunsTimers)
{
  Waiter w;
  int fired = 0;
  QTimer t;
  QObject::connect(&t, &QTimer::timeout, [&] { ++fired; });
  t.start(5);
  w.Delay(100);
  EXPECT_GE(fired, 3);
}

TEST(Waiter, LimitBelowZeroReturnsAtOnceWithOrWithoutAnEventLoop)
{
  for (const int limit : {-1, -1000, 0}) {
    SCOPED_TRACE(limit);
    Waiter w;
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(w.WaitUntil([] { return false; }, limit));
    w.Delay(limit);
    EXPECT_LT(clock.elapsed(), 1000);

    // A thread of its own has no event dispatcher: the wait takes its other
    // branch. If it waited for ever, the condition ends it after the check.
    std::atomic<bool> release{false};
    auto waited = std::async(std::launch::async, [&] {
      Waiter inThread;
      return inThread.WaitUntil([&] { return release.load(); }, limit);
    });
    const bool returnedAtOnce = waited.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    release = true;
    EXPECT_TRUE(returnedAtOnce);
    EXPECT_EQ(waited.get(), !returnedAtOnce);
  }
}

} // namespace
