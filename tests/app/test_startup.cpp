// The start as main() runs it, on a real pty: the main window shows, its
// set-up opens the port and the debug window, and the board is asked at once.
// What the start does once, it does once: the system's port list is read a
// single time for the port box, the stored port and the replug watch.
#include "app/Program.h"
#include "app/TFMain.h"
#include "common/LinkFixture.h"
#include "debug/TFDebug.h"
#include "link/PortInfo.h"
#include "widgets/ComComboBox.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <unistd.h>

namespace {

// Calls a function with the debug window when it is about to show (before
// its own show handler starts the poll timer).
class OnDebugShow : public QObject
{
public:
  explicit OnDebugShow(std::function<void(TFDebug&)> f) : m_f(std::move(f))
  {
    qApp->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override
  {
    if (event->type() == QEvent::Show)
      if (auto* d = qobject_cast<TFDebug*>(watched))
        m_f(*d);
    return false;
  }

private:
  std::function<void(TFDebug&)> m_f;
};

struct Start : LinkFixture
{
  std::unique_ptr<Program> program;
  QTimer watch; // runs inside the debug window's modal loop
  QByteArray pending;
  QList<WireItem> written;

  void TearDown() override
  {
    if (program && program->builtWindows().contains("TFDebug"))
      program->FDebug().pollTimer()->stop();
    program.reset();
    LinkFixture::TearDown();
  }
  // The program as main() builds it: the port named on the command line,
  // not yet open.
  void build()
  {
    CommandLine cl;
    cl.port = pty.slavePath();
    program = std::make_unique<Program>(link, dialogs, cl);
  }
  // What the program wrote so far, without waiting and without running events
  // (this runs inside the modal loop).
  void readWire()
  {
    pollfd p{pty.masterFd(), POLLIN, 0};
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      char buf[512];
      const ssize_t n = ::read(pty.masterFd(), buf, sizeof buf);
      if (n <= 0)
        break;
      pending.append(buf, int(n));
    }
    written += SplitWire(pending);
  }
  // Shows the main window as main() does and, in the debug window that its
  // set-up opens, waits until done() holds, then goes back to the main window.
  bool startUntil(const std::function<bool()>& done, int ms = 10000)
  {
    bool held = false;
    const QDeadlineTimer deadline(ms);
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
      auto* d = qobject_cast<TFDebug*>(QApplication::activeModalWidget());
      if (!d)
        return;
      readWire();
      held = done();
      // The modal loop runs until the window closes: it is left in any case.
      if (held || deadline.hasExpired())
        d->BUpgradeClick();
    });
    watch.start();
    TFMain& main = program->FMain();
    main.show();
    const bool back =
        waitFor([&] { return main.setupDone() && !QApplication::activeModalWidget(); }, ms + 5000);
    watch.stop();
    return back && held;
  }
  int polls() const { return int(WireReader::frames(written, 'g').size()); }
};

TEST_F(Start, TheFirstPollGoesOutAsSoonAsTheDebugWindowIsUpNotOneTimerPeriodLater)
{
  build();
  // A timer period far longer than the test waits: a poll on the wire can
  // only come from the tick the window runs when it shows.
  TFDebug* debug = nullptr;
  OnDebugShow slow([&](TFDebug& d) {
    debug = &d;
    d.pollTimer()->setInterval(60 * 60 * 1000);
  });
  ASSERT_TRUE(startUntil([&] { return polls() >= 1; }, 5000)) << "no poll on the wire";
  ASSERT_NE(debug, nullptr);
  EXPECT_EQ(polls(), 1);
  EXPECT_EQ(debug->monitor().TickCount(), 1u);
}

TEST_F(Start, TheTicksAfterTheFirstKeepTheTimersSteps)
{
  build();
  TFDebug* debug = nullptr;
  OnDebugShow seen([&](TFDebug& d) { debug = &d; });
  // Each tick while no board answers is one poll: the first at once, the
  // next ones on the timer.
  ASSERT_TRUE(startUntil([&] { return polls() >= 3; }));
  ASSERT_NE(debug, nullptr);
  EXPECT_EQ(debug->pollTimer()->interval(), 50);
  EXPECT_GE(debug->monitor().TickCount(), 3u);
}

TEST_F(Start, ThePortListIsReadOnceForTheBoxTheStoredPortAndTheReplugWatch)
{
  const int before = SystemPortListings();
  build();
  ASSERT_TRUE(startUntil([&] { return polls() >= 1; }));
  EXPECT_TRUE(link.port().isOpen());
  auto* box = program->FMain().findChild<ComComboBox*>("ComComboBox1");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->currentPort(), pty.slavePath());
  EXPECT_EQ(SystemPortListings() - before, 1);
}

// When the list is read again: a list a moment old serves where it is
// asked for; the drop-down and a test's own list are read every time.
TEST(PortList, ARecentListingIsTakenOverOnlyWhereItIsAskedFor)
{
  const QList<PortEntry> listed = SystemPortEntries();
  const int after = SystemPortListings();
  const QList<PortEntry> recent = RecentSystemPortEntries(60 * 1000);
  EXPECT_EQ(SystemPortListings(), after);
  ASSERT_EQ(recent.size(), listed.size());
  for (qsizetype i = 0; i < listed.size(); ++i)
    EXPECT_EQ(recent[i].name, listed[i].name);
  SystemPortEntries();
  EXPECT_EQ(SystemPortListings(), after + 1);

  ComComboBox box;
  box.refresh({}, 60 * 1000);
  EXPECT_EQ(SystemPortListings(), after + 1) << "a recent list was there";
  box.refresh({});
  EXPECT_EQ(SystemPortListings(), after + 2) << "a refresh without reuse reads the list";

  int asked = 0;
  box.setPortSource([&] {
    ++asked;
    return QList<PortEntry>{PortEntry{"/dev/ttyTEST0", 0, 0, {}, {}}};
  });
  box.refresh({}, 60 * 1000);
  box.refresh({}, 60 * 1000);
  EXPECT_EQ(asked, 2) << "a source of its own is asked every time";
  EXPECT_EQ(box.portAt(0), "/dev/ttyTEST0");
  EXPECT_FALSE(IsSystemPortSource(PortSource([] { return QList<PortEntry>{}; })));
  EXPECT_TRUE(IsSystemPortSource(PortSource(SystemPortEntries)));
}

// The list main() starts reading before the display is there: the first
// listing after it takes that one, and only the first.
TEST(PortList, AListingStartedEarlyIsTakenByTheNextListingOnce)
{
  const QList<PortEntry> direct = SystemPortEntries();
  const int before = SystemPortListings();
  StartSystemPortListing();
  StartSystemPortListing(); // a second start changes nothing
  EXPECT_TRUE(SystemPortListingPending());
  const QList<PortEntry> early = SystemPortEntries();
  EXPECT_FALSE(SystemPortListingPending());
  EXPECT_EQ(SystemPortListings(), before + 1);
  ASSERT_EQ(early.size(), direct.size());
  for (qsizetype i = 0; i < direct.size(); ++i)
    EXPECT_EQ(early[i].name, direct[i].name);
  // Nothing is pending any more: the next listing reads the system again.
  EXPECT_EQ(SystemPortEntries().size(), direct.size());
  EXPECT_EQ(SystemPortListings(), before + 2);
}

} // namespace
