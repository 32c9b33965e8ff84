// The main window's update of the flight controller, through its dialog,
// against the simulator on a pty: afterwards each parameter set is compared
// with its newest backup, and where the update changed it the window offers
// to write the backup back, with the rows to tick.
#include "MainWindowFixture.h"
#include "common/Controls.h"
#include "common/OwnBanks.h"
#include "flash/HexFile.h"
#include "params/ParamDiffDialog.h"
#include "params/ParameterBackup.h"
#include "sim/SimBoardSet.h"
#include "sim/SimBootloader.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <map>

namespace {

QByteArray pattern(int size)
{
  QByteArray b(size, 0);
  for (int i = 0; i < size; ++i)
    b[i] = char(i * 5 + (i >> 7));
  return b;
}

// What the board does with its banks in the update, and what the user
// answers to each offer.
enum class After { Kept, Reset, NewRevision, StoreFault };
enum class Answer { Write, UntickFirstRow, Cancel };

struct Case
{
  const char* name;
  SimOptions::Topology topology;
  After after;
  Answer answer;
  std::vector<int> ownBanks; // given values of their own (bytes 20 and 21) before the update
  int offers;                // restore dialogs shown
  int newBackups;            // files the window added to the backup folder
};

struct KeepParamsWindow : MainWindowTest, ::testing::WithParamInterface<Case>
{
  QTemporaryDir home;
  QString backups() const { return home.filePath("Backups"); }
  QStringList backupFiles() const { return QDir(backups()).entryList({"*.vlp"}, QDir::Files, QDir::Name); }
};

// Every ParamDiffDialog the window opens, as the user saw it, answered by
// answer; the first one also goes to VL_KEEP_PARAMS_PICTURE when that names a file.
struct Offer
{
  QString title, intro, newHeading;
  QStringList rows; // field of each row
  bool goShown = true;
};

TEST_P(KeepParamsWindow, AfterTheUpdateTheChangedSetsAreOfferedBackFromTheirBackups)
{
  const Case& c = GetParam();
  SimOptions o;
  o.topology = c.topology;
  o.flashResetsParams = c.after != After::Kept;
  o.flashSetsRevision = c.after == After::NewRevision ? 76 : -1;
  o.parameterStoreFault = c.after == After::StoreFault ? 30 : -1;
  SimBoardSet sim(o);
  ASSERT_TRUE(sim.start()) << sim.errorText().toStdString();
  SimBoard& fc = *sim.board(SimBoard::FlightController);
  std::map<int, QByteArray> before = GiveBanksValuesOfTheirOwn(fc, c.ownBanks);
  // The backups the parameter window took of every bank at its last write.
  ParameterBackup folder(backups());
  for (int bank = 1; bank <= 5; ++bank) {
    ParameterSet s;
    s.assign(reinterpret_cast<const uint8_t*>(before[bank].constData()), ParameterSet::kSize);
    ASSERT_TRUE(folder.saveSet(s, bank, QDateTime::currentDateTime().addDays(-1)).ok);
  }
  const int backupsBefore = int(backupFiles().size());
  store("ComPort1_Port", sim.devicePath());
  QSettings().setValue("Backup/Folder", backups());
  const QString hex = home.filePath("Pilotra_MEGA644_V2.hex");
  ASSERT_TRUE(WriteHexFile(hex, pattern(9000)));

  RunningMain m(waiter, dialogs);
  ASSERT_TRUE(m.start());
  // From here the offers are answered here, as the user would.
  m.closer.stop();
  QList<Offer> offers;
  QTimer answerer;
  answerer.setInterval(5);
  QObject::connect(&answerer, &QTimer::timeout, [&] {
    auto* d = qobject_cast<ParamDiffDialog*>(QApplication::activeModalWidget());
    if (!d || d->property("answered").toBool())
      return;
    d->setProperty("answered", true);
    Offer seen{d->windowTitle(),
               Control<QLabel>(d, "LIntro")->text(),
               Control<QTreeWidget>(d, "DiffTable")->headerItem()->text(3),
               {},
               Control<QPushButton>(d, "BGo")->isVisible()};
    for (int i = 0; i < Control<QTreeWidget>(d, "DiffTable")->topLevelItemCount(); ++i)
      seen.rows << Control<QTreeWidget>(d, "DiffTable")->topLevelItem(i)->text(0);
    offers << seen;
    const QString picture = qEnvironmentVariable("VL_KEEP_PARAMS_PICTURE");
    if (offers.size() == 1 && !picture.isEmpty())
      d->grab().save(picture);
    if (!seen.goShown || c.answer == Answer::Cancel) {
      Control<QPushButton>(d, "BCancel")->click();
      return;
    }
    if (c.answer == Answer::UntickFirstRow)
      Control<QTreeWidget>(d, "DiffTable")->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    Control<QPushButton>(d, "BGo")->click();
  });
  answerer.start();
  QString terminal;
  QObject::connect(&m.link, &ComLink::terminalText, [&](const QString& t, TermColour) { terminal += t; });
  dialogs.fileAnswers << hex;
  m.w.Button2Click();
  answerer.stop();

  const std::string said = terminal.toStdString();
  ASSERT_GT(sim.engine().bootloader(SimBoard::FlightController)->blocksWritten(), 0) << said;
  EXPECT_EQ(offers.size(), c.offers) << said;
  EXPECT_EQ(int(backupFiles().size()) - backupsBefore, c.newBackups) << said;

  switch (c.after) {
  case After::Kept:
    EXPECT_TRUE(terminal.contains("The parameter sets are as in their newest backups.")) << said;
    EXPECT_TRUE(dialogs.shown.isEmpty());
    for (int bank = 1; bank <= 5; ++bank)
      EXPECT_EQ(fc.parameterSet(bank), before[bank]) << bank;
    break;
  case After::Reset:
    ASSERT_EQ(offers.size(), int(c.ownBanks.size()));
    for (int i = 0; i < offers.size(); ++i) {
      const int bank = c.ownBanks[size_t(i)];
      EXPECT_EQ(offers[i].title, QString("Restore parameter set %1").arg(bank));
      EXPECT_TRUE(offers[i].newHeading.endsWith(QString("_bank%1.vlp").arg(bank)));
      // Bytes 20 and 21 are what the update changed.
      EXPECT_EQ(offers[i].rows.size(), 2) << offers[i].rows.join(", ").toStdString();
    }
    EXPECT_TRUE(dialogs.shown.isEmpty()) << dialogs.shown.value(0).text.toStdString();
    for (int bank = 1; bank <= 5; ++bank) {
      const bool own = std::count(c.ownBanks.begin(), c.ownBanks.end(), bank) > 0;
      QByteArray expected = before[bank];
      if (own && c.answer == Answer::Cancel) {
        expected[20] = fc.parameterSet(bank)[20]; // as the update left it
        expected[21] = fc.parameterSet(bank)[21];
        EXPECT_NE(fc.parameterSet(bank), before[bank]) << bank;
      }
      if (own && c.answer == Answer::UntickFirstRow) {
        // The unticked row keeps what the update gave it, the other is back.
        EXPECT_NE(fc.parameterSet(bank)[20], before[bank][20]) << bank;
        expected[20] = fc.parameterSet(bank)[20];
      }
      EXPECT_EQ(fc.parameterSet(bank), expected) << bank << said;
    }
    if (c.answer == Answer::Cancel)
      EXPECT_TRUE(
          terminal.contains(QString("Parameter set %1 was left as the update made it.").arg(c.ownBanks[0])))
          << said;
    else
      EXPECT_TRUE(terminal.contains(
          QString("%1 of 5 parameter sets written back from their backups.").arg(c.ownBanks.size())))
          << said;
    break;
  case After::NewRevision:
    // The differences, and nothing to write them with.
    ASSERT_EQ(offers.size(), 1);
    EXPECT_FALSE(offers[0].goShown);
    EXPECT_TRUE(offers[0].intro.startsWith(
        "The new firmware's parameter sets have revision 76, not 75: the backups cannot be written to it, so "
        "nothing was written."))
        << offers[0].intro.toStdString();
    EXPECT_TRUE(offers[0].intro.contains(backups()));
    for (int bank : c.ownBanks)
      EXPECT_NE(fc.parameterSet(bank), before[bank]) << bank;
    EXPECT_TRUE(dialogs.shown.isEmpty());
    break;
  case After::StoreFault:
    // The first write back does not read back as sent: said in a box, with
    // where the backups are; the backup of what the board held was taken.
    ASSERT_EQ(dialogs.shown.size(), 1) << said;
    EXPECT_EQ(dialogs.shown[0].caption, "FEHLER");
    EXPECT_TRUE(dialogs.shown[0].text.startsWith(
        QString("Parameter set %1 read back differs at offsets 30").arg(c.ownBanks[0])))
        << dialogs.shown[0].text.toStdString();
    EXPECT_TRUE(dialogs.shown[0].text.contains(backups()));
    break;
  }
  // The buttons are given back, and the window goes on talking to the board.
  EXPECT_TRUE(m.Button2->isEnabled());
  EXPECT_FALSE(m.w.UpdateRunning());
}

INSTANTIATE_TEST_SUITE_P(
    Offers, KeepParamsWindow,
    ::testing::Values(
        Case{"KeptNothingToOffer", SimOptions::Topology::Full, After::Kept, Answer::Write, {2}, 0, 0},
        Case{"ResetWrittenBackBehindTheNavigationBoard",
             SimOptions::Topology::Full,
             After::Reset,
             Answer::Write,
             {2, 4},
             2,
             2},
        Case{"ResetWrittenBackOnTheFlightControllerAlone",
             SimOptions::Topology::FlightControllerOnly,
             After::Reset,
             Answer::Write,
             {1, 5},
             2,
             2},
        Case{"AnUntickedRowStaysAsTheUpdateMadeIt",
             SimOptions::Topology::Full,
             After::Reset,
             Answer::UntickFirstRow,
             {3},
             1,
             1},
        Case{"CancelWritesNothing", SimOptions::Topology::Full, After::Reset, Answer::Cancel, {2, 4}, 2, 0},
        Case{"NewRevisionShowsTheDiffsAndWritesNothing",
             SimOptions::Topology::Full,
             After::NewRevision,
             Answer::Write,
             {3},
             1,
             0},
        Case{"AWriteBackThatReadsBackWrongIsSaid",
             SimOptions::Topology::Full,
             After::StoreFault,
             Answer::Write,
             {2, 4},
             2,
             1}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Without any backup there is nothing to compare with: the window says so
// and asks the board for no set.
TEST_F(MainWindowTest, AfterTheUpdateWithoutBackupsNoSetIsAskedFor)
{
  QTemporaryDir home;
  SimBoardSet sim;
  ASSERT_TRUE(sim.start()) << sim.errorText().toStdString();
  store("ComPort1_Port", sim.devicePath());
  QSettings().setValue("Backup/Folder", home.filePath("Backups"));
  const QString hex = home.filePath("Pilotra_MEGA644_V2.hex");
  ASSERT_TRUE(WriteHexFile(hex, pattern(3000)));
  RunningMain m(waiter, dialogs);
  ASSERT_TRUE(m.start());
  QByteArray wire;
  QObject::connect(&sim, &SimBoardSet::received, [&](const QByteArray& b) { wire += b; });
  QString terminal;
  QObject::connect(&m.link, &ComLink::terminalText, [&](const QString& t, TermColour) { terminal += t; });
  dialogs.fileAnswers << hex;
  m.w.Button2Click();
  EXPECT_GT(sim.engine().bootloader(SimBoard::FlightController)->blocksWritten(), 0);
  EXPECT_FALSE(wire.contains("#bq")) << wire.toStdString();
  EXPECT_TRUE(terminal.contains("No backups of the parameter sets in " + home.filePath("Backups")))
      << terminal.toStdString();
  EXPECT_TRUE(m.modalsShown.isEmpty() || !m.modalsShown.contains("ParamDiffDialog"));
}

} // namespace
