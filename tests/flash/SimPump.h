#pragma once
#include "common/Pty.h"
#include "sim/SimBootloader.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <functional>

// The simulated bootloader on the master side of a pty: reads what the
// program wrote, feeds it to the byte machine and writes the answers back,
// held answers when they fall due. A reset frame restarts the board.
class SimPump : public QObject
{
public:
  SimPump(Pty& pty, SimController c, SimBootloaderOptions o = {});

  SimBootloader boot;
  QByteArray received; // every byte the program wrote
  int resets = 0;
  // The far end goes away once this many flash blocks were written.
  int unplugAfterBlocks = -1;
  // Called with every batch before the board sees it (to break things).
  std::function<void(const QByteArray&)> beforeFeed;

private:
  qint64 now() const { return m_clock.elapsed(); }
  void onReadable();
  void flushDue();
  void send(const QByteArray& bytes);

  Pty& m_pty;
  QSocketNotifier m_notifier;
  QTimer m_due;
  QElapsedTimer m_clock;
  QByteArray m_frameScan;
};
