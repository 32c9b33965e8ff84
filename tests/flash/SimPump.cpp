/*
 * Connects the simulated bootloader to a pty. Each batch read is logged, searched for a reset
 * frame, then fed to boot; immediate answers go out at once and held ones through flushDue, which
 * rearms the single-shot timer for the next.
 */
#include "SimPump.h"

#include "link/FrameCodec.h"

#include <unistd.h>

SimPump::SimPump(Pty& pty, SimController c, SimBootloaderOptions o)
    : boot(c, o), m_pty(pty), m_notifier(pty.masterFd(), QSocketNotifier::Read)
{
  m_clock.start();
  m_due.setSingleShot(true);
  m_due.setTimerType(Qt::PreciseTimer);
  connect(&m_notifier, &QSocketNotifier::activated, this, &SimPump::onReadable);
  connect(&m_due, &QTimer::timeout, this, &SimPump::flushDue);
}

void SimPump::send(const QByteArray& bytes)
{
  if (!bytes.isEmpty() && m_pty.masterFd() >= 0)
    m_pty.write(bytes);
}

void SimPump::flushDue()
{
  send(boot.takeDue(now()));
  const qint64 next = boot.nextDueMs();
  if (next >= 0)
    m_due.start(int(std::max<qint64>(0, next - now())));
}

void SimPump::onReadable()
{
  if (m_pty.masterFd() < 0) {
    m_notifier.setEnabled(false);
    return;
  }
  char buf[4096];
  const ssize_t n = ::read(m_pty.masterFd(), buf, sizeof buf);
  if (n <= 0)
    return;
  const QByteArray in(buf, int(n));
  received += in;
  // The board's application restarts into the bootloader on the reset frame.
  static const QByteArray reset = frame::Encode('R', BoardAddr(0), nullptr, 0);
  // Keeping the last 64 bytes lets a reset frame split across two reads still be found.
  m_frameScan = (m_frameScan + in).right(64);
  // Inside a session the same bytes may be image data, so they must not restart the board.
  if (!boot.inSession() && m_frameScan.contains(reset)) {
    m_frameScan.clear();
    boot.reset(now());
    ++resets;
    return;
  }
  if (beforeFeed)
    beforeFeed(in);
  const QByteArray out = boot.feed(in, now());
  // Unplugging drops the answers to this batch.
  if (unplugAfterBlocks >= 0 && boot.blocksWritten() >= unplugAfterBlocks) {
    m_notifier.setEnabled(false);
    m_pty.closeMaster();
    return;
  }
  send(out);
  flushDue();
}
