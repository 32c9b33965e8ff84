// vl-tool --flash FILE --keep-params as a script runs it: the real program
// updates the simulated flight controller on a pty, with its parameter sets
// backed up before and compared (and written back) after.
#include "../flash/HexFile.h"
#include "common/OwnBanks.h"
#include "common/ToolProcess.h"
#include "params/ParameterBackup.h"
#include "params/ParameterFile.h"
#include "sim/SimBoardSet.h"
#include "sim/SimBootloader.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>

namespace {

QByteArray pattern(int size)
{
  QByteArray b(size, 0);
  for (int i = 0; i < size; ++i)
    b[i] = char(i * 7 + (i >> 8));
  return b;
}

// What the board does: keeps its banks through the update, starts with its
// defaults after it, also changes the revision, stores a written set with
// one byte wrong, or answers no parameter request at all.
enum class After { Kept, Reset, NewRevision, StoreFault, NoSets };

struct Case
{
  const char* name;
  SimOptions::Topology topology;
  After after;
  int exitCode;
  // Banks given values of their own before the run (bytes 20 and 21).
  std::vector<int> ownBanks;
  int backupFiles; // five before the update, one more for each bank written back
};

class KeepParamsRun : public ::testing::Test
{
protected:
  QTemporaryDir home;

  using Run = ToolProcess::Run;
  Run run(const QStringList& args) { return ToolProcess(home.path()).run(args, 60000); }
  QString backups() const { return home.path() + "/data/Velkaro/VL-Tool/Backups"; }
  QStringList backupFiles() const { return QDir(backups()).entryList({"*.vlp"}, QDir::Files, QDir::Name); }
  QString lastLine(const QString& err) const { return err.trimmed().split('\n').last(); }
};

class KeepParams : public KeepParamsRun, public ::testing::WithParamInterface<Case>
{
};

TEST_P(KeepParams, UpdatesAndKeepsTheParameterSets)
{
  const Case& c = GetParam();
  SimOptions o;
  o.topology = c.topology;
  o.flashResetsParams = c.after == After::Reset || c.after == After::StoreFault;
  o.parameterStoreFault = c.after == After::StoreFault ? 30 : -1;
  o.parameterSilent = c.after == After::NoSets;
  o.flashSetsRevision = c.after == After::NewRevision ? 76 : -1;
  SimBoardSet sim(o);
  ASSERT_TRUE(sim.start()) << sim.errorText().toStdString();
  SimBoard& fc = *sim.board(SimBoard::FlightController);
  std::map<int, QByteArray> before = GiveBanksValuesOfTheirOwn(fc, c.ownBanks);
  ASSERT_TRUE(WriteHexFile(home.filePath("Pilotra_MEGA644_T.hex"), pattern(9000)));

  const Run r =
      run({"--port", sim.devicePath(), "--flash", home.filePath("Pilotra_MEGA644_T.hex"), "--keep-params"});
  const std::string said = "stdout:\n" + r.out.toStdString() + "stderr:\n" + r.err.toStdString();
  EXPECT_EQ(r.exitCode, c.exitCode) << said;
  EXPECT_EQ(backupFiles().size(), c.backupFiles) << said;
  if (c.after == After::NoSets) {
    // No backup, no update.
    EXPECT_EQ(sim.engine().bootloader(SimBoard::FlightController)->blocksWritten(), 0) << said;
    EXPECT_FALSE(r.out.contains("Update finished.")) << said;
    EXPECT_TRUE(lastLine(r.err).contains("The firmware was not updated")) << said;
    return;
  }
  // The flight controller itself was updated, and read there.
  EXPECT_GT(sim.engine().bootloader(SimBoard::FlightController)->blocksWritten(), 0) << said;
  EXPECT_TRUE(r.out.contains("Update finished.")) << said;

  // The first five backups are the banks as they were before the update
  // (a file holds neither the bank's number nor the revision byte).
  const QStringList files = backupFiles();
  for (int bank = 1; bank <= 5; ++bank) {
    const auto first = std::find_if(files.begin(), files.end(), [&](const QString& f) {
      return f.contains(QString("_bank%1").arg(bank));
    });
    ASSERT_NE(first, files.end()) << bank << said;
    ParameterSet saved;
    ASSERT_TRUE(LoadParameterFile(QDir(backups()).filePath(*first), saved).ok())
        << first->toStdString() << said;
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(saved.bytes.data()), ParameterSet::kSize).mid(2),
              before[bank].mid(2))
        << bank << said;
  }

  switch (c.after) {
  case After::Kept:
    for (int bank = 1; bank <= 5; ++bank)
      EXPECT_EQ(fc.parameterSet(bank), before[bank]) << bank << said;
    EXPECT_TRUE(r.out.contains("The parameter sets are as they were before the update.")) << said;
    EXPECT_FALSE(r.err.contains("vl-tool:")) << said;
    break;
  case After::Reset:
    // Every bank back as it was: the changed ones written, read back equal.
    for (int bank = 1; bank <= 5; ++bank)
      EXPECT_EQ(fc.parameterSet(bank), before[bank]) << bank << said;
    EXPECT_TRUE(r.out.contains(QString("%1 of 5 parameter sets changed with the update and were written back")
                                   .arg(c.ownBanks.size())))
        << said;
    for (int bank : c.ownBanks)
      EXPECT_TRUE(r.out.contains(
          QRegularExpression(QString("Parameter set %1 \"[^\"]*\" written from .*_bank%1.vlp and "
                                     "read back unchanged")
                                 .arg(bank))))
          << bank << said;
    EXPECT_FALSE(r.err.contains("vl-tool:")) << said;
    break;
  case After::StoreFault:
    // The first bank written back does not read back as sent: the run
    // stops there and says where the backups are.
    EXPECT_TRUE(lastLine(r.err).startsWith(
        QString("vl-tool: Parameter set %1 read back differs at offsets 30").arg(c.ownBanks.front())))
        << said;
    EXPECT_TRUE(lastLine(r.err).contains(backups())) << said;
    break;
  case After::NoSets:
    break;
  case After::NewRevision:
    // Nothing written: the banks hold the new firmware's defaults, the
    // differences per bank are on standard output.
    for (int bank : c.ownBanks)
      EXPECT_NE(fc.parameterSet(bank), before[bank]) << bank << said;
    for (int bank = 1; bank <= 5; ++bank)
      EXPECT_TRUE(r.out.contains(QString("Parameter set %1:\n").arg(bank))) << said;
    EXPECT_TRUE(lastLine(r.err).startsWith("vl-tool: The new firmware's parameter sets have revision 76"))
        << said;
    EXPECT_TRUE(lastLine(r.err).contains(backups())) << said;
    EXPECT_FALSE(r.out.contains("written from")) << said;
    break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boards, KeepParams,
    ::testing::Values(
        Case{"KeptBehindTheNavigationBoard", SimOptions::Topology::Full, After::Kept, 0, {2, 4}, 5},
        Case{"KeptOnTheFlightControllerAlone",
             SimOptions::Topology::FlightControllerOnly,
             After::Kept,
             0,
             {1},
             5},
        Case{"ResetAndRestoredBehindTheNavigationBoard",
             SimOptions::Topology::Full,
             After::Reset,
             0,
             {2, 4},
             7},
        Case{"ResetAndRestoredOnTheFlightControllerAlone",
             SimOptions::Topology::FlightControllerOnly,
             After::Reset,
             0,
             {1, 2, 3, 4, 5},
             10},
        Case{
            "AWriteBackThatReadsBackWrongFails", SimOptions::Topology::Full, After::StoreFault, 1, {2, 4}, 6},
        Case{"NoBackupNoUpdate", SimOptions::Topology::FlightControllerOnly, After::NoSets, 1, {}, 0},
        Case{"NewRevisionStopsWithTheDiff", SimOptions::Topology::Full, After::NewRevision, 1, {3}, 5}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// With --json the result event covers the parameter sets as well: an update
// that went well but whose sets could not be written back is no success.
TEST_F(KeepParamsRun, JsonResultCoversTheParameterSets)
{
  struct Row
  {
    int storeFault;
    int exitCode;
  };
  for (const Row row : {Row{-1, 0}, Row{30, 1}}) {
    SimOptions o;
    o.flashResetsParams = true;
    o.parameterStoreFault = row.storeFault;
    SimBoardSet sim(o);
    ASSERT_TRUE(sim.start()) << sim.errorText().toStdString();
    SimBoard& fc = *sim.board(SimBoard::FlightController);
    QByteArray set = fc.parameterSet(2);
    set[20] = char(0x32);
    fc.setParameterSet(2, set);
    ASSERT_TRUE(WriteHexFile(home.filePath("Pilotra_MEGA644_T.hex"), pattern(9000)));
    const Run r = run({"--port", sim.devicePath(), "--flash", home.filePath("Pilotra_MEGA644_T.hex"),
                       "--keep-params", "--json"});
    const std::string said = "stdout:\n" + r.out.toStdString() + "stderr:\n" + r.err.toStdString();
    EXPECT_EQ(r.exitCode, row.exitCode) << said;
    const QJsonObject last = QJsonDocument::fromJson(r.out.trimmed().split('\n').last().toUtf8()).object();
    EXPECT_EQ(last["event"].toString(), "result") << said;
    EXPECT_EQ(last["ok"].toBool(), row.exitCode == 0) << said;
    if (row.exitCode != 0)
      EXPECT_TRUE(last["error"].toString().contains("read back differs at offsets 30")) << said;
    else
      EXPECT_TRUE(last["error"].isNull()) << said;
  }
}

// --keep-params belongs to the flight controller's update: with another
// board's file, or without --flash, it is refused before anything is sent.
TEST(KeepParamsUsage, RefusedForOtherBoardsAndWithoutFlash)
{
  QTemporaryDir home;
  SimBoardSet sim;
  ASSERT_TRUE(sim.start()) << sim.errorText().toStdString();
  ASSERT_TRUE(WriteHexFile(home.filePath("Polaro_MEGA644_T.hex"), pattern(3000)));
  struct Refused
  {
    QStringList args;
    const char* says;
  };
  for (const Refused& f :
       {Refused{
            {"--flash", home.filePath("Polaro_MEGA644_T.hex"), "--keep-params"},
            "vl-tool: --keep-params keeps the flight controller's parameter sets; Polaro_MEGA644_T.hex is no "
            "flight controller firmware"},
        Refused{{"--read-params", "3", home.filePath("x.vlp"), "--keep-params"},
                "vl-tool: --keep-params only goes with --flash FILE."}}) {
    const ToolProcess::Run r = ToolProcess(home.path()).run(QStringList{"--port", sim.devicePath()} + f.args);
    EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
    EXPECT_TRUE(r.err.trimmed().split('\n').last().startsWith(f.says)) << r.err.toStdString();
    for (uint8_t a = 1; a <= 3; ++a)
      EXPECT_EQ(sim.engine().bootloader(a)->blocksWritten(), 0);
    EXPECT_FALSE(QDir(home.path() + "/data/Velkaro/VL-Tool/Backups").exists());
  }
}

} // namespace
