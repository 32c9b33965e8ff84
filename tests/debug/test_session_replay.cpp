// A session with the simulator recorded and replayed: the debug window, its
// chart and its CSV export see the same from the replay as from the live
// board, through the real port on a pty and the program's own wiring.
#include "app/Program.h"
#include "app/TFMain.h"
#include "common/LinkFixture.h"
#include "debug/DebugControls.h"
#include "debug/ScopePanel.h"
#include "debug/TFDebug.h"
#include "link/SessionControl.h"
#include "link/SessionFile.h"
#include "link/SessionReplay.h"
#include "sim/SimBoardSet.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

QByteArray readFile(const QString& path)
{
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
  return f.readAll();
}

// What a run left in the debug window.
struct Seen
{
  QList<QList<int>> samples; // each sample's 32 values, -99999 for a gap
  QStringList titles;
  QStringList rows; // the 16 value labels
  QByteArray csv;   // the export of all channels
  QByteArray terminal;
  QString title; // the main window's
};

struct SessionReplayOnSim : LinkFixture
{
  QTemporaryDir dir;
  std::unique_ptr<Program> program;
  QByteArray terminal;
  QMetaObject::Connection terminalTap;

  void SetUp() override
  {
    LinkFixture::SetUp();
    terminalTap =
        QObject::connect(&link, &ComLink::terminalBytes, [this](const QByteArray& b) { terminal += b; });
  }
  void TearDown() override
  {
    if (program)
      program->FDebug().pollTimer()->stop();
    program.reset();
    LinkFixture::TearDown();
  }

  TFDebug& debug() { return program->FDebug(); }
  ScopePanel& scope() { return debug().scope(); }

  // Shows the debug window and starts the chart before the first sample:
  // the board sends values only once the window has subscribed to them.
  void showAndStartChart()
  {
    debug().show();
    ASSERT_TRUE(debug().monitor().ChartReady());
    ASSERT_EQ(scope().Store().Count(), 0);
    QTest::mouseClick(scope().placed().BStart, Qt::LeftButton);
    ASSERT_TRUE(scope().Recording());
  }

  Seen collect(const QString& csvName)
  {
    Seen s;
    const SampleStore& st = scope().Store();
    for (qint64 j = 0; j < st.Count(); ++j) {
      QList<int> row;
      for (int c = 0; c < 32; ++c)
        row << (st.Valid(j, c) ? st.Value(j, c) : -99999);
      s.samples << row;
    }
    DebugControls c{&debug()};
    for (int i = 0; i < 32; ++i)
      s.titles << debug().monitor().SeriesTitle(i);
    for (int r = 0; r < 16; ++r)
      s.rows << c.value(r)->text();
    const QString path = dir.filePath(csvName);
    dialogs.fileAnswers << path;
    dialogs.answers << MsgResult::No; // all channels
    QTest::mouseClick(scope().placed().BExportCSV, Qt::LeftButton);
    s.csv = readFile(path);
    s.terminal = terminal;
    s.title = program->FMain().windowTitle();
    return s;
  }

  // A replay of path on a fresh program on the same link, to its end.
  Seen replay(const QString& path, double speed, const QString& csvName)
  {
    if (program)
      program->FDebug().pollTimer()->stop();
    program.reset();
    link.port().close();
    terminal.clear();
    CommandLine cl;
    cl.replayFile = path;
    cl.replaySpeed = speed;
    program = std::make_unique<Program>(link, dialogs, cl);
    QString why;
    EXPECT_TRUE(program->startSession(cl, &why)) << why.toStdString();
    bool finished = false;
    QObject::connect(&program->session(), &SessionControl::replayFinished, [&] { finished = true; });
    // The replay starts with the port, and showing the window takes its
    // time (much of it under a sanitizer): the port is opened here and the
    // replay held until the chart records, then played from its first record.
    EXPECT_TRUE(link.port().open()) << link.port().errorText().toStdString();
    program->session().replay()->stop();
    showAndStartChart();
    EXPECT_TRUE(link.port().isOpen());
    EXPECT_TRUE(program->session().replay()->start())
        << program->session().replay()->errorText().toStdString();
    EXPECT_TRUE(waitFor([&] { return finished; }, 30000));
    QTest::mouseClick(scope().placed().BStop, Qt::LeftButton);
    return collect(csvName);
  }
};

