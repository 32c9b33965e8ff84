// The scope in the debug window: recording from the simulator over a real
#include "common/Files.h"
// pty, the axis and scroll bar, full-chart mode and the CSV files.
#include "app/Program.h"
#include "app/TFMain.h"
#include "common/Controls.h"
#include "common/LinkFixture.h"
#include "debug/DebugControls.h"
#include "debug/ScopePanel.h"
#include "debug/TFDebug.h"
#include "link/ComLink.h"
#include "link/ReceiveDispatcher.h"
#include "sim/SimBoard.h"
#include "sim/SimBoardSet.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Runs the whole program against a simulated board, so a reply passes through the real port before
// it reaches the chart. A second listener on the packet reader keeps the raw payloads, which gives
// the tests something to check the stored samples against that does not come from the chart's own
// code.
struct ScopeOnSim : LinkFixture
{
  std::unique_ptr<SimBoardSet> sim;
  std::unique_ptr<Program> program;
  TFDebug* debug = nullptr;
  ScopePanel* scope = nullptr;
  QList<QByteArray> wireD; // every 'D' payload that reached the program

  void SetUp() override
  {
    LinkFixture::SetUp();
    {
      // Half a second between samples: a test can stop after exactly three.
      QSettings st;
      // Written before Program is constructed below, so the interval is already in the settings
      // when the program starts.
      st.setValue("Debug/REDebugIntervall.Value", 500);
    }
    sim = std::make_unique<SimBoardSet>();
    ASSERT_TRUE(sim->start()) << sim->errorText().toStdString();
    program = std::make_unique<Program>(link, dialogs, CommandLine{});
    debug = &program->FDebug();
    scope = &debug->scope();
    QObject::connect(&link.packetReader(), &TComDataPacket::packetReceived, [this](const QByteArray& packet) {
      // The size check comes first because packet[1] must exist before it is read.
      if (packet.size() > 2 && packet[1] == 'D') {
        uint8_t buf[256] = {};
        const int n = DecodePayload(packet, buf);
        // QByteArray copies the n decoded bytes, which is needed because buf is gone when the
        // handler returns.
        wireD.append(QByteArray(reinterpret_cast<char*>(buf), n));
      }
    });
    ASSERT_TRUE(openPort(sim->devicePath()));
  }
  void TearDown() override
  {
    debug->pollTimer()->stop();
    LinkFixture::TearDown();
  }
};

