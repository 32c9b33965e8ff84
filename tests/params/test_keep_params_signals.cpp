// vl-tool --flash F --keep-params under Ctrl-C: the real program against the
// simulated boards on a pty. Each signal is sent the moment the board
// receives the request it is meant to hit; the board is never left with only
// some of its sets written back unless a second Ctrl-C asked for it, the
// backups stay, and the run says where they are.
#include "../flash/HexFile.h"
#include "common/OwnBanks.h"
#include "common/ToolProcess.h"
#include "sim/SimBoardSet.h"
#include "sim/SimBootloader.h"

#include <QDir>
#include <QTemporaryDir>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace {

constexpr int kInterrupted = 130;

QByteArray pattern(int size)
{
  QByteArray b(size, 0);
  for (int i = 0; i < size; ++i)
    b[i] = char(i * 3 + (i >> 9));
  return b;
}

// The full aircraft (the line ends at the navigation board); the update
// brings the flight controller back with its defaults, so banks 2 and 4,
// which have values of their own, are written back after it.
struct KeepParamsSignals : ::testing::Test
{
  QTemporaryDir home;
  SimBoardSet sim{[] {
    SimOptions o;
    o.flashResetsParams = true;
    return o;
  }()};
  ToolProcess tool{home.path()};
  std::map<int, QByteArray> before;
  QString hex;
  // The board's requests: 'q' read, 's' write, counted before and after the
  // update. onRequest runs as each arrives, before the board answers it.
  struct Seen
  {
    char letter;
    bool afterUpdate;
    int count; // of this letter in its phase, from 1
  };
  std::function<void(const Seen&)> onRequest;
  QByteArray wire;
  std::map<std::pair<char, bool>, int> counts;

  void SetUp() override
  {
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(sim.start()) << sim.errorText().toStdString();
    before = GiveBanksValuesOfTheirOwn(fc(), {2, 4});
    hex = home.filePath("Pilotra_MEGA644_T.hex");
    ASSERT_TRUE(WriteHexFile(hex, pattern(6000)));
    QObject::connect(&sim, &SimBoardSet::received, [this](const QByteArray& bytes) {
      const bool after = sim.engine().bootloader(SimBoard::FlightController)->exited();
      if (after && !counts.count({'u', true})) {
        // The update's bytes are no requests: counted from its end.
        counts[{'u', true}] = 1;
        wire.clear();
      }
      wire += bytes;
      for (char c : {'q', 's'}) {
        const QByteArray frame = QByteArray("#b") + c;
        int n = int(wire.count(frame));
        int& seen = counts[{c, after}];
        while (seen < n) {
          ++seen;
          if (onRequest)
            onRequest({c, after, seen});
        }
      }
    });
  }

  int writesAfterTheUpdate() { return counts[{'s', true}]; }
  SimBoard& fc() { return *sim.board(SimBoard::FlightController); }
  QString backups() const { return home.path() + "/data/Velkaro/VL-Tool/Backups"; }
  int backupFiles() const { return int(QDir(backups()).entryList({"*.vlp"}, QDir::Files).size()); }
  void start() { tool.start({"--port", sim.devicePath(), "--flash", hex, "--keep-params"}); }
  std::string said() const
  {
    return "stdout:\n" + tool.out.toStdString() + "stderr:\n" + tool.err.toStdString();
  }
  std::string lastLine() const { return tool.err.trimmed().split('\n').last().toStdString(); }
};

// While the sets are backed up: nothing is updated, the backups taken so
// far stay, and the last line says where.
TEST_F(KeepParamsSignals, CtrlCDuringTheBackupsUpdatesNothingAndKeepsTheBackupsTaken)
{
  onRequest = [&](const Seen& s) {
    if (s.letter == 'q' && !s.afterUpdate && s.count == 3) {
      sim.options().parameterSilent = true; // bank 3's read would go on for three seconds
      tool.signal(SIGINT);
    }
  };
  start();
  EXPECT_EQ(tool.finish(), kInterrupted) << said();
  EXPECT_EQ(lastLine(),
            QString("vl-tool: interrupted by SIGINT: the firmware was not updated; the board is unchanged. "
                    "The parameter sets backed up so far (2 of 5) are in " +
                    backups() + ".")
                .toStdString())
      << said();
  EXPECT_EQ(backupFiles(), 2) << said();
  EXPECT_EQ(sim.engine().bootloader(SimBoard::FlightController)->blocksWritten(), 0);
  EXPECT_FALSE(tool.out.contains("Update finished.")) << said();
  // The line was taken back from the flight controller before the end.
  EXPECT_TRUE(tool.err.contains("The line is back at the navigation board.")) << said();
  for (int bank = 1; bank <= 5; ++bank)
    EXPECT_EQ(fc().parameterSet(bank), before[bank]) << bank;
}