TEST_F(SessionReplayOnSim, AReplayShowsWhatTheLiveRunShowed)
{
  SimBoardSet sim;
  ASSERT_TRUE(sim.start()) << sim.errorText().toStdString();
  const QString recording = dir.filePath("flight.vlsession");
  program = std::make_unique<Program>(link, dialogs, CommandLine{});
  ASSERT_TRUE(program->session().startRecording(recording)) << program->session().error().toStdString();
  ASSERT_TRUE(openPort(sim.devicePath()));
  showAndStartChart();
  ASSERT_TRUE(waitFor(
      [&] {
        return debug().monitor().VersionKnown() && !debug().monitor().LabelsPending() &&
               scope().Store().Count() >= 12;
      },
      20000));
  // Whatever the recording holds has reached the window, nothing more.
  program->session().stopRecording();
  const QByteArray liveTerminal = terminal;
  QTest::mouseClick(scope().placed().BStop, Qt::LeftButton);
  const Seen live = collect("live.csv");
  ASSERT_GE(live.samples.size(), 12);
  ASSERT_NE(live.titles[0], QString("Analog0")) << "the board's names arrived";

  const Seen again = replay(recording, 8.0, "replay.csv");
  EXPECT_EQ(again.samples.size(), live.samples.size());
  EXPECT_EQ(again.samples, live.samples);
  EXPECT_EQ(again.titles, live.titles);
  EXPECT_EQ(again.rows, live.rows);
  EXPECT_EQ(again.csv, live.csv) << "the exported files are the same, byte for byte";
  EXPECT_EQ(again.terminal, liveTerminal);
  EXPECT_TRUE(again.title.contains("Replay finished: flight.vlsession")) << again.title.toStdString();
  EXPECT_TRUE(debug().windowTitle().contains("Replay")) << debug().windowTitle().toStdString();
  EXPECT_TRUE(dialogs.shown.size() == 2) << "only the two export questions";

  // Cut in the middle of a received record late in the file: the replay
  // is the replay of the file up to that record's start.
  const QByteArray whole = readFile(recording);
  // Where each received record that carries a 'D' frame begins. The cut
  // goes half-way through those: how long the names took before the values
  // came depends on how fast the machine is.
  const auto carriesValues = [](const QByteArray& b) {
    for (qsizetype i = 0; i + 2 < b.size(); ++i)
      if (b[i] == '#' && b[i + 2] == 'D')
        return true;
    return false;
  };
  QList<qint64> starts;
  for (qint64 at = session::kHeaderSize; at + session::kRecordHead <= whole.size();) {
    const quint32 n = qFromLittleEndian<quint32>(whole.constData() + at + 9);
    if (whole[at] == char(session::Kind::Received) && n > 20 &&
        carriesValues(whole.mid(at + session::kRecordHead, n)))
      starts << at;
    at += session::kRecordHead + n;
  }
  ASSERT_GE(starts.size(), 4);
  const qint64 cutAt = starts[starts.size() / 2];
  const QString cut = dir.filePath("cut.vlsession");
  const QString clean = dir.filePath("clean.vlsession");
  {
    QFile f(cut);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(whole.left(cutAt + session::kRecordHead + 7));
    QFile g(clean);
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    g.write(whole.left(cutAt));
  }
  const Seen shortened = replay(cut, 8.0, "cut.csv");
  EXPECT_TRUE(program->session().replay()->truncated());
  EXPECT_TRUE(shortened.terminal.size() > 0);
  const Seen upToThere = replay(clean, 8.0, "clean.csv");
  EXPECT_FALSE(program->session().replay()->truncated());
  EXPECT_EQ(shortened.samples, upToThere.samples);
  EXPECT_EQ(shortened.csv, upToThere.csv);
  EXPECT_GT(shortened.samples.size(), 0);
  EXPECT_LT(shortened.samples.size(), live.samples.size());
}