TEST_F(ScopeOnSim, ThreeRepliesRecordedExportedAndImportedBackExactly)
{
  debug->show();
  // Both conditions are needed before START: the chart has to be ready, and the board has to be
  // answering.
  ASSERT_TRUE(
      waiter.WaitUntil([&] { return debug->monitor().ChartReady() && debug->monitor().LinkUp(); }, 5000));
  EXPECT_EQ(scope->placed().BStart->text(), QString("START"));
  QTest::mouseClick(scope->placed().BStart, Qt::LeftButton);
  EXPECT_EQ(scope->placed().BStart->text(), QString("PAUSE"));
  EXPECT_TRUE(scope->Recording());
  EXPECT_FALSE(Control<QScrollBar>(scope, "ChartScrollBar1")->isEnabled());
  // Polling was already running before START. Dropping the earlier replies makes wireD[j] the
  // reply that became sample j.
  wireD.clear();
  ASSERT_TRUE(waiter.WaitUntil([&] { return scope->Store().Count() >= 3; }, 15000));
  QTest::mouseClick(scope->placed().BStop, Qt::LeftButton);
  ASSERT_EQ(scope->Store().Count(), 3);
  ASSERT_EQ(wireD.size(), 3);
  // SampleIndex is the position of the newest sample here: three samples at positions 2, 3 and 4
  // give 4.
  EXPECT_EQ(scope->SampleIndex(), 4) << "the first sample lies at position 2";
  EXPECT_EQ(scope->placed().BStart->text(), QString("START"));
  EXPECT_TRUE(Control<QScrollBar>(scope, "ChartScrollBar1")->isEnabled());
  // After STOP the bar ends at SampleIndex itself. After PAUSE it ends one position further, as
  // the axis test below shows.
  EXPECT_EQ(Control<QScrollBar>(scope, "ChartScrollBar1")->maximum(), 4);
  EXPECT_EQ(Control<QScrollBar>(scope, "ChartScrollBar1")->value(), 4);

  const QString path = config.filePath("three.csv");
  // Both answers are queued before the click because the click handler runs to its end, dialogs
  // included, before mouseClick returns. Only the message box is logged in dialogs.shown, so one
  // entry is expected although a file name is asked for too.
  dialogs.fileAnswers << path;
  dialogs.answers << MsgResult::No; // all channels
  QTest::mouseClick(scope->placed().BExportCSV, Qt::LeftButton);
  ASSERT_EQ(dialogs.shown.size(), 1);
  EXPECT_EQ(dialogs.shown[0].caption, QString("Export CSV..."));
  EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::Question);
  const QList<QByteArray> lines = readAll(path).split('\n');
  // Splitting at the line feed yields an empty fifth element after the last line end, and leaves
  // the carriage return at the end of each of the other lines.
  ASSERT_EQ(lines.size(), 5) << "a header, three samples, nothing after the last line end";
  EXPECT_TRUE(lines[0].startsWith("\"Index\";\"" + scope->series()[0]->name().toLatin1() + "\";"));
  // The index, the 32 channels and the receive time.
  EXPECT_EQ(lines[0].count(';') + 1, 34);
  EXPECT_TRUE(lines[0].endsWith(";\"Time [ms]\"\r")) << lines[0].toStdString();
  // Starting at -1 lets the first time, 0, pass the strictly rising check in the loop.
  qint64 lastTime = -1;
  for (int j = 0; j < 3; ++j) {
    // The values as the board sent them, low byte first.
    QByteArray want = QByteArray::number(j);
    // The payload has two status bytes, then two bytes per channel, so channel c sits at 2 + 2c
    // and 3 + 2c, and channel 31 ends at byte 65. Going through uint8_t keeps a low byte above 127
    // from being sign-extended over the high byte; the int16_t cast then restores the sign, so FE
    // FF becomes -2.
    const QByteArray& p = wireD[j];
    for (int c = 0; c < 32; ++c)
      want += ";" + QByteArray::number(int16_t(uint8_t(p[2 + 2 * c]) | (uint8_t(p[3 + 2 * c]) << 8)));
    EXPECT_TRUE(lines[1 + j].startsWith(want + ";")) << j;
    // Then the milliseconds since the first sample, half a second apart.
    bool ok = false;
    // Skips the separator after the channel values and chops the carriage return, which toLongLong
    // would otherwise have to deal with.
    const qint64 t = lines[1 + j].mid(want.size() + 1).chopped(1).toLongLong(&ok);
    EXPECT_TRUE(ok) << lines[1 + j].toStdString();
    // Holds in both directions: the first sample has time 0, and no later one may.
    EXPECT_EQ(j == 0, t == 0) << t;
    EXPECT_GT(t, lastTime) << j;
    lastTime = t;
  }

  // Back in: every sample, the first one too.
  const QString exported = readAll(path);
  // Cleared so that the count below covers the import alone.
  dialogs.shown.clear();
  dialogs.fileAnswers << path;
  QTest::mouseClick(scope->placed().BLoadCSV, Qt::LeftButton);
  ASSERT_EQ(dialogs.shown.size(), 1);
  EXPECT_EQ(dialogs.shown[0].caption, QString("Info"));
  EXPECT_EQ(dialogs.shown[0].text, QString("3 records loaded.\n0 values skipped."));
  // Still three and not six: an import replaces the samples in the store, it does not append to
  // them.
  EXPECT_EQ(scope->Store().Count(), 3);
  EXPECT_EQ(scope->SampleIndex(), 4);
  // The titles now come from the file, so they no longer count as the board's.
  EXPECT_FALSE(debug->monitor().LabelsFromDevice());
  const QString again = config.filePath("again.csv");
  dialogs.fileAnswers << again;
  dialogs.answers << MsgResult::No;
  QTest::mouseClick(scope->placed().BExportCSV, Qt::LeftButton);
  EXPECT_EQ(QString(readAll(again)), exported) << "export, import and export again give the same file";

  // START after an import: the board's names come back, the file's samples go.
  QTest::mouseClick(scope->placed().BStart, Qt::LeftButton);
  // START after an import has to undo two things: the titles are asked for from the board again,
  // hence pending, and the store is emptied. SampleIndex falls back to 1, so the next sample would
  // lie at position 2 as in a fresh recording.
  EXPECT_TRUE(debug->monitor().LabelsFromDevice());
  EXPECT_TRUE(debug->monitor().LabelsPending());
  EXPECT_EQ(scope->Store().Count(), 0);
  EXPECT_EQ(scope->SampleIndex(), 1);
  QTest::mouseClick(scope->placed().BStop, Qt::LeftButton);
}

