// Finding a parameter across the pages, and the shown set against the
// defaults: the search itself, then the window against the simulated flight
// controller over a real pty.
#include "app/Program.h"
#include "common/Controls.h"
#include "common/ScriptedDialogs.h"
#include "core/Waiter.h"
#include "link/ComLink.h"
#include "params/ParamDiffDialog.h"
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
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

// Reduces the results to their names, so that the tests can look one up and print the whole list
// when they fail.
QStringList namesOf(const QList<ParamSearchEntry>& found)
{
  QStringList out;
  for (const ParamSearchEntry& e : found)
    out << e.name;
  return out;
}

// One search and what it must and must not bring up. An empty mustFind is a demand of its own: the
// result has to be empty. An empty mustNotFind checks nothing.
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
  // Looks at the first character only, which is the closing zero when the string is empty.
  if (*c.mustFind) {
    EXPECT_TRUE(found.contains(c.mustFind)) << c.text << ": " << found.join(',').toStdString();
  } else {
    EXPECT_TRUE(found.isEmpty()) << c.text << ": " << found.join(',').toStdString();
  }
  if (*c.mustNotFind)
    EXPECT_FALSE(found.contains(c.mustNotFind)) << c.text;
}

// Three texts must find nothing: the empty one, the one of spaces only and the unknown one. An
// empty search therefore does not list all parameters.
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
  // One set name, eight channels, eight config items and the value fields. The count catches an
  // entry too many or listed twice, which the loop over the names below would let pass.
  EXPECT_EQ(all.size(), 1 + 8 + 8 + ParameterSet::kValueCount);
  for (int i = 0; i < ParameterSet::kValueCount; ++i)
    EXPECT_TRUE(namesOf(all).contains(QString::fromUtf8(ParamFields()[size_t(i)].name))) << i;
}

// A function, because the fixture needs the options ready when its sim member is initialised.
SimOptions flightControllerOnly()
{
  SimOptions o;
  o.topology = SimOptions::Topology::FlightControllerOnly;
  return o;
}

// The real window talks to a simulated flight controller over a pty, while questions about
// differences are answered by the test: asked collects them, answers holds the replies in order.
// The order of the members matters: program is declared after link and dialogs, which it uses, and
// so is destroyed before them. w points into program and is not owned here.
struct ParamFinderOnSim : ::testing::Test
{
  QTemporaryDir dir;
  SimBoardSet sim{flightControllerOnly()};
  Waiter waiter;
  ScriptedDialogs dialogs;
  ComLink link{waiter};
  std::unique_ptr<Program> program;
  TFVL_Config* w = nullptr;
  QList<TFVL_Config::DiffQuestion> asked;
  QList<bool> answers;

  void SetUp() override
  {
    // Has to come before Program is made, so that settings are read from and written to the
    // temporary folder and not the user's own.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    ASSERT_TRUE(sim.start()) << sim.errorText().toStdString();
    program = std::make_unique<Program>(link, dialogs, CommandLine{});
    w = &program->FVL_Config();
    w->setPollTimer([](bool) {});
    w->setBackupFolder(dir.filePath("backups"));
    // Stands in for the modal dialog, which would block the test. Without a queued answer the
    // reply is yes, so a test only has to queue its refusals.
    w->setDiffQuestion([this](const TFVL_Config::DiffQuestion& q) {
      asked << q;
      return answers.isEmpty() ? true : answers.takeFirst();
    });
    link.port().setPortName(sim.devicePath());
    ASSERT_TRUE(link.port().open()) << link.port().errorText().toStdString();
    w->show();
    // The tests use the pages and the shown set straight away, so setup is finished only when the
    // pages have become visible, within 3 seconds at most.
    ASSERT_TRUE(waiter.WaitUntil([&] { return !Control<QTabWidget>(w, "PageControl1")->isHidden(); }, 3000));
  }
  void TearDown() override
  {
    // The window is hidden while the port is still open, so it is no longer showing when its link
    // goes away.
    w->hide();
    link.port().close();
  }
  QString page() const
  {
    return Control<QTabWidget>(w, "PageControl1")
        ->tabText(Control<QTabWidget>(w, "PageControl1")->currentIndex());
  }
};

