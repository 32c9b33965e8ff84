#pragma once
#include <functional>

// Every wait of the program goes through one Waiter. A wait keeps the event
// loop running, so port events, timers and reply handlers run inside it: the
// code around a wait is written for that re-entrancy.
class Waiter
{
public:
  virtual ~Waiter() = default;

  // Runs the event loop for ms milliseconds.
  virtual void Delay(int ms);

  // Handles whatever is pending once, then returns.
  virtual void ProcessMessages();

  // Runs the event loop until done() is true or ms milliseconds have passed.
  // It wakes for every event (a received byte, a timer), so it returns as soon
  // as the condition holds, not on the next polling step. Returns done().
  // A limit of 0 or less looks at the condition once (after pending posted
  // events) and returns at once.
  virtual bool WaitUntil(const std::function<bool()>& done, int ms);
};