// After the update, before anything is written back: nothing is, and the
// last line says so and where the backups are.
TEST_F(KeepParamsSignals, CtrlCWhileTheSetsAreComparedWritesNothingBack)
{
  onRequest = [&](const Seen& s) {
    if (s.letter == 'q' && s.afterUpdate && s.count == 1) {
      sim.options().parameterSilent = true;
      tool.signal(SIGINT);
    }
  };
  start();
  EXPECT_EQ(tool.finish(), kInterrupted) << said();
  EXPECT_EQ(
      lastLine(),
      QString("vl-tool: interrupted by SIGINT after the update: nothing was written back; the parameter "
              "sets are as the update left them. The board runs the new firmware; its parameter sets "
              "from before the update are backed up in " +
              backups() + ".")
          .toStdString())
      << said();
  EXPECT_TRUE(tool.out.contains("Update finished.")) << said();
  EXPECT_FALSE(tool.err.contains("finishing the update")) << said();
  EXPECT_EQ(writesAfterTheUpdate(), 0);
  EXPECT_EQ(backupFiles(), 5) << said();
  EXPECT_NE(fc().parameterSet(2), before[2]);
}

// Once the first set has gone back, one Ctrl-C lets the others follow: the
// board gets all its sets back, not some.
TEST_F(KeepParamsSignals, OneCtrlCWhileWritingBackLetsEverySetGoBack)
{
  onRequest = [&](const Seen& s) {
    if (s.letter == 's' && s.afterUpdate && s.count == 1)
      tool.signal(SIGINT);
  };
  start();
  EXPECT_EQ(tool.finish(), 0) << said();
  EXPECT_TRUE(tool.err.contains(
      "SIGINT: finishing writing back the parameter sets (a few seconds), Ctrl-C again to stop now\n"))
      << said();
  EXPECT_TRUE(tool.err.contains("SIGINT: the parameter sets were written back first.\n")) << said();
  EXPECT_FALSE(tool.err.contains("vl-tool:")) << said();
  EXPECT_TRUE(tool.out.contains("2 of 5 parameter sets changed with the update and were written back"))
      << said();
  for (int bank = 1; bank <= 5; ++bank)
    EXPECT_EQ(fc().parameterSet(bank), before[bank]) << bank;
  EXPECT_EQ(backupFiles(), 7) << said();
}

// A second Ctrl-C stops before the next set goes out: the last line names
// the sets written back and those not, and where the backups are.
TEST_F(KeepParamsSignals, ASecondCtrlCStopsBeforeTheNextSetAndSaysWhichAreBack)
{
  onRequest = [&](const Seen& s) {
    if (s.letter == 's' && s.afterUpdate && s.count == 1)
      tool.signal(SIGINT);
    // After the first write: the read-back of bank 2, then the read of
    // bank 4 that comes before its write.
    if (s.letter == 'q' && s.afterUpdate && writesAfterTheUpdate() == 1 && s.count == 8) {
      sim.options().parameterSilent = true;
      tool.signal(SIGINT);
    }
  };
  start();
  EXPECT_EQ(tool.finish(), kInterrupted) << said();
  EXPECT_EQ(lastLine(),
            QString("vl-tool: interrupted by SIGINT while the parameter sets were written back: parameter "
                    "set 2 written back and read back unchanged; parameter set 4 not written back. The "
                    "board runs the new firmware; its parameter sets from before the update are backed "
                    "up in " +
                    backups() + ".")
                .toStdString())
      << said();
  EXPECT_EQ(writesAfterTheUpdate(), 1);
  EXPECT_EQ(fc().parameterSet(2), before[2]);
  EXPECT_NE(fc().parameterSet(4), before[4]);
  EXPECT_EQ(backupFiles(), 6) << said();
}

} // namespace
