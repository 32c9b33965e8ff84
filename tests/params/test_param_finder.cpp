// Finding a parameter across the pages, and the shown set against the
// defaults: the search itself, then the window against the simulated flight
// controller over a real pty.
#include "app/Program.h"
#include "common/ScriptedDialogs.h"
#include "core/Waiter.h"
#include "link/ComLink.h"
#include "params/ParamSearch.h"
#include "params/ParameterFile.h"
#include "params/TFVL_Config.h"
#include "sim/SimBoardSet.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QStringList namesOf(const QList<ParamSearchEntry>& found)
{
  QStringList out;
  for (const ParamSearchEntry& e : found)
    out << e.name;
  return out;
}

struct SearchCase
{
  const char* text;
  const char* mustFind; // a name among the results ("" : nothing is found)
  const char* mustNotFind;
};

class ParamSearch : public ::testing::TestWithParam<SearchCase>
{
};

TEST_P(ParamSearch, FindsByNameCaptionAndPageCaseAndAccentsAside)
{
  const SearchCase c = GetParam();
  const QStringList found = namesOf(FindParameters(QString::fromUtf8(c.text)));
  if (*c.mustFind)
    EXPECT_TRUE(found.contains(c.mustFind)) << c.text << ": " << found.join(',').toStdString();
  else
    EXPECT_TRUE(found.isEmpty()) << c.text << ": " << found.join(',').toStdString();
  if (*c.mustNotFind)
    EXPECT_FALSE(found.contains(c.mustNotFind)) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParamSearch,
    ::testing::Values(SearchCase{"CBGyro_P", "CBGyro_P", "SE_Nick"},      // the field's name
                      SearchCase{"cbgyro_p", "CBGyro_P", ""},             // any case
                      SearchCase{"gyro p", "CBGyro_P", "SE_Nick"},        // every word, anywhere
                      SearchCase{"Kanal Nick", "SE_Nick", "SE_Roll"},     // a channel by caption
                      SearchCase{"kompass", "CBGlobalConfig.3", "EName"}, // an item of the group
                      SearchCase{"hohenregler", "CBGlobalConfig.0", ""},  // without the umlaut
                      SearchCase{"Name", "EName", ""}, SearchCase{"", "", ""}, SearchCase{"   ", "", ""},
                      SearchCase{"no such parameter", "", ""}));

TEST(ParamSearchEntries, EveryValueFieldChannelAndConfigItemIsThere)
{
  const auto& all = ParamSearchEntries();
  EXPECT_EQ(all.size(), 1 + 8 + 8 + ParameterSet::kValueCount);
  for (int i = 0; i < ParameterSet::kValueCount; ++i)
    EXPECT_TRUE(namesOf(all).contains(QString::fromUtf8(ParamFields()[size_t(i)].name))) << i;
}

SimOptions flightControllerOnly()
{
  SimOptions o;
  o.topology = SimOptions::Topology::FlightControllerOnly;
  return o;
}

struct ParamFinderOnSim : ::testing::Test
{
  QTemporaryDir dir;
  SimBoardSet sim{flightControllerOnly()};
  Waiter waiter;
  ScriptedDialogs dialogs;
  ComLink link{waiter, dialogs};
  std::unique_ptr<Program> program;
  TFVL_Config* w = nullptr;
  QList<TFVL_Config::DiffQuestion> asked;
  QList<bool> answers;

  void SetUp() override
  {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    ASSERT_TRUE(sim.start()) << sim.errorText().toStdString();
    program = std::make_unique<Program>(link, CommandLine{});
    w = &program->FVL_Config();
    w->setPollTimer([](bool) {});
    w->setBackupFolder(dir.filePath("backups"));
    w->setDiffQuestion([this](const TFVL_Config::DiffQuestion& q) {
      asked << q;
      return answers.isEmpty() ? true : answers.takeFirst();
    });
    link.port().setPortName(sim.devicePath());
    ASSERT_TRUE(link.port().open()) << link.port().errorText().toStdString();
    w->show();
    ASSERT_TRUE(waiter.WaitUntil([&] { return !w->PageControl1->isHidden(); }, 3000));
  }
  void TearDown() override
  {
    w->hide();
    link.port().close();
  }
  QString page() const { return w->PageControl1->tabText(w->PageControl1->currentIndex()); }
};

TEST_F(ParamFinderOnSim, TypingAndEnterGoesToTheFieldOnItsPage)
{
  ASSERT_NE(w->EParamFind, nullptr);
  w->PageControl1->setCurrentIndex(0);
  w->EParamFind->setFocus();
  QTest::keyClicks(w->EParamFind, "gyro p");
  w->EParamFind->completer()->popup()->hide(); // the list of matches; Enter takes the first
  QTest::keyClick(w->EParamFind, Qt::Key_Return);
  ASSERT_TRUE(waiter.WaitUntil([&] { return page() == "Gyro"; }, 2000)) << page().toStdString();
  QWidget* gyroP = w->Fields[size_t(ParamFieldIndex("CBGyro_P"))];
  // The window's focus is on it (the window need not be the active one).
  EXPECT_TRUE(waiter.WaitUntil(
      [&] { return w->focusWidget() == gyroP || gyroP->isAncestorOf(w->focusWidget()); }, 2000));

  // Across pages: the compass item is on the first page.
  EXPECT_TRUE(w->FindParameter(QString::fromUtf8("Kompass")));
  EXPECT_EQ(w->PageControl1->currentIndex(), 0);
  EXPECT_EQ(w->focusWidget(), w->GlobalConfigItems[3]);
  EXPECT_FALSE(w->FindParameter("no such parameter"));
  EXPECT_EQ(w->PageControl1->currentIndex(), 0) << "nothing found, nowhere gone";
}

TEST_F(ParamFinderOnSim, DiffersFromDefaultsShowsWhatTheShownSetChangesAndLoadsTheDefaultsOnlyIntoTheWindow)
{
  const ParameterSet shown = w->parameterSet();
  const ParameterSet defaults = AsShown(ParameterDefaults(shown));
  ASSERT_NE(shown, defaults) << "the simulated board's set is not the defaults";
  const QByteArray onBoard = sim.board(SimBoard::FlightController)->parameterSet(1);
  answers = {false};
  w->BDiffDefaults->click();
  ASSERT_EQ(asked.size(), 1);
  EXPECT_EQ(asked[0].oldHeading, "Defaults");
  EXPECT_EQ(asked[0].goText, "Load defaults");
  EXPECT_EQ(asked[0].diff.changes.size(), ParameterDiff::Of(defaults, shown).changes.size());
  EXPECT_FALSE(asked[0].diff.isEmpty());
  EXPECT_EQ(w->parameterSet(), shown) << "cancelled: the window keeps what it shows";

  w->BDiffDefaults->click();
  ASSERT_EQ(asked.size(), 2);
  EXPECT_EQ(w->parameterSet(), defaults);
  w->BDiffDefaults->click();
  ASSERT_EQ(asked.size(), 3);
  EXPECT_TRUE(asked[2].diff.isEmpty()) << "the defaults differ from nothing now";
  EXPECT_EQ(sim.board(SimBoard::FlightController)->parameterSet(1), onBoard)
      << "nothing was written to the board";
}

} // namespace