TEST_F(ParamFinderOnSim, TypingAndEnterGoesToTheFieldOnItsPage)
{
  ASSERT_NE(Control<QLineEdit>(w, "EParamFind"), nullptr);
  // Starts from the first page, so that arriving on "Gyro" can only come from the search.
  Control<QTabWidget>(w, "PageControl1")->setCurrentIndex(0);
  Control<QLineEdit>(w, "EParamFind")->setFocus();
  QTest::keyClicks(Control<QLineEdit>(w, "EParamFind"), "gyro p");
  Control<QLineEdit>(w, "EParamFind")
      ->completer()
      ->popup()
      ->hide(); // the list of matches; Enter takes the first
  QTest::keyClick(Control<QLineEdit>(w, "EParamFind"), Qt::Key_Return);
  ASSERT_TRUE(waiter.WaitUntil([&] { return page() == "Gyro"; }, 2000)) << page().toStdString();
  // The focus may end up on a widget inside the field, so a descendant of it counts as well.
  QWidget* gyroP = Control<QWidget>(w, "CBGyro_P");
  // The window's focus is on it (the window need not be the active one).
  EXPECT_TRUE(waiter.WaitUntil(
      [&] { return w->focusWidget() == gyroP || gyroP->isAncestorOf(w->focusWidget()); }, 2000));

  // Across pages: the compass item is on the first page.
  EXPECT_TRUE(w->FindParameter(QString::fromUtf8("Kompass")));
  // The step before left the window on "Gyro", so index 0 shows that the search changed the page
  // back.
  EXPECT_EQ(Control<QTabWidget>(w, "PageControl1")->currentIndex(), 0);
  EXPECT_EQ(w->focusWidget(), Control<QCheckBox>(w, "GlobalConfig_3"));
  EXPECT_FALSE(w->FindParameter("no such parameter"));
  EXPECT_EQ(Control<QTabWidget>(w, "PageControl1")->currentIndex(), 0) << "nothing found, nowhere gone";
}

TEST_F(ParamFinderOnSim, DiffersFromDefaultsShowsWhatTheShownSetChangesAndLoadsTheDefaultsOnlyIntoTheWindow)
{
  const ParameterSet shown = w->parameterSet();
  // AsShown brings the defaults into the form the window gives back; they are compared with
  // parameterSet() further down, after loading.
  const ParameterSet defaults = AsShown(ParameterDefaults(shown));
  ASSERT_NE(shown, defaults) << "the simulated board's set is not the defaults";
  const QByteArray onBoard = sim.board(SimBoard::FlightController)->parameterSet(1);
  // One refusal for the first click. The list is empty after that, so the second click gets the
  // default yes and loads the defaults, and the third asks again with nothing left to differ.
  answers = {false};
  Control<QPushButton>(w, "BDiffDefaults")->click();
  ASSERT_EQ(asked.size(), 1);
  EXPECT_EQ(asked[0].oldHeading, "Defaults");
  EXPECT_EQ(asked[0].goText, "Load defaults");
  // The defaults are the old side and the shown set the new one, in line with the heading
  // "Defaults" for the old values.
  EXPECT_EQ(asked[0].diff.changes.size(), ParameterDiff::Of(defaults, shown).changes.size());
  EXPECT_FALSE(asked[0].diff.isEmpty());
  EXPECT_EQ(w->parameterSet(), shown) << "cancelled: the window keeps what it shows";

  Control<QPushButton>(w, "BDiffDefaults")->click();
  ASSERT_EQ(asked.size(), 2);
  EXPECT_EQ(w->parameterSet(), defaults);
  Control<QPushButton>(w, "BDiffDefaults")->click();
  ASSERT_EQ(asked.size(), 3);
  EXPECT_TRUE(asked[2].diff.isEmpty()) << "the defaults differ from nothing now";
  EXPECT_EQ(sim.board(SimBoard::FlightController)->parameterSet(1), onBoard)
      << "nothing was written to the board";
}

