// The board switch as it goes out on a real pty: the exact bytes, in their
// order, and the waits between them.
#include "common/Pty.h"
#include "core/Waiter.h"
#include "link/ComLink.h"
#include "link/LinkSwitch.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <unistd.h>

namespace {

const QByteArray kSeq("\x1B\x1B\x55\xAA\x00", 5);
const QByteArray kSeqCr("\x1B\x1B\x55\xAA\x00\x0D", 6);
// 'u' to address 2 ('c') with one payload byte, as the codec writes it.
const QByteArray kToFlightController("#cu====Dl\r");
const QByteArray kToCompass("#cu=M==D|\r");
const QByteArray kToGps("#cu=]==EL\r");
const QByteArray kToItself("#cu|m==F[\r");

// One wait and the bytes that were written before it (since the wait before).
struct Step
{
  QByteArray before;
  int waitMs;
  bool operator==(const Step&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Step& s)
{
  return os << '[' << s.before.toHex(' ').toStdString() << " | " << s.waitMs << " ms]";
}

// Every wait of the switch comes here. When one begins, the bytes the
// program wrote before it are read off the board's side of the pty (as many
// as the transcript expects there: they are on their way through the
// kernel); then the wait is made in full and timed.
class TranscriptWaiter : public Waiter
{
public:
  explicit TranscriptWaiter(Pty& pty) : m_pty(pty) {}

  void expect(const QList<Step>& steps) { m_expected = steps; }

  void Delay(int ms) override
  {
    const int i = int(steps.size());
    steps.append(Step{readUpTo(i < m_expected.size() ? int(m_expected[i].before.size()) : 0), ms});
    QElapsedTimer t;
    t.start();
    Waiter::Delay(ms);
    took.append(t.elapsed());
  }

  // What came after the last wait.
  QByteArray tail(int expected) { return readUpTo(expected); }

  QList<Step> steps;
  QList<qint64> took;

private:
  QByteArray readUpTo(int expected)
  {
    // Whatever is there beyond what is expected is read too, so one byte
    // too many shows.
    QByteArray got = m_pty.read(expected, 3000);
    pollfd p{m_pty.masterFd(), POLLIN, 0};
    char buf[256];
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      const ssize_t n = ::read(m_pty.masterFd(), buf, sizeof buf);
      if (n <= 0)
        break;
      got.append(buf, int(n));
    }
    return got;
  }

  Pty& m_pty;
  QList<Step> m_expected;
};

struct SwitchCase
{
  const char* name;
  LinkSwitch how;
  QList<Step> steps;
  QByteArray tail; // after the last wait
  bool rxOnly = false;
};

void PrintTo(const SwitchCase& c, std::ostream* os)
{
  *os << c.name;
}

struct LinkSwitchOnPty : ::testing::TestWithParam<SwitchCase>
{
  QTemporaryDir config;
  Pty pty;
  TranscriptWaiter waiter{pty};
  ComLink link{waiter};

  void SetUp() override
  {
    ASSERT_TRUE(config.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
    link.port().setPortName(pty.slavePath());
    ASSERT_TRUE(link.port().open()) << link.port().errorText().toStdString();
  }
  void TearDown() override { link.port().close(); }
};

TEST_P(LinkSwitchOnPty, WritesTheBytesInOrderWithTheWaitsBetweenThem)
{
  const SwitchCase& c = GetParam();
  link.setRxOnly(c.rxOnly);
  waiter.expect(c.steps);
  int stepsWhenSettled = -1;
  EXPECT_TRUE(SwitchLink(link, c.how, [&] { stepsWhenSettled = int(waiter.steps.size()); }));
  const QByteArray tail = waiter.tail(int(c.tail.size()));

  EXPECT_EQ(waiter.steps, c.steps);
  EXPECT_EQ(tail.toHex(' '), c.tail.toHex(' '));
  // Each wait ran its full time.
  for (int i = 0; i < waiter.took.size(); ++i)
    EXPECT_GE(waiter.took[i], waiter.steps[i].waitMs) << "wait " << i;
  // The settle time is over before the first 'u' goes out: the take-back's
  // waits and the settle wait itself, and no more.
  const int takeBackWaits = c.how.takeBack == LinkSwitch::TakeBack::Twice ? 2 : 0;
  EXPECT_EQ(stepsWhenSettled, takeBackWaits + (c.how.settleMs > 0 ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(
    Targets, LinkSwitchOnPty,
    ::testing::Values(
        // The debug window's buttons: the sequence twice, 250 ms apart and
        // 100 ms after; then (150 ms for the flight controller, else 100 ms)
        // the two 'u' requests 100 ms apart.
        SwitchCase{"DebugToRoutra", LinkSwitch::DebugWindow(std::nullopt), {{kSeq, 250}, {kSeq, 100}}, {}},
        SwitchCase{"DebugToPilotra",
                   LinkSwitch::DebugWindow(PassThrough::FlightController),
                   {{kSeq, 250}, {kSeq, 100}, {{}, 150}, {kToFlightController, 100}},
                   kToFlightController},
        SwitchCase{"DebugToPolaro",
                   LinkSwitch::DebugWindow(PassThrough::Compass),
                   {{kSeq, 250}, {kSeq, 100}, {{}, 100}, {kToCompass, 100}},
                   kToCompass},
        SwitchCase{"DebugToGpsReceiver",
                   LinkSwitch::DebugWindow(PassThrough::GpsReceiver),
                   {{kSeq, 250}, {kSeq, 100}, {{}, 100}, {kToGps, 100}},
                   kToGps},
        // "RX only" holds back the requests, not the raw sequence meant for
        // the navigation board; the waits stay.
        SwitchCase{"DebugToPilotraWhileRxOnly",
                   LinkSwitch::DebugWindow(PassThrough::FlightController),
                   {{kSeq, 250}, {kSeq, 100}, {{}, 150}, {{}, 100}},
                   {},
                   true},
        // The firmware update: the sequence and a carriage return in one
        // write, 250 ms (2 s for the navigation board's own update), then
        // each 'u' followed by 150 ms.
        SwitchCase{"UpdateToPilotra",
                   LinkSwitch::FirmwareUpdate(PassThrough::FlightController),
                   {{kSeqCr, 250}, {kToFlightController, 150}, {kToFlightController, 150}},
                   {}},
        SwitchCase{"UpdateToPolaro",
                   LinkSwitch::FirmwareUpdate(PassThrough::Compass),
                   {{kSeqCr, 250}, {kToCompass, 150}, {kToCompass, 150}},
                   {}},
        SwitchCase{"UpdateOfRoutraItself",
                   LinkSwitch::FirmwareUpdate(PassThrough::NavigationBoard),
                   {{kSeqCr, 2000}, {kToItself, 150}, {kToItself, 150}},
                   {}},
        SwitchCase{"TakeBackAfterAParameterRun", LinkSwitch::TakeBackAfterUpdate(), {{kSeqCr, 250}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LinkSwitchClosedPort, WritesNothingButStillWaits)
{
  QTemporaryDir config;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
  Pty pty;
  TranscriptWaiter waiter(pty);
  ComLink link(waiter);
  link.port().setPortName(pty.slavePath());
  EXPECT_FALSE(SwitchLink(link, LinkSwitch::DebugWindow(PassThrough::Compass)));
  EXPECT_EQ(waiter.steps, (QList<Step>{{{}, 250}, {{}, 100}, {{}, 100}, {{}, 100}}));
  EXPECT_TRUE(waiter.tail(0).isEmpty());
}

} // namespace
