#include "core/Waiter.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

void Waiter::Delay(int ms)
{
  WaitUntil([] { return false; }, ms);
}

void Waiter::ProcessMessages()
{
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool Waiter::WaitUntil(const std::function<bool()>& done, int ms)
{
  // A limit below zero means no time at all, never "for ever" (which is
  // what QDeadlineTimer makes of it).
  QDeadlineTimer deadline(qMax(ms, 0));
  auto* dispatcher = QThread::currentThread()->eventDispatcher();
  if (!dispatcher) {
    while (!done() && !deadline.hasExpired())
      QThread::msleep(1);
    return done();
  }
  // The timer only exists to wake the blocking processEvents at the deadline.
  QTimer wake;
  wake.setSingleShot(true);
  wake.setTimerType(Qt::PreciseTimer);
  QObject::connect(&wake, &QTimer::timeout, [] {});
  for (;;) {
    // Posted events may run handlers that wait themselves; look at the
    // condition and the clock after them, and only then block.
    QCoreApplication::sendPostedEvents();
    if (done())
      break;
    const qint64 left = deadline.remainingTime();
    if (left <= 0)
      break;
    // Started anew on every pass: a nested wait inside the last pass may
    // have used up the previous wake-up.
    wake.start(int(left));
    dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return done();
}