// Only the ticked rows: a write or a load takes these and leaves the rest.
TEST(ParameterDiffApplied, TakesTheChosenBytesBitsAndNameOnly)
{
  ParameterSet a, b;
  a.setName("Alt");
  b.setName("Neu");
  const int gyroP = ParameterSet::kValues + ParamFieldIndex("CBGyro_P");
  const int gyroI = ParameterSet::kValues + ParamFieldIndex("CBGyro_I");
  b[gyroP] = 99;
  b[gyroI] = 77;
  // Two items in one byte, so the picks below can show that bits are taken one by one: item 3
  // alone must give 0x08 and item 0 alone 0x01, not 0x09.
  b[ParameterSet::kGlobalConfig] = 0x09; // items 0 and 3
  b[ParameterSet::kLoopConfig] = 0x02;   // down
  const ParameterDiff all = ParameterDiff::Of(a, b);
  EXPECT_EQ(all.applied(a, b), b);
  // No rows chosen means nothing taken: the result is a, although b differs from it.
  EXPECT_EQ(ParameterDiff{}.applied(a, b), a);

  struct Pick
  {
    QStringList fields;
    std::function<void(ParameterSet&)> expect; // applied to a copy of a
  };
  const QList<Pick> picks{
      {{"CBGyro_P"}, [&](ParameterSet& s) { s[gyroP] = 99; }},
      {{"CBGlobalConfig 3"}, [](ParameterSet& s) { s[ParameterSet::kGlobalConfig] = 0x08; }},
      {{"CBGlobalConfig 0", "LoopDown"},
       [](ParameterSet& s) {
         s[ParameterSet::kGlobalConfig] = 0x01;
         s[ParameterSet::kLoopConfig] = 0x02;
       }},
      {{"EName"}, [](ParameterSet& s) { s.setName("Neu"); }},
  };
  for (const Pick& p : picks) {
    ParameterDiff chosen;
    for (const auto& c : all.changes)
      if (p.fields.contains(c.field))
        chosen.changes.append(c);
    // Every field named in the pick must have found its row; a misspelt name fails here and not as
    // a puzzling difference between the sets.
    ASSERT_EQ(chosen.size(), p.fields.size()) << p.fields.join(',').toStdString();
    ParameterSet expected = a;
    p.expect(expected);
    EXPECT_EQ(chosen.applied(a, b), expected) << p.fields.join(',').toStdString();
  }
  // Rows of the mixer have no place in a set.
  ParameterDiff mixer;
  // The -1 stands where other rows have their place in the set. Such a row must be passed over and
  // not used as an index.
  mixer.changes.append({-1, "Motor 1 Nick", "", "64", "-64"});
  EXPECT_EQ(mixer.applied(a, b), a);
}

// The program's own diff dialog, ticked by hand.
struct ParamDiffTicks : ParamFinderOnSim
{
  void SetUp() override
  {
    // The base setup installs the question that answers by itself, so it has to run first;
    // clearing that question afterwards brings back the program's own dialog.
    ParamFinderOnSim::SetUp();
    w->setDiffQuestion({}); // the real dialog
  }
  // Unticks the rows of these fields in the next diff dialog, notes what it
  // showed, and presses its go button.
  void untickWhenOpen(const QStringList& fields, QStringList* rows, bool* goWasOn)
  {
    // Must be called before the click that opens the dialog, because that click returns only when
    // the dialog is closed. The timer goes on firing in the dialog's own event loop and looks
    // every 20 ms until the dialog is up. rows and goWasOn are written at that time, so they must
    // still exist then.
    auto* t = new QTimer(w);
    t->setInterval(20);
    QObject::connect(t, &QTimer::timeout, [t, fields, rows, goWasOn] {
      auto* d = qobject_cast<ParamDiffDialog*>(QApplication::activeModalWidget());
      if (!d)
        return;
      // Stopped before anything is pressed, so the dialog is handled once. The timer is deleted
      // later because its own signal is still being delivered here.
      t->stop();
      t->deleteLater();
      QTreeWidget* table = Control<QTreeWidget>(d, "DiffTable");
      for (int i = 0; i < table->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = table->topLevelItem(i);
        rows->append(item->text(0));
        if (fields.contains(item->text(0)))
          item->setCheckState(0, Qt::Unchecked);
      }
      *goWasOn = Control<QPushButton>(d, "BGo")->isEnabled();
      // Clicking a disabled button does nothing in Qt, so at least one row must stay ticked or the
      // dialog would remain open.
      Control<QPushButton>(d, "BGo")->click();
    });
    t->start();
  }
};