// Through the receive dispatch with the chart ready but no board: 'D'
// packets as the port would hand them over.
struct ScopeDispatch : LinkFixture
{
  std::unique_ptr<Program> program;
  TFDebug* debug = nullptr;
  ScopePanel* scope = nullptr;

  void SetUp() override
  {
    LinkFixture::SetUp();
    program = std::make_unique<Program>(link, dialogs, CommandLine{});
    debug = &program->FDebug();
    debug->show();
    // No board is there to answer, so polling is stopped and the only replies are those a test
    // dispatches itself.
    debug->pollTimer()->stop();
    ASSERT_TRUE(debug->monitor().ChartReady());
    scope = &debug->scope();
  }
  // Feeds in one full reply: two status bytes and 32 channels of two bytes make 66. Only channel 0
  // carries v0, low byte first, so 1000 (0x03E8) is stored as E8 03; the other channels are valid
  // zeros.
  void sample(int16_t v0)
  {
    QByteArray p(66, '\0');
    p[2] = char(v0 & 0xFF);
    p[3] = char((v0 >> 8) & 0xFF);
    const QByteArray frame = Reply('D', 1, p);
    // Dispatch takes the packet without the first and last byte of the frame, so both are cut off
    // here.
    program->dispatcher().Dispatch(frame.mid(1, frame.size() - 2));
  }
};

TEST_F(ScopeDispatch, AxisFollowsTheNewestSampleAndThePausedScrollBarReachesBack)
{
  scope->placed().SEAnzahlPunkte->setValue(200);
  QTest::mouseClick(scope->placed().BStart, Qt::LeftButton);
  EXPECT_EQ(Control<ScopePlot>(scope, "Chart1")->BottomMin(), 1);
  EXPECT_EQ(Control<ScopePlot>(scope, "Chart1")->BottomMax(), 200);
  for (int i = 0; i < 499; ++i) // positions 2..500
    sample(int16_t(i));
  EXPECT_EQ(scope->SampleIndex(), 500);
  // The right edge is SampleIndex - 1 and the left edge lies N = 200 below it: 499 and 299 at
  // index 500, then 500 and 300 at index 501.
  EXPECT_EQ(Control<ScopePlot>(scope, "Chart1")->BottomMin(), 299);
  EXPECT_EQ(Control<ScopePlot>(scope, "Chart1")->BottomMax(), 499);
  sample(1000); // position 501
  EXPECT_EQ(scope->SampleIndex(), 501);
  EXPECT_EQ(Control<ScopePlot>(scope, "Chart1")->BottomMin(), 300);
  EXPECT_EQ(Control<ScopePlot>(scope, "Chart1")->BottomMax(), 500)
      << "the new sample lies just beyond the right edge";
  // Rows in the store count from 0 while recorded positions start at 2, so position 501 is row
  // 499.
  EXPECT_EQ(scope->Store().Value(499, 0), 1000);

  QTest::mouseClick(scope->placed().BStart, Qt::LeftButton); // PAUSE
  EXPECT_EQ(scope->placed().BStart->text(), QString("START"));
  // PAUSE and STOP both bring the START caption back. This flag tells them apart: after PAUSE the
  // next START continues the recording, after STOP it clears it.
  EXPECT_FALSE(scope->ClearOnStart());
  QScrollBar* bar = Control<QScrollBar>(scope, "ChartScrollBar1");
  EXPECT_TRUE(bar->isEnabled());
  EXPECT_EQ(bar->minimum(), 1);
  // While paused the bar reaches one past the newest sample: SampleIndex 501 gives 502.
  EXPECT_EQ(bar->maximum(), 502);
  EXPECT_EQ(bar->value(), 502);
  EXPECT_EQ(bar->pageStep(), 20);
  EXPECT_EQ(bar->singleStep(), 1);
  // The bar's value is the wanted right edge, but the axis never starts below 1. At value 1 it
  // therefore shows 1 to 201, and at 502 the right edge is 502 itself.
  bar->setValue(1);
  EXPECT_EQ(Control<ScopePlot>(scope, "Chart1")->BottomMin(), 1) << "back to the start of the recording";
  EXPECT_EQ(Control<ScopePlot>(scope, "Chart1")->BottomMax(), 201);
  bar->setValue(502);
  EXPECT_EQ(Control<ScopePlot>(scope, "Chart1")->BottomMax(), 502);

  // START from paused goes on at the next position.
  QTest::mouseClick(scope->placed().BStart, Qt::LeftButton);
  sample(7);
  EXPECT_EQ(scope->SampleIndex(), 502);
  EXPECT_EQ(scope->Store().Count(), 501);
  EXPECT_EQ(scope->Store().Value(500, 0), 7);
  QTest::mouseClick(scope->placed().BStop, Qt::LeftButton);
  // The same 502 as while paused, for another reason: one more sample has raised SampleIndex to
  // 502, and after STOP the bar ends exactly there.
  EXPECT_EQ(bar->maximum(), 502);
  EXPECT_TRUE(scope->ClearOnStart());

  // N changed while stopped: the axis keeps its right end.
  scope->placed().SEAnzahlPunkte->setValue(100);
  EXPECT_EQ(Control<ScopePlot>(scope, "Chart1")->BottomMax() -
                Control<ScopePlot>(scope, "Chart1")->BottomMin(),
            100);
  // N is now larger than the recording, which ends at 502. Keeping the right end would push the
  // left edge below 1, so the axis becomes 1 to N with empty room on the right.
  scope->placed().SEAnzahlPunkte->setValue(1000);
  EXPECT_EQ(Control<ScopePlot>(scope, "Chart1")->BottomMin(), 1);
  EXPECT_EQ(Control<ScopePlot>(scope, "Chart1")->BottomMax(), 1000);
}