TEST_F(SessionReplayOnSim, TheTerminalMenuRecordsAndReplays)
{
  SimBoardSet sim;
  ASSERT_TRUE(sim.start()) << sim.errorText().toStdString();
  program = std::make_unique<Program>(link, dialogs, CommandLine{});
  TFMain& main = program->FMain();
  ASSERT_TRUE(openPort(sim.devicePath()));
  auto* record = main.findChild<QAction*>("RecordSession1");
  auto* replayItem = main.findChild<QAction*>("ReplaySession1");
  ASSERT_TRUE(record && replayItem);
  EXPECT_EQ(record->text(), QString("Record session…"));
  EXPECT_EQ(replayItem->text(), QString("Replay…"));

  // Cancelled: nothing happens.
  record->trigger();
  EXPECT_FALSE(program->session().recording());

  const QString path = dir.filePath("menu"); // the ending is added
  dialogs.fileAnswers << path;
  record->trigger();
  ASSERT_TRUE(program->session().recording());
  EXPECT_EQ(program->session().recordingPath(), path + ".vlsession");
  EXPECT_EQ(record->text(), QString("Stop recording"));
  EXPECT_FALSE(replayItem->isEnabled());
  link.SendFrame('v', BoardAddr(0)); // the board answers with its version
  ASSERT_TRUE(waitFor([&] { return terminal.contains('V'); }));
  record->trigger();
  EXPECT_FALSE(program->session().recording());
  EXPECT_EQ(record->text(), QString("Record session…"));

  // The speed from the menu, then the replay in place of the simulator.
  for (QAction* a : main.findChild<QMenu*>("ReplaySpeed1")->actions())
    if (a->text() == "5x")
      a->trigger();
  EXPECT_EQ(main.ReplaySpeed(), 5.0);
  const QString before = main.windowTitle();
  bool finished = false;
  QObject::connect(&program->session(), &SessionControl::replayFinished, [&] { finished = true; });
  terminal.clear();
  QString texts; // the program's own lines in the terminal
  QObject::connect(&link, &ComLink::terminalText, [&](const QString& t, TermColour) { texts += t; });
  dialogs.fileAnswers << path + ".vlsession";
  replayItem->trigger();
  ASSERT_TRUE(program->session().replaying()) << program->session().error().toStdString();
  EXPECT_EQ(replayItem->text(), QString("Stop replay"));
  EXPECT_FALSE(record->isEnabled());
  EXPECT_EQ(main.windowTitle(), before + " - Replay: menu.vlsession (5x)");
  ASSERT_TRUE(waitFor([&] { return finished; }, 10000));
  EXPECT_TRUE(terminal.contains('V')) << "the version reply, from the file";
  EXPECT_TRUE(texts.contains(
      QRegularExpression("\n\rReplay finished: \\d+ records, \\d+ bytes, [0-9.]+ s as recorded\\.")))
      << texts.toStdString();
  EXPECT_EQ(main.windowTitle(), before + " - Replay finished: menu.vlsession")
      << "the end is said where it is seen";

  replayItem->trigger();
  EXPECT_FALSE(program->session().replaying());
  EXPECT_EQ(main.windowTitle(), before);
  EXPECT_TRUE(link.port().isOpen());
  EXPECT_EQ(link.port().portName(), sim.devicePath()) << "back on the board";

  // A file that is no recording: a box that says so, and the board stays.
  const QString notOne = dir.filePath("x.csv");
  {
    QFile f(notOne);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\"Index\"\r\n");
  }
  dialogs.shown.clear();
  dialogs.fileAnswers << notOne;
  replayItem->trigger();
  ASSERT_EQ(dialogs.shown.size(), 1);
  EXPECT_EQ(dialogs.shown[0].caption, QString("Replay"));
  EXPECT_TRUE(dialogs.shown[0].text.contains("is not a VL-Tool session recording"));
  EXPECT_FALSE(program->session().replaying());
  EXPECT_TRUE(link.port().isOpen());
}

} // namespace