TEST_F(ParamDiffTicks, ALoadTakesOnlyTheTickedRows)
{
  const ParameterSet before = w->parameterSet();
  const int gyroP = ParameterSet::kValues + ParamFieldIndex("CBGyro_P");
  const int gyroI = ParameterSet::kValues + ParamFieldIndex("CBGyro_I");
  ParameterSet file = before;
  // Adding 1 makes the value differ whatever it was: in a byte 255 wraps to 0.
  file[gyroP] = uint8_t(before[gyroP] + 1);
  file[gyroI] = uint8_t(before[gyroI] + 1);
  file.setName("Ticked");
  const QString path = dir.filePath("ticked.vlp");
  ASSERT_TRUE(SaveParameterFile(path, file).ok());
  // The answer to the file dialog that the load opens; it has to be queued before BParamLoadClick.
  dialogs.fileAnswers = {path};
  QStringList rows;
  bool goOn = false;
  untickWhenOpen({"CBGyro_I"}, &rows, &goOn);
  w->BParamLoadClick();
  EXPECT_TRUE(rows.contains("CBGyro_P") && rows.contains("CBGyro_I") && rows.contains("EName"))
      << rows.join(',').toStdString();
  EXPECT_TRUE(goOn);
  EXPECT_EQ(w->parameterSet()[gyroP], file[gyroP]);
  EXPECT_EQ(w->parameterSet()[gyroI], before[gyroI]) << "unticked: kept";
  EXPECT_EQ(w->parameterSet().name(), "Ticked");
  // The page must agree with the set: the field also still shows the old value.
  EXPECT_EQ(w->FieldEdit(ParamFieldIndex("CBGyro_I"))->text(), QString::number(before[gyroI]));
}

TEST_F(ParamDiffTicks, AWriteSendsTheUntickedRowsAsTheBoardHasThem)
{
  SimBoard& fc = *sim.board(SimBoard::FlightController);
  const QByteArray onBoard = fc.parameterSet(1);
  const int gyroP = ParameterSet::kValues + ParamFieldIndex("CBGyro_P");
  const int gyroI = ParameterSet::kValues + ParamFieldIndex("CBGyro_I");
  // The write goes to the set chosen here, the same one that onBoard was taken from.
  Control<QSpinBox>(w, "SE_ParamSet")->setValue(1);
  // QByteArray holds plain char, which may be signed, so a value above 127 has to go through
  // uint8_t before 1 is added.
  w->FieldEdit(ParamFieldIndex("CBGyro_P"))->setText(QString::number(uint8_t(onBoard[gyroP]) + 1));
  w->FieldEdit(ParamFieldIndex("CBGyro_I"))->setText(QString::number(uint8_t(onBoard[gyroI]) + 1));
  QStringList rows;
  bool goOn = false;
  untickWhenOpen({"CBGyro_I"}, &rows, &goOn);
  w->VL_WriteParamClick();
  ASSERT_TRUE(rows.contains("CBGyro_I")) << rows.join(',').toStdString();
  // The write travels over the pty and arrives some time after the click, so the test waits for
  // the board's copy to change. CBGyro_P stays ticked, which makes sure that it does.
  ASSERT_TRUE(waiter.WaitUntil([&] { return fc.parameterSet(1) != onBoard; }, 5000));
  EXPECT_EQ(uint8_t(fc.parameterSet(1)[gyroP]), uint8_t(onBoard[gyroP]) + 1);
  EXPECT_EQ(fc.parameterSet(1)[gyroI], onBoard[gyroI]) << "unticked: the board's value went out";
  EXPECT_EQ(w->FieldEdit(ParamFieldIndex("CBGyro_I"))->text(), QString::number(uint8_t(onBoard[gyroI]) + 1))
      << "the page keeps the edit for a later write";
}

TEST_F(ParamDiffTicks, NothingTickedNothingToGoAhead)
{
  // The dialog is never run here, only built and asked. An empty set against the shown one gives
  // several rows, so one can be ticked again after all were unticked.
  ParamDiffDialog d("t", "intro", ParameterDiff::Of(ParameterSet{}, w->parameterSet()), "a", "b", "Load");
  d.setChoosable(true);
  ASSERT_GT(Control<QTreeWidget>(&d, "DiffTable")->topLevelItemCount(), 1);
  EXPECT_TRUE(Control<QPushButton>(&d, "BGo")->isEnabled());
  for (int i = 0; i < Control<QTreeWidget>(&d, "DiffTable")->topLevelItemCount(); ++i)
    Control<QTreeWidget>(&d, "DiffTable")->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
  EXPECT_FALSE(Control<QPushButton>(&d, "BGo")->isEnabled());
  EXPECT_TRUE(d.chosen().isEmpty());
  // The button follows the ticks as they change: a single row ticked again is enough to enable it,
  // and chosen() then returns just that row.
  Control<QTreeWidget>(&d, "DiffTable")->topLevelItem(0)->setCheckState(0, Qt::Checked);
  EXPECT_TRUE(Control<QPushButton>(&d, "BGo")->isEnabled());
  EXPECT_EQ(d.chosen().size(), 1);
}

} // namespace