// The scroll bar over a paused recording is a Tab stop, framed while it has
// the keyboard, and moves with the keys a scroll bar takes.
TEST_F(ScopeDispatch, TheScrollBarIsReachedWithTabAndMovedWithTheKeys)
{
  scope->placed().SEAnzahlPunkte->setValue(200);
  QTest::mouseClick(scope->placed().BStart, Qt::LeftButton);
  // 299 samples fill positions 2 to 300, so the paused bar ends at 301.
  for (int i = 0; i < 299; ++i)
    sample(int16_t(i));
  QTest::mouseClick(scope->placed().BStart, Qt::LeftButton); // PAUSE
  QScrollBar* bar = Control<QScrollBar>(scope, "ChartScrollBar1");
  ASSERT_TRUE(bar->isEnabled());
  ASSERT_EQ(bar->maximum(), 301);
  // A widget only has the keyboard focus in the active window, so hasFocus() below depends on
  // this.
  QApplication::setActiveWindow(debug);
  scope->placed().BStart->setFocus();
  // Each Tab goes to whichever widget has the focus at that moment. The limit of 60 turns a
  // missing Tab stop into a failed assertion instead of an endless loop.
  for (int i = 0; i < 60 && !bar->hasFocus(); ++i)
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_TRUE(bar->hasFocus()) << "Tab never reached the chart's scroll bar";
  auto* ring = bar->findChild<QWidget*>("FocusRing");
  ASSERT_NE(ring, nullptr);
  EXPECT_TRUE(ring->isVisible());
  // Left goes back in time, Right forward, as on a slider.
  QTest::keyClick(bar, Qt::Key_Left);
  EXPECT_EQ(bar->value(), 300);
  EXPECT_LT(Control<ScopePlot>(scope, "Chart1")->BottomMax(), 301) << "the axis went back";
  // Page Down goes back in time by the page step of 20, from 300 to 280, and Page Up goes forward.
  // After one step right to 281, Page Up lands exactly on the maximum, 301.
  QTest::keyClick(bar, Qt::Key_PageDown);
  EXPECT_EQ(bar->value(), 280);
  QTest::keyClick(bar, Qt::Key_Right);
  EXPECT_EQ(bar->value(), 281);
  QTest::keyClick(bar, Qt::Key_PageUp);
  EXPECT_EQ(bar->value(), 301);
  QTest::keyClick(bar, Qt::Key_Home);
  EXPECT_EQ(bar->value(), 1);
  EXPECT_EQ(Control<ScopePlot>(scope, "Chart1")->BottomMin(), 1) << "the start of the recording";
  QTest::keyClick(bar, Qt::Key_End);
  EXPECT_EQ(bar->value(), 301);
  EXPECT_EQ(Control<ScopePlot>(scope, "Chart1")->BottomMax(), 301);
  scope->placed().BStart->setFocus();
  EXPECT_FALSE(ring->isVisible());
}

