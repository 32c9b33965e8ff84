/*
 * Turns SIGINT, SIGTERM and SIGHUP into a Qt signal by way of a pipe. The C handler writes the
 * signal number as one byte, the socket notifier sees the read end become readable, and drain()
 * emits received() once per byte. The pipe ends and the saved handlers are file-wide because a C
 * handler is given no object, so g_inUse admits one active notifier at a time. The pipe has to
 * exist before the handlers go in, and they have to be gone before it closes.
 */
#include "core/SignalNotifier.h"

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kCount = int(sizeof kSignals / sizeof kSignals[0]);

// The write end is read by the C handler: a plain int set before the
// handlers are installed and cleared after they are gone.
volatile std::sig_atomic_t g_writeFd = -1;
int g_readFd = -1;
std::atomic<bool> g_inUse{false};

struct Saved
{
  bool installed = false;
  struct sigaction old;
};
Saved g_saved[kCount];

extern "C" void WriteSignalToPipe(int sig)
{
  // write() may change errno, and the interrupted code may be about to read its own.
  const int savedErrno = errno;
  const int fd = g_writeFd;
  if (fd >= 0) {
    const unsigned char b = static_cast<unsigned char>(sig);
    // A full pipe drops the byte: there are already many signals waiting.
    [[maybe_unused]] const ssize_t n = ::write(fd, &b, 1);
  }
  errno = savedErrno;
}

bool MakePipe(int fds[2])
{
  if (::pipe(fds) != 0)
    return false;
  // Non-blocking at both ends: the handler cannot stall on a full pipe, and drain() gets -1 from
  // an empty one instead of hanging. Close-on-exec keeps the pipe out of programs started later.
  for (int i = 0; i < 2; ++i) {
    ::fcntl(fds[i], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[i], F_SETFL, ::fcntl(fds[i], F_GETFL) | O_NONBLOCK);
  }
  return true;
}

} // namespace

void SignalNotifier::IgnoreBrokenPipe()
{
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGPIPE, &sa, nullptr);
}

QString SignalNotifier::Name(int signal)
{
  switch (signal) {
  case SIGINT:
    return QStringLiteral("SIGINT");
  case SIGTERM:
    return QStringLiteral("SIGTERM");
  case SIGHUP:
    return QStringLiteral("SIGHUP");
  default:
    return QStringLiteral("signal %1").arg(signal);
  }
}

SignalNotifier::SignalNotifier(QObject* parent) : QObject(parent)
{
  IgnoreBrokenPipe();
  if (g_inUse.exchange(true)) {
    m_error = QStringLiteral("another signal notifier is active");
    return;
  }
  int fds[2];
  if (!MakePipe(fds)) {
    m_error = QString::fromLocal8Bit(std::strerror(errno));
    g_inUse = false;
    return;
  }
  g_readFd = fds[0];
  g_writeFd = fds[1];

  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = WriteSignalToPipe;
  // Reads and writes of the port and the files go on where they were; the
  // event loop sees the pipe become readable.
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  // While the handler runs for one of the three signals, the others are held back.
  for (int s : kSignals)
    sigaddset(&sa.sa_mask, s);
  for (int i = 0; i < kCount; ++i) {
    struct sigaction old;
    if (::sigaction(kSignals[i], nullptr, &old) != 0)
      continue;
    if (kSignals[i] == SIGHUP && old.sa_handler == SIG_IGN)
      continue; // started under nohup
    if (::sigaction(kSignals[i], &sa, &g_saved[i].old) == 0)
      g_saved[i].installed = true;
  }
  m_notifier = new QSocketNotifier(g_readFd, QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, [this] { drain(); });
  m_active = true;
}

SignalNotifier::~SignalNotifier()
{
  // A notifier that failed to start owns none of the shared state; going on would tear down the
  // active one's handlers and pipe.
  if (!m_active)
    return;
  for (int i = 0; i < kCount; ++i)
    if (g_saved[i].installed) {
      ::sigaction(kSignals[i], &g_saved[i].old, nullptr);
      g_saved[i].installed = false;
    }
  delete m_notifier;
  const int w = g_writeFd;
  g_writeFd = -1;
  ::close(w);
  ::close(g_readFd);
  g_readFd = -1;
  g_inUse = false;
}

void SignalNotifier::drain()
{
  unsigned char buf[64];
  for (;;) {
    const ssize_t n = ::read(g_readFd, buf, sizeof buf);
    if (n <= 0)
      return;
    for (ssize_t i = 0; i < n; ++i) {
      // Stored before the emit, so a slot that asks lastSignal() or count() sees this signal
      // included.
      m_last = buf[i];
      ++m_count;
      Q_EMIT received(m_last, m_count);
    }
  }
}