TEST_F(ScopeDispatch, NothingIsRecordedUnlessStartedAndExportWithoutDataSaysSo)
{
  sample(5);
  EXPECT_EQ(scope->Store().Count(), 0);
  // No file answer is queued. With an empty store the error is the only box logged, without the
  // question about channels.
  QTest::mouseClick(scope->placed().BExportCSV, Qt::LeftButton);
  ASSERT_EQ(dialogs.shown.size(), 1);
  EXPECT_EQ(dialogs.shown[0].caption, QString("FEHLER / ERROR"));
  EXPECT_EQ(dialogs.shown[0].text, QString("Keine Werte zum Exportieren.\n\nNo data."));
  EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::Error);
}

TEST_F(ScopeDispatch, OnlyVisibleChannelsExportedWhenAsked)
{
  QTest::mouseClick(scope->placed().BStart, Qt::LeftButton);
  sample(1);
  sample(2);
  QTest::mouseClick(scope->placed().BStop, Qt::LeftButton);
  const QString path = config.filePath("visible");
  dialogs.fileAnswers << path;
  // Yes limits the export to the visible channels; No, as in the simulator test, writes all 32.
  dialogs.answers << MsgResult::Yes;
  QTest::mouseClick(scope->placed().BExportCSV, Qt::LeftButton);
  // The name was given without an extension, and the export adds .csv itself.
  const QList<QByteArray> lines = readAll(path + ".csv").split('\n');
  ASSERT_GE(lines.size(), 3);
  // The index, 16 channels and the time make 18 columns.
  EXPECT_EQ(lines[0].count(';') + 1, 18) << "the 16 channels visible by default and the receive time";
  EXPECT_EQ(lines[2].left(4), QByteArray("1;2;"));
}

TEST_F(ScopeDispatch, ImportTakesTitlesHidesTheRestAndCountsSkippedValues)
{
  const QString path = config.filePath("two.csv");
  // The x in the second row cannot be read as a number. It counts as one skipped value, yet the
  // row still counts as a record and its other column is kept.
  writeFile(path, "\"Index\";\"Nick\";\"Roll\"\r\n0;1;2\r\n1;x;4\r\n2;5;6\r\n");
  dialogs.fileAnswers << path;
  QTest::mouseClick(scope->placed().BLoadCSV, Qt::LeftButton);
  ASSERT_EQ(dialogs.shown.size(), 1);
  EXPECT_EQ(dialogs.shown[0].caption, QString("Info"));
  EXPECT_EQ(dialogs.shown[0].text, QString("3 records loaded.\n1 values skipped."));
  EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::Information);
  EXPECT_EQ(scope->series()[0]->name(), QString("Nick"));
  EXPECT_EQ(scope->series()[1]->name(), QString("Roll"));
  EXPECT_EQ(DebugControls{debug}.name(1)->text(), QString("Roll"));
  EXPECT_TRUE(scope->series()[0]->isVisible() && scope->series()[0]->inLegend());
  for (int i = 2; i < 32; ++i)
    EXPECT_FALSE(scope->series()[i]->isVisible() || scope->series()[i]->inLegend()) << i;
  EXPECT_EQ(scope->placed().ChartListBox1->item(0)->text(), QString("Nick"));
  EXPECT_EQ(scope->placed().ChartListBox1->item(2)->checkState(), Qt::Unchecked);
  // Imported samples start at position 1, whereas recorded ones start at 2. SampleIndex is the
  // count plus one in both cases, so three samples give 4 here too.
  EXPECT_EQ(scope->Store().FirstX(), 1);
  EXPECT_FALSE(scope->Store().Valid(1, 0));
  EXPECT_EQ(scope->Store().Value(1, 1), 4);
  EXPECT_EQ(scope->SampleIndex(), 4);
  EXPECT_EQ(Control<QScrollBar>(scope, "ChartScrollBar1")->maximum(), 4);
  // An import leaves the view at its beginning, unlike STOP, which leaves the bar at the newest
  // sample.
  EXPECT_EQ(Control<QScrollBar>(scope, "ChartScrollBar1")->value(), 1);
  EXPECT_EQ(Control<ScopePlot>(scope, "Chart1")->BottomMin(), 1);
  EXPECT_EQ(Control<ScopePlot>(scope, "Chart1")->BottomMax(), scope->placed().SEAnzahlPunkte->value());

  // A cancelled dialog changes nothing.
  dialogs.shown.clear();
  // The file answer queued earlier has been used up, so this dialog comes back as cancelled.
  QTest::mouseClick(scope->placed().BLoadCSV, Qt::LeftButton);
  EXPECT_TRUE(dialogs.shown.isEmpty());
  EXPECT_EQ(scope->SampleIndex(), 4);
  EXPECT_EQ(scope->Store().Count(), 3);

  // A file that is only a header, or cannot be read, changes nothing either.
  writeFile(config.filePath("header.csv"), "\"Index\";\"A\"\r\n");
  // The two answers are taken in order, one for each click below.
  dialogs.fileAnswers << config.filePath("header.csv") << config.filePath("missing.csv");
  QTest::mouseClick(scope->placed().BLoadCSV, Qt::LeftButton);
  QTest::mouseClick(scope->placed().BLoadCSV, Qt::LeftButton);
  ASSERT_EQ(dialogs.shown.size(), 2);
  // Even a file without samples gets the Info box, but the samples and titles from two.csv must
  // survive it.
  EXPECT_EQ(dialogs.shown[0].text, QString("0 records loaded.\n0 values skipped."));
  EXPECT_TRUE(dialogs.shown[1].text.contains("missing.csv")) << dialogs.shown[1].text.toStdString();
  EXPECT_EQ(scope->SampleIndex(), 4);
  EXPECT_EQ(scope->series()[0]->name(), QString("Nick"));
}

TEST_F(ScopeDispatch, ALargeImportShowsProgressAndACancelKeepsWhatLoaded)
{
  const QString path = config.filePath("large.csv");
  {
    QByteArray b = "Index;A;B;C\r\n";
    const int lines = 6000000;
    // A row takes at most 16 bytes, seven digits of index and nine more, so 24 per row spares the
    // buffer from growing in the loop. The enclosing block frees it before the import starts.
    b.reserve(lines * 24);
    for (int j = 0; j < lines; ++j) {
      b += QByteArray::number(j);
      b += ";1;-2;3\r\n";
    }
    writeFile(path, b);
  }
  bool sawProgress = false;
  QTimer canceller;
  // The click below does not return until the import ends, so this timer can only fire if the
  // import lets events through while it works. It looks for the dialog among the children of the
  // debug window.
  QObject::connect(&canceller, &QTimer::timeout, [&] {
    for (QProgressDialog* d : debug->findChildren<QProgressDialog*>())
      if (d->isVisible()) {
        sawProgress = true;
        d->cancel();
      }
  });
  canceller.start(20);
  dialogs.fileAnswers << path;
  QTest::mouseClick(scope->placed().BLoadCSV, Qt::LeftButton);
  canceller.stop();
  EXPECT_TRUE(sawProgress);
  ASSERT_EQ(dialogs.shown.size(), 1);
  const qint64 kept = scope->Store().Count();
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, 6000000) << "cancelled before the end";
  // What was loaded before the cancel is treated like a complete import, with SampleIndex at the
  // count plus one and the usual Info text.
  EXPECT_EQ(scope->SampleIndex(), kept + 1);
  EXPECT_EQ(dialogs.shown[0].text, QString("%1 records loaded.\n0 values skipped.").arg(kept));
  // The last row kept still has its third channel, so the cancel did not cut a row in half.
  EXPECT_EQ(scope->Store().Value(kept - 1, 2), 3);
}

TEST_F(ScopeDispatch, DoubleClickHidesTheBottomPanelAndBackBringsItBack)
{
  QWidget* bottom = debug->findChild<QScrollArea*>("BottomScroller");
  ASSERT_NE(bottom, nullptr);
  EXPECT_TRUE(bottom->isVisible());
  QTest::mouseDClick(Control<ScopePlot>(scope, "Chart1"), Qt::LeftButton, {}, QPoint(100, 100));
  EXPECT_FALSE(bottom->isVisible());
  EXPECT_TRUE(Control<QPushButton>(scope, "BFullScreen")->isVisible());
  EXPECT_EQ(Control<QPushButton>(scope, "BFullScreen")->text(), QString("BACK"));
  QTest::mouseDClick(Control<ScopePlot>(scope, "Chart1"), Qt::LeftButton, {}, QPoint(100, 100));
  EXPECT_TRUE(bottom->isVisible());
  EXPECT_FALSE(Control<QPushButton>(scope, "BFullScreen")->isVisible());
  // Hidden once more so that the BACK button is tried as well; it has to end in the same state as
  // the second double click.
  QTest::mouseDClick(Control<ScopePlot>(scope, "Chart1"), Qt::LeftButton, {}, QPoint(100, 100));
  QTest::mouseClick(Control<QPushButton>(scope, "BFullScreen"), Qt::LeftButton);
  EXPECT_TRUE(bottom->isVisible());
  EXPECT_FALSE(Control<QPushButton>(scope, "BFullScreen")->isVisible());
}

TEST_F(ScopeDispatch, TheLegendListsEverySeriesAtTheDefaultSizeInColumnsBesideThePlot)
{
  // The scope's page must be the current one, and the events processed below let the layout
  // settle, before the legend rectangles mean anything.
  Control<QTabWidget>(debug, "PageControl")->setCurrentWidget(scope);
  // By default just 16 channels are shown, so all are put into the legend to test it at its
  // fullest.
  for (ScopeSeries* s : scope->series())
    s->setInLegend(true);
  ScopePlot* plot = Control<ScopePlot>(scope, "Chart1");
  QCoreApplication::processEvents();
  const QList<ScopePlot::LegendEntry> entries = plot->LegendEntries();
  QList<int> listed;
  for (const auto& e : entries) {
    listed << e.series;
    EXPECT_TRUE(plot->rect().contains(e.rect))
        << "series " << e.series << " at " << e.rect.y() << " of " << plot->height();
    EXPECT_FALSE(e.rect.intersects(plot->PlotArea())) << "series " << e.series;
    // Entries of the same series are skipped, so a series listed twice would get past this check.
    // The comparison of the sorted list with 0, 1, 2 and so on catches that, and a missing series
    // too.
    for (const auto& other : entries)
      if (other.series != e.series)
        EXPECT_FALSE(e.rect.intersects(other.rect)) << e.series << " and " << other.series;
  }
  std::sort(listed.begin(), listed.end());
  QList<int> all;
  for (int i = 0; i < scope->series().size(); ++i)
    all << i;
  EXPECT_EQ(listed, all);
}

TEST_F(ScopeDispatch, DraggingZoomsAndDraggingLeftZoomsBackOut)
{
  scope->placed().SEAnzahlPunkte->setValue(200);
  QTest::mouseClick(scope->placed().BStart, Qt::LeftButton);
  for (int i = 0; i < 100; ++i)
    sample(int16_t(i * 10));
  QTest::mouseClick(scope->placed().BStop, Qt::LeftButton);
  ScopePlot* plot = Control<ScopePlot>(scope, "Chart1");
  const QRect area = plot->Mapping().plot;
  // The drag runs from a quarter to half of the plot's width. On an axis from 1 to 200 that is
  // 50.75 to 100.5, and the tolerance of 2 covers rounding to whole pixels.
  const QPoint a(area.left() + area.width() / 4, area.top() + 10);
  const QPoint b(area.left() + area.width() / 2, area.bottom() - 10);
  QTest::mousePress(plot, Qt::LeftButton, {}, a);
  QTest::mouseMove(plot, b);
  QTest::mouseRelease(plot, Qt::LeftButton, {}, b);
  EXPECT_TRUE(plot->Zoomed());
  EXPECT_NEAR(plot->BottomMin(), 1 + 199.0 / 4, 2);
  EXPECT_NEAR(plot->BottomMax(), 1 + 199.0 / 2, 2);
  // The same two points in reverse: a drag to the left selects no range but restores the axis as
  // it was before the zoom.
  QTest::mousePress(plot, Qt::LeftButton, {}, b);
  QTest::mouseMove(plot, a);
  QTest::mouseRelease(plot, Qt::LeftButton, {}, a);
  EXPECT_FALSE(plot->Zoomed());
  EXPECT_EQ(plot->BottomMin(), 1);
  EXPECT_EQ(plot->BottomMax(), 200);
}

// A long recording seen whole: Home shows it from its first sample to its
// last; the wheel zooms around the pointer, and zooming out ends at the
// whole recording, never wider; the arrows pan by a tenth.
TEST_F(ScopeDispatch, HomeAndTheWheelReachTheWholeRecording)
{
  scope->placed().SEAnzahlPunkte->setValue(100);
  QTest::mouseClick(scope->placed().BStart, Qt::LeftButton);
  // 20000 samples against N = 100, so after STOP only a small part of the recording is in view.
  for (int i = 0; i < 20000; ++i) // positions 2..20001
    sample(int16_t(i % 300));
  QTest::mouseClick(scope->placed().BStop, Qt::LeftButton);
  ScopePlot* plot = Control<ScopePlot>(scope, "Chart1");
  ASSERT_LT(plot->BottomMax() - plot->BottomMin(), 200) << "the last N positions first";

  plot->setFocus();
  QTest::keyClick(plot, Qt::Key_Home);
  EXPECT_EQ(plot->BottomMin(), 2);
  EXPECT_EQ(plot->BottomMax(), 20001);

  // Zoom in with the pointer a quarter into the plot: that position stays
  // under it.
  const QRect area = plot->Mapping().plot;
  // The last pixel lies at left + width - 1, so the quarter is taken of width - 1 to match the
  // axis from edge to edge.
  const QPointF at(area.left() + (area.width() - 1) / 4.0, area.center().y());
  const double under = plot->BottomMin() + (plot->BottomMax() - plot->BottomMin()) / 4.0;
  auto wheel = [&](int notches) {
    // Qt reports 120 units of angle for one wheel notch; a positive number of notches zooms in.
    QWheelEvent e(at, plot->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(plot, &e);
  };
  for (int i = 0; i < 10; ++i)
    wheel(1);
  const double span = plot->BottomMax() - plot->BottomMin();
  // Each notch divides the span by 1.25, so ten bring 19999 down to about 2147.
  EXPECT_NEAR(span, 19999 / std::pow(1.25, 10), 2);
  EXPECT_NEAR(plot->BottomMin() + span / 4.0, under, 2);

  const double before = plot->BottomMin();
  QTest::keyClick(plot, Qt::Key_Right);
  EXPECT_NEAR(plot->BottomMin(), before + span / 10, 1e-6);

  for (int i = 0; i < 40; ++i)
    wheel(-1);
  EXPECT_EQ(plot->BottomMin(), 2) << "zoomed out, it stops at the whole recording";
  EXPECT_EQ(plot->BottomMax(), 20001);
}

} // namespace

namespace {

TEST_F(ScopeDispatch, F2RenamesTheSelectedChannelAndTicksHideIt)
{
  // The channel list is itself a page of the tab control, and it has to be in front to take the
  // focus and open an editor.
  Control<QTabWidget>(debug, "PageControl")->setCurrentWidget(scope->placed().ChartListBox1);
  debug->activateWindow();
  QListWidget* list = scope->placed().ChartListBox1;
  list->setFocus();
  list->setCurrentRow(2);
  QTest::keyClick(list, Qt::Key_F2);
  // The editor is looked up only after F2, since the item view creates it as a descendant when
  // editing starts.
  QLineEdit* editor = list->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr) << "F2 starts editing";
  ASSERT_TRUE(editor->isVisible());
  // Selects the old title so that the typed text replaces it instead of being added to it.
  editor->selectAll();
  QTest::keyClicks(editor, "Gas");
  QTest::keyClick(editor, Qt::Key_Return);
  // The list takes the edited text when the editor closes, a moment later.
  waiter.WaitUntil([&] { return scope->series()[2]->name() == "Gas"; }, 2000);
  // The result of the wait is not checked, so a timeout shows up here together with the name the
  // series really has. The new title must reach the series, the monitor and the name field alike.
  EXPECT_EQ(scope->series()[2]->name(), QString("Gas"));
  EXPECT_EQ(debug->monitor().SeriesTitle(2), QString("Gas"));
  EXPECT_EQ(DebugControls{debug}.name(2)->text(), QString("Gas"));

  EXPECT_TRUE(scope->series()[2]->isVisible());
  list->item(2)->setCheckState(Qt::Unchecked);
  EXPECT_FALSE(scope->series()[2]->isVisible());
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
}

TEST_F(ScopeDispatch, AShortReplyLeavesAGapInTheChannelsItDoesNotCarry)
{
  QTest::mouseClick(scope->placed().BStart, Qt::LeftButton);
  sample(5);
  QByteArray shortPayload(6, '\0'); // the status bytes and channels 0 and 1
  // Low byte of channel 0; the high byte stays 0, so the value is 9.
  shortPayload[2] = 9;
  const QByteArray frame = Reply('D', 1, shortPayload);
  program->dispatcher().Dispatch(frame.mid(1, frame.size() - 2));
  QTest::mouseClick(scope->placed().BStop, Qt::LeftButton);
  ASSERT_EQ(scope->Store().Count(), 2);
  EXPECT_EQ(scope->Store().Value(1, 0), 9);
  // Channel 1 was sent as zero, and that is a real value. Channel 2 was not sent at all, so its
  // cell is invalid instead of holding 0.
  EXPECT_TRUE(scope->Store().Valid(1, 1));
  EXPECT_FALSE(scope->Store().Valid(1, 2));
  // The full reply before it keeps all its channels, so the gap belongs to the short sample alone.
  EXPECT_TRUE(scope->Store().Valid(0, 31));
}

} // namespace
