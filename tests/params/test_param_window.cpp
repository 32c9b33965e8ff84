// The parameter window against the simulated flight controller over a real
// pty, with the main window's receive dispatch in between.
#include "app/Program.h"
#include "app/TFMain.h"
#include "common/Controls.h"
#include "common/LinkFixture.h"
#include "common/ScriptedDialogs.h"
#include "core/Waiter.h"
#include "link/ComLink.h"
#include "link/FrameCodec.h"
#include "link/ReceiveDispatcher.h"
#include "params/ParamDiffDialog.h"
#include "params/ParameterFile.h"
#include "params/RxChannelBars.h"
#include "params/TFVL_Config.h"
#include "sim/SimBoardSet.h"
#include "widgets/ComLed.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace {

// The window's controls the tests use most, found by their names.
QTabWidget* Pages(const TFVL_Config* w)
{
  return Control<QTabWidget>(w, "PageControl1");
}
QSpinBox* Bank(const TFVL_Config* w)
{
  return Control<QSpinBox>(w, "SE_ParamSet");
}
QLineEdit* SetName(const TFVL_Config* w)
{
  return Control<QLineEdit>(w, "EName");
}
QLineEdit* MixerName(const TFVL_Config* w)
{
  return Control<QLineEdit>(w, "EMixerName");
}

// The index also gives the field's place in the record: the tests find its byte at 11 + index.
// CBSchubMax has index 10 and so lies at byte 21, CB_GPS_P has index 51 and lies at byte 62.
int field(const char* name)
{
  return ParamFieldIndex(name);
}

// Acts on the next modal dialog of type D once it is open (the window's own
// exec() runs meanwhile); gives up after ten seconds.
template <class D> void whenOpen(std::function<void(D*)> act)
{
  // The timer has no parent and outlives this call, so the callback below has to delete both it
  // and the counter, on success as well as on giving up.
  auto* t = new QTimer;
  // 500 ticks of 20 ms make the ten seconds. The counter is on the heap because the callback still
  // needs it after this function has returned.
  auto* left = new int(500);
  t->setInterval(20);
  QObject::connect(t, &QTimer::timeout, [t, left, act] {
    auto* d = qobject_cast<D*>(QApplication::activeModalWidget());
    // The timer is stopped and the counter freed before act runs. If act spins an event loop of
    // its own, no further tick can come in and touch the freed counter.
    if (d || --*left <= 0) {
      t->stop();
      t->deleteLater();
      delete left;
    }
    // On giving up, d is null and act is not called, so a dialog that fails to open shows up in
    // the test as results that were not filled in.
    if (d)
      act(d);
  });
  // Start this before the click that opens the dialog: the click does not return until the dialog
  // is closed, so nothing placed after it could press a button in it.
  t->start();
}

// The names keep the order of the diff, and the tests compare whole lists, so a changed order
// fails them just as a missing field does.
QStringList fieldsOf(const ParameterDiff& d)
{
  QStringList out;
  for (const auto& c : d.changes)
    out << c.field;
  return out;
}

// The program's wait service, telling the test each wait it is asked for.
struct RecordingWaiter : Waiter
{
  // May be empty, which Delay checks, as calling an empty std::function throws. A hook that
  // captures a test's locals must be taken out before the test body ends, because the waiter
  // belongs to the fixture and lives longer.
  std::function<void(int ms)> onDelay;
  void Delay(int ms) override
  {
    // The hook runs before the wait itself, so a wait is noted ahead of whatever arrives on the
    // line while it lasts.
    if (onDelay)
      onDelay(ms);
    Waiter::Delay(ms);
  }
};

SimOptions flightControllerOnly()
{
  SimOptions o;
  o.topology = SimOptions::Topology::FlightControllerOnly;
  return o;
}

// The order of the members matters. link keeps using waiter, and program uses link and dialogs, so
// program is declared after them and is destroyed before them.
struct ParamWindowOnSim : ::testing::Test
{
  QTemporaryDir dir;
  SimBoardSet sim{flightControllerOnly()};
  RecordingWaiter waiter;
  ScriptedDialogs dialogs;
  ComLink link{waiter};
  std::unique_ptr<Program> program;
  // Borrowed from program, which owns the window; valid from SetUp until program is destroyed.
  TFVL_Config* w = nullptr;
  QList<bool> poll; // what the window asked of the debug window's poll timer
  QList<QByteArray> sent;
  // Grows together with sent, so an index found in sent is also the index here.
  QList<bool> pollRunningAtSend;          // per frame sent: was the poll running then?
  QList<TFVL_Config::DiffQuestion> asked; // what the window showed before writing or loading
  QList<bool> diffAnswers;                // taken front first; go ahead when empty
  // A path inside dir. SetUp names the folder but does not create it, which NoBackupNoWrite uses
  // to put a plain file in its place.
  QString backups;

  void SetUp() override
  {
    // QSettings::setPath affects only settings objects created later, so this has to come before
    // Program is built. Settings then go to the temporary folder instead of the user's own.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    ASSERT_TRUE(sim.start()) << sim.errorText().toStdString();
    program = std::make_unique<Program>(link, dialogs, CommandLine{});
    w = &program->FVL_Config();
    // The window's wishes for the poll timer end up in a list, and no timer is started or stopped
    // by this hook.
    w->setPollTimer([this](bool run) { poll << run; });
    backups = dir.filePath("backups");
    w->setBackupFolder(backups);
    // Stands in for the modal diff dialog, so a write or load runs through without anyone pressing
    // a button. Tests that want the real dialog set an empty function again.
    w->setDiffQuestion([this](const TFVL_Config::DiffQuestion& q) {
      asked << q;
      return diffAnswers.isEmpty() ? true : diffAnswers.takeFirst();
    });
    // The path of the pty is asked for after sim.start(), and the port is opened last, when the
    // window and its hooks are in place.
    link.port().setPortName(sim.devicePath());
    ASSERT_TRUE(link.port().open()) << link.port().errorText().toStdString();
    QObject::connect(&link, &ComLink::frameWritten, [this](const QByteArray& f) {
      sent << f;
      // As long as the window has asked nothing of the poll, it counts as running; after that the
      // last wish counts.
      pollRunningAtSend << (poll.isEmpty() || poll.last());
    });
  }
  void TearDown() override
  {
    w->hide();
    link.port().close();
  }

  SimBoard& fc() { return *sim.board(SimBoard::FlightController); }
  // True as soon as cond holds, false once ms have passed. The tests also use it the other way
  // round: EXPECT_FALSE(wait(...)) gives something unwanted that much time to happen.
  bool wait(const std::function<bool()>& cond, int ms = 3000) { return waiter.WaitUntil(cond, ms); }
  // In a written frame the command letter is the third byte, after the start character and the
  // address, hence f[2] and the size check. In a received packet the same letter is at index 1, as
  // the start character is gone there.
  QList<QByteArray> sentWith(char letter) const
  {
    QList<QByteArray> out;
    for (const QByteArray& f : sent)
      if (f.size() > 2 && f[2] == letter)
        out << f;
    return out;
  }
  // Showing the window sends a 'q' request by itself, and the pages stay hidden until the set has
  // come. The ASSERT leaves this helper only, not the calling test, which goes on after the
  // failure.
  void showAndWaitForSet()
  {
    w->show();
    ASSERT_TRUE(wait([&] { return !Pages(w)->isHidden(); })) << "the 255 request on showing is answered";
  }
  int shownWith(const QString& caption) const
  {
    int n = 0;
    for (const auto& s : dialogs.shown)
      n += s.caption == caption ? 1 : 0;
    return n;
  }
  // This constructor copies the bytes, so a record taken before an edit can be compared with the
  // one after it.
  QByteArray record() const
  {
    return QByteArray(reinterpret_cast<const char*>(w->parameterSet().bytes.data()), ParameterSet::kSize);
  }
};

// Follows one bank through the whole round: board to pages, edits, pages to board, and back again.
// Each edit is matched below by the one byte or bit it may change; every other byte must come
// through as the board had it.
TEST_F(ParamWindowOnSim, ReadEditWriteAndReadBackKeepsEveryByte)
{
  // Bank 3 as the board keeps it, with its own bytes 79..82.
  QByteArray bank3 = fc().parameterSet(3);
  bank3[79] = char(0xDE);
  bank3[80] = char(0xAD);
  bank3[81] = char(0x01);
  bank3[82] = char(0xFE);
  // Byte 30 is one that no key of the parameter file holds, as the backup test below lists it, so
  // its 7 has to be carried along from the set that was read.
  bank3[30] = 7;
  fc().setParameterSet(3, bank3);

  showAndWaitForSet();
  EXPECT_EQ(sentWith('q').size(), 1);
  // The first set has already unhidden the pages, so their state cannot show that a second one
  // arrived. The counter can.
  const int before = w->setsReceived();
  Bank(w)->setValue(3);
  // Drops what showing the window asked of the poll, so the list compared below holds the changes
  // of this one read.
  poll.clear();
  w->VL_ReadParamClick();
  ASSERT_TRUE(wait([&] { return w->setsReceived() > before; }));
  EXPECT_EQ(poll, (QList<bool>{false, true})) << "the poll pauses around the request";
  ASSERT_EQ(sentWith('q').size(), 2);
  // indexOf finds the first equal frame. That is the right one here because the two 'q' frames
  // differ: the first asks for 255, the second for bank 3.
  EXPECT_FALSE(pollRunningAtSend[sent.indexOf(sentWith('q').last())])
      << "the read request goes out while it is off";
  EXPECT_EQ(record(), bank3);
  EXPECT_EQ(Bank(w)->value(), 3);
  EXPECT_EQ(w->windowTitle(), "Parametersatz 3 : Beginner");
  // CBStick_P has index 6, so its byte is 11 + 6 = 17. The cast to uint8_t keeps a byte above 127
  // from being shown as a negative number.
  EXPECT_EQ(w->FieldEdit(field("CBStick_P"))->text(), QString::number(uint8_t(bank3[17])));

  // Edits on several pages.
  auto* gyroP = qobject_cast<QComboBox*>(Control<QWidget>(w, "CBGyro_P"));
  ASSERT_NE(gyroP, nullptr);
  // The Poti entries count from 0 and are stored from 251 up, so entry 1 becomes 251 + 1 = 252 in
  // byte 24.
  gyroP->setCurrentIndex(1); // Poti 2
  w->FieldEdit(field("CBSchubMax"))->setText("180");
  SetName(w)->setText("Edited");
  // Box number 6 is bit 6 of byte 10, which is the 0x40 in the expected bytes below.
  Control<QCheckBox>(w, "GlobalConfig_6")->setChecked(true);
  Control<QToolButton>(w, "LoopLeft")->setChecked(true);
  Control<QSpinBox>(w, "SE_Nick")->setValue(5);
  Control<QCheckBox>(w, "ChkServoNickInvert")->setChecked(true);

  poll.clear();
  w->VL_WriteParamClick();
  ASSERT_TRUE(wait([&] { return w->windowTitle() == "Setting successful written."; }));
  // The first false and true belong to reading the bank for the backup, the second pair to the 's'
  // frame. The true between them covers the time in which the diff question is open.
  EXPECT_EQ(poll, (QList<bool>{false, true, false, true}))
      << "paused for the backup's read and again for the write, running while the user decides";
  ASSERT_EQ(sentWith('s').size(), 1);
  EXPECT_FALSE(pollRunningAtSend[sent.indexOf(sentWith('s')[0])]);
  QByteArray expected = bank3;
  // Byte 1 carries the revision, and the write is expected to send 75 there.
  expected[1] = 75;
  expected[2] = 5;
  // Set with an OR, because the other seven bits must stay as the board had them. LoopLeft does
  // the same to bit 0x04 of byte 77.
  expected[10] = char(uint8_t(bank3[10]) | 0x40);
  expected[21] = char(180);
  expected[24] = char(252);
  expected[77] = char(uint8_t(bank3[77]) | 0x04);
  expected[78] = 1;
  // The name takes bytes 83 to 94. They are cleared first because "Edited" is shorter than the
  // "Beginner" it replaces: writing six letters alone would leave "er" behind and expect
  // "Editeder".
  for (int i = 83; i < 95; ++i)
    expected[i] = 0;
  expected.replace(83, 6, "Edited");
  EXPECT_EQ(fc().parameterSet(3), expected) << "what the board stored";

  // The pages forget, the board tells again.
  w->SetFormState(ParamFormState::Initial());
  w->VL_ReadParamClick();
  // This wait means something only because the form was reset above. With "Edited" still in the
  // field it would succeed before the board had answered.
  ASSERT_TRUE(wait([&] { return SetName(w)->text() == "Edited"; }));
  EXPECT_EQ(record(), expected) << "every byte, 79..82 included";
  EXPECT_TRUE(w->PotiSelected(field("CBGyro_P")));
  EXPECT_EQ(w->FieldEdit(field("CBGyro_P"))->text(), "Poti 2");
  EXPECT_EQ(dialogs.shown.size(), 0);
}

TEST_F(ParamWindowOnSim, OtherRevisionHidesThePagesUntilACompatibleSetArrives)
{
  showAndWaitForSet();
  // Changed after the first set was taken, so the window goes from a compatible set to a refused
  // one. That is why the pages have to be hidden again here.
  sim.options().parameterRevision = 74;
  w->VL_ReadParamClick();
  ASSERT_TRUE(wait([&] { return shownWith("WARNUNG") == 1; }));
  // The set number of the refused set (the bank last shown).
  EXPECT_TRUE(dialogs.shown[0].text.startsWith("3 Pilotra is NOT compatible"))
      << dialogs.shown[0].text.toStdString();
  EXPECT_TRUE(Pages(w)->isHidden());
  EXPECT_FALSE(Control<QPushButton>(w, "VL_WriteParam")->isEnabled())
      << "nothing to write to a board of another revision";
  // 1500 ms is longer than the second after which a missing answer is reported, so a timeout left
  // running by the refused reply would show up within it.
  EXPECT_FALSE(wait([&] { return shownWith("FEHLER") > 0; }, 1500)) << "an answer came: no \"no data\" box";

  sim.options().parameterRevision = 75;
  w->VL_ReadParamClick();
  ASSERT_TRUE(wait([&] { return !Pages(w)->isHidden(); }));
  EXPECT_TRUE(Pages(w)->isEnabled());
  EXPECT_TRUE(Control<QPushButton>(w, "VL_WriteParam")->isEnabled());
  // Still the one warning from above: the compatible set opens the pages without a further box.
  EXPECT_EQ(dialogs.shown.size(), 1);
}

TEST_F(ParamWindowOnSim, NoReplyReportsNoDataAfterASecond)
{
  sim.options().parameterSilent = true;
  w->show();
  QElapsedTimer t;
  // The clock starts just before the click. The lower bound of 900 ms leaves some room under the
  // nominal second, and the 4000 ms above is the time after which the test gives up.
  t.start();
  w->VL_ReadParamClick();
  ASSERT_TRUE(wait([&] { return !dialogs.shown.isEmpty(); }, 4000));
  EXPECT_GE(t.elapsed(), 900);
  EXPECT_EQ(dialogs.shown[0].caption, "FEHLER");
  EXPECT_EQ(dialogs.shown[0].text, "Keine Daten von Pilotra empfangen !\n\nNo data received from Pilotra !");
  EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::Error);
  // Hidden but not disabled: a set that arrives later needs only to show the pages again.
  EXPECT_TRUE(Pages(w)->isHidden());
  EXPECT_TRUE(Pages(w)->isEnabled());
}

TEST_F(ParamWindowOnSim, UnansweredQuestionsKeepTheBits)
{
  showAndWaitForSet();
  // Only "compass fixed" without the compass: the question, answered No.
  for (int i = 0; i < 8; ++i)
    Control<QCheckBox>(w, QString("GlobalConfig_%1").arg(i))->setChecked(i == 4);
  // The write goes to the bank in this field, so the result is looked up in bank 2 of the board
  // below.
  Bank(w)->setValue(2);
  dialogs.answers = {MsgResult::No};
  w->VL_WriteParamClick();
  ASSERT_TRUE(wait([&] { return w->windowTitle() == "Setting successful written."; }));
  ASSERT_EQ(dialogs.shown.size(), 1);
  EXPECT_EQ(dialogs.shown[0].caption, "Hinweis");
  EXPECT_TRUE(dialogs.shown[0].text.startsWith("'Kompass: Ausrichtung fest'"));
  EXPECT_EQ(dialogs.shown[0].buttons, MsgButtons::YesNo);
  // The loop above left box 4 alone checked, so byte 10 is 1 << 4 = 0x10. The bytes are checked
  // both in the window's record and on the board.
  EXPECT_EQ(w->parameterSet()[10], 0x10) << "No keeps bit 4 alone";
  EXPECT_EQ(uint8_t(fc().parameterSet(2)[10]), 0x10);
}

TEST_F(ParamWindowOnSim, FieldThatIsNotANumberIsReportedAndKeepsItsByte)
{
  showAndWaitForSet();
  const int login = field("CBGPS_PH_Login_time");
  // Taken from the record before the field is spoilt; the window must fall back to this value.
  const uint8_t kept = w->parameterSet()[11 + login];
  // setText does not pass through a validator as typing does, which is how letters get into a
  // number field here.
  w->FieldEdit(login)->setText("abc");
  w->VL_WriteParamClick();
  // Checked without a wait, because the box has to come up during the click, before the set goes
  // out.
  ASSERT_EQ(dialogs.shown.size(), 1);
  // The caption of this box is the bare index of the field, not its name.
  EXPECT_EQ(dialogs.shown[0].caption, QString::number(login));
  EXPECT_EQ(dialogs.shown[0].text, "Fehler in Wert");
  // The field shows the old byte again, and the write then carries on with it instead of stopping.
  EXPECT_EQ(w->FieldEdit(login)->text(), QString::number(kept));
  ASSERT_TRUE(wait([&] { return w->windowTitle() == "Setting successful written."; }));
  EXPECT_EQ(uint8_t(fc().parameterSet(Bank(w)->value())[11 + login]), kept);
}

TEST_F(ParamWindowOnSim, ReceiverChannelsFollowTheBoardWhileVisible)
{
  showAndWaitForSet();
  // The fixture's poll hook only records, so the test sends the request for the channels itself.
  link.SendFrame('p', BoardAddr(1));
  // One bar that differs from 0 is enough to show that a reply arrived; the range of all eight is
  // checked afterwards.
  ASSERT_TRUE(wait([&] {
    for (int i = 0; i < 8; ++i)
      if (Control<RxChannelBars>(w, "RxChannels")->value(i) != 0)
        return true;
    return false;
  }));
  for (int i = 0; i < 8; ++i) {
    EXPECT_GE(Control<RxChannelBars>(w, "RxChannels")->value(i), -125);
    EXPECT_LE(Control<RxChannelBars>(w, "RxChannels")->value(i), 125);
  }
}

TEST_F(ParamWindowOnSim, MixerIsReadAfterTheSetAndWrittenAfterTheAcknowledge)
{
  // Called before the window is shown, so that the table is requested once the set has arrived.
  // With the tab hidden there is no mixer traffic, as a later test checks.
  w->SetMixerTabVisible(true);
  showAndWaitForSet();
  ASSERT_TRUE(wait([&] { return MixerName(w)->text() == "Quadro"; }));
  // The fields are named Mixer_<motor>_<column>. Motors count from 1 and columns from 0: 0 is Gas,
  // 1 is Nick and 3 is Yaw.
  EXPECT_EQ(Control<QLineEdit>(w, "Mixer_2_1")->text(), "-64");
  for (int c = 1; c < 4; ++c)
    EXPECT_TRUE(Control<QLabel>(w, QString("MixerStatus_%1").arg(c))->property("balanced").toBool()) << c;
  EXPECT_EQ(Control<QLabel>(w, "MixerStatus_1")->toolTip(), "Values are okay");
  EXPECT_TRUE(Control<QLabel>(w, "MixerStatus_0")->pixmap().isNull()) << "the Gas column has no check";

  // A changed Nick factor warns on Nick only.
  Control<QLineEdit>(w, "Mixer_1_1")->setText("60");
  // setText does not emit editingFinished, yet the check and the limits depend on it, so the
  // signal is sent by hand.
  Q_EMIT Control<QLineEdit>(w, "Mixer_1_1")->editingFinished();
  EXPECT_FALSE(Control<QLabel>(w, "MixerStatus_1")->property("balanced").toBool());
  EXPECT_EQ(Control<QLabel>(w, "MixerStatus_1")->toolTip(), "Please check your values !");
  EXPECT_TRUE(Control<QLabel>(w, "MixerStatus_2")->property("balanced").toBool());
  // Out of range: the nearer bound.
  Control<QLineEdit>(w, "Mixer_12_3")->setText("-200");
  Q_EMIT Control<QLineEdit>(w, "Mixer_12_3")->editingFinished();
  EXPECT_EQ(Control<QLineEdit>(w, "Mixer_12_3")->text(), "-125");
  MixerName(w)->setText("Quadro2");

  w->VL_WriteParamClick();
  // Waits longer than for a set alone, since two reads for the backups, the set and the table have
  // to pass first.
  ASSERT_TRUE(wait([&] { return w->windowTitle() == "Mixer data successful written."; }, 4000));
  // The board's table was read and kept before the write, and the question named the changes.
  ASSERT_EQ(w->lastBackups().size(), 2);
  EXPECT_TRUE(w->lastBackups()[1].endsWith("_mixer.vlm")) << w->lastBackups()[1].toStdString();
  ASSERT_EQ(asked.size(), 1);
  EXPECT_TRUE(fieldsOf(asked[0].diff).contains("Motor 1 Nick"));
  EXPECT_TRUE(fieldsOf(asked[0].diff).contains("EMixerName"));
  EXPECT_TRUE(fieldsOf(asked[0].diff).contains("Motor 12 Yaw"));
  const QByteArray m = fc().mixer();
  // 1 byte revision + 12 bytes name + 16 motors with 4 factors each = 77. The factor of motor n,
  // column c is at 13 + 4 * (n - 1) + c.
  ASSERT_EQ(m.size(), 77);
  EXPECT_EQ(m[0], 1);
  // The literal has zeros inside, so its length is given: 7 letters and 5 zeros fill the 12 bytes
  // of the name.
  EXPECT_EQ(m.mid(1, 12), QByteArray("Quadro2\0\0\0\0\0", 12));
  EXPECT_EQ(int8_t(m[13 + 1]), 60);
  // Motor 12, Yaw: 13 + 4 * 11 + 3 = byte 60, the last factor the grid can show.
  EXPECT_EQ(int8_t(m[13 + 4 * 11 + 3]), -125);
  // Motors 13 to 16 have no row in the grid. Their 16 bytes begin at 13 + 4 * 12 = 61 and go out
  // as 0xFF.
  EXPECT_EQ(m.mid(13 + 48), QByteArray(16, char(0xFF)));
  EXPECT_EQ(dialogs.shown.size(), 0);
}

TEST_F(ParamWindowOnSim, MixerOfAnotherRevisionIsRefused)
{
  // Set before the window is shown, because the table is requested as soon as the parameter set
  // has come.
  sim.options().mixerRevision = 2;
  w->SetMixerTabVisible(true);
  showAndWaitForSet();
  ASSERT_TRUE(wait([&] { return !dialogs.shown.isEmpty(); }));
  EXPECT_EQ(dialogs.shown[0].caption, "ERROR");
  EXPECT_EQ(dialogs.shown[0].text, "Read Error - Mixer data incompatible !");
  // "leer" is the placeholder from before any reading, so nothing of the refused table has reached
  // the page.
  EXPECT_EQ(MixerName(w)->text(), "leer");
}

TEST_F(ParamWindowOnSim, MixerTabOnlyWithAltAndNoMixerTrafficWithout)
{
  showAndWaitForSet();
  EXPECT_FALSE(Pages(w)->isTabVisible(Pages(w)->indexOf(Control<QWidget>(w, "TabMotorMixer"))));
  EXPECT_FALSE(Pages(w)->isTabVisible(Pages(w)->indexOf(Control<QWidget>(w, "TabAusrichtung"))));
  w->VL_WriteParamClick();
  ASSERT_TRUE(wait([&] { return w->windowTitle() == "Setting successful written."; }));
  // 500 ms covers the 250 ms pause that lies between the acknowledge and a mixer write, so an 'm'
  // sent by mistake would be caught.
  EXPECT_FALSE(wait([&] { return !sentWith('m').isEmpty(); }, 500));
  EXPECT_TRUE(sentWith('n').isEmpty());
  w->SetMixerTabVisible(true);
  EXPECT_TRUE(Pages(w)->isTabVisible(Pages(w)->indexOf(Control<QWidget>(w, "TabMotorMixer"))));
  EXPECT_EQ(Pages(w)->tabText(Pages(w)->indexOf(Control<QWidget>(w, "TabMotorMixer"))), "# Mixer-Setup  #");
}

TEST_F(ParamWindowOnSim, FilesSaveLoadRefuseAndCancelRestore)
{
  showAndWaitForSet();
  // A copy from before the edits; its bytes 79 to 82 are compared after the last load.
  const QByteArray board = record();
  SetName(w)->setText("Saved");
  w->FieldEdit(field("CBSchubMin"))->setText("33");
  const QString path = dir.filePath("mine"); // no extension typed
  dialogs.fileAnswers = {path};
  w->BParamSaveClick();
  ASSERT_TRUE(QFile::exists(path + ".vlp"));
  EXPECT_TRUE(sentWith('s').isEmpty()) << "saving writes nothing to the board";

  // Edited but neither written nor saved: a cancelled load shows the record.
  w->FieldEdit(field("CBSchubMin"))->setText("99");
  w->BParamLoadClick();
  // 33 and not the board's value: saving took the pages over into the record, and a cancelled load
  // shows that record again. The 99 was in the field only and is lost.
  EXPECT_EQ(w->FieldEdit(field("CBSchubMin"))->text(), "33");

  QFile newer(dir.filePath("newer.vlp"));
  ASSERT_TRUE(newer.open(QIODevice::WriteOnly));
  // The revision is the one thing wrong with this file: IniVersion is 2 where 1 is accepted. Its
  // name and MinGas must not reach the window.
  newer.write("[Setup]\r\nName=Newer\r\nIniVersion=2\r\n[Others]\r\nMinGas=1\r\n");
  newer.close();
  w->FieldEdit(field("CBSchubMin"))->setText("44");
  dialogs.fileAnswers = {newer.fileName()};
  w->BParamLoadClick();
  ASSERT_EQ(dialogs.shown.size(), 1);
  EXPECT_EQ(dialogs.shown[0].caption, "Error");
  EXPECT_EQ(dialogs.shown[0].text, "Parameterfile incompatible !");
  // Different from a cancelled load: a refused file leaves even the unsaved 44 in the field, while
  // the record still has the name from the last save.
  EXPECT_EQ(w->FieldEdit(field("CBSchubMin"))->text(), "44") << "the window keeps its fields";
  EXPECT_EQ(w->parameterSet().name(), "Saved");

  // A hand-edited file with a J16 pattern loads into the pages and the LEDs.
  QFile hand(dir.filePath("hand.vlp"));
  ASSERT_TRUE(hand.open(QIODevice::WriteOnly));
  // Sections and keys are in lower case and the lines end in a bare \n, so this also checks that
  // reading depends on neither.
  hand.write("[setup]\nname=Hand\niniversion=1\n[output]\nj16_bitmask=170\n");
  hand.close();
  dialogs.fileAnswers = {hand.fileName()};
  w->BParamLoadClick();
  EXPECT_EQ(SetName(w)->text(), "Hand");
  EXPECT_EQ(w->FieldEdit(field("CB_J16_Bitmask"))->text(), "170");
  // 170 is 10101010 in binary: bits 1, 3, 5 and 7 are set, so the LEDs with odd numbers are lit.
  for (int bit = 0; bit < 8; ++bit)
    EXPECT_EQ(Control<ComLed>(w, QString("J16_%1").arg(bit))->isLit(), bit % 2 == 1) << bit;
  // The file has no keys for bytes 79 to 82, so loading must leave them as they came from the
  // board.
  EXPECT_EQ(record().mid(79, 4), board.mid(79, 4)) << "the board's bytes stay";
  EXPECT_TRUE(sentWith('s').isEmpty()) << "loading writes nothing to the board";

  const QString unreadable = dir.filePath("nothere.vlp");
  dialogs.fileAnswers = {unreadable};
  w->BParamLoadClick();
  ASSERT_EQ(dialogs.shown.size(), 2);
  EXPECT_TRUE(dialogs.shown[1].text.contains("nothere.vlp")) << dialogs.shown[1].text.toStdString();
}

// "Nahrát..." of files that are no parameter set: the box names the file (or
// says "Parameterfile incompatible !"), and the pages keep what they show.
TEST_F(ParamWindowOnSim, LoadingWhatIsNoParameterSetSaysSoAndKeepsThePages)
{
  showAndWaitForSet();
  w->FieldEdit(field("CBSchubMin"))->setText("44");
  const QByteArray before = record();
  const QString fifo = dir.filePath("pipe.vlp");
  // Opening a FIFO for reading blocks until someone opens it for writing. The loader has to refuse
  // it by its type, or this test would hang.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  // The QFile is closed when the lambda returns, so the bytes are on disk before the window opens
  // the file.
  auto file = [&](const char* name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
  };
  // The second entry is text the box must contain; an empty one means the "incompatible" message.
  // In zero.vlp the two lines take 9 + 8 = 17 bytes, so the 0 byte is at offset 17 and the length
  // of 18 has to be given. In wrap.vlp 4294967297 is 2^32 + 1, which cut to 32 bits would pass as
  // version 1. /dev/zero has no end, so reading it whole would not finish.
  const std::vector<std::pair<QString, QString>> cases{
      {file("garbage.vlp", "garbage"), "is no parameter file"},
      {file("zero.vlp", QByteArray("[Setup]\r\nName=Z\r\n\0", 18)), "0 byte at byte 17"},
      {file("wrap.vlp", "[Setup]\r\nIniVersion=4294967297\r\n[Others]\r\nMinGas=1\r\n"), ""},
      {fifo, "not a regular file"},
      {"/dev/zero", "not a regular file"},
  };
  for (const auto& [path, says] : cases) {
    dialogs.shown.clear();
    dialogs.fileAnswers = {path};
    w->BParamLoadClick();
    ASSERT_EQ(dialogs.shown.size(), 1) << path.toStdString();
    if (says.isEmpty()) {
      EXPECT_EQ(dialogs.shown[0].text, "Parameterfile incompatible !");
    } else {
      EXPECT_TRUE(dialogs.shown[0].text.contains(path) && dialogs.shown[0].text.contains(says))
          << dialogs.shown[0].text.toStdString();
    }
    // 44 was typed but not saved, so it would be lost if a refused file caused the pages to be
    // filled from the record again.
    EXPECT_EQ(w->FieldEdit(field("CBSchubMin"))->text(), "44") << path.toStdString();
  }
  EXPECT_EQ(record(), before);
}

TEST_F(ParamWindowOnSim, MixerFilesAndTheMotorPictureByName)
{
  // The picture lies in the current folder under the table's name.
  const QString before = QDir::currentPath();
  // The current folder belongs to the whole process, so the old one is kept above and set again at
  // the end.
  ASSERT_TRUE(QDir::setCurrent(dir.path()));
  QImage picture(40, 40, QImage::Format_RGB32);
  picture.fill(Qt::blue);
  // A relative name, so the picture lands in the folder just made current, where the window looks
  // for it.
  ASSERT_TRUE(picture.save("Quadro.bmp"));

  w->SetMixerTabVisible(true);
  showAndWaitForSet();
  ASSERT_TRUE(wait([&] { return MixerName(w)->text() == "Quadro"; }));
  EXPECT_EQ(Control<QLabel>(w, "ImageMixer")->property("picture").toString(), "Quadro.bmp");

  // A table name can hold a path. It must not lead the search for the picture out of the current
  // folder.
  MixerName(w)->setText("../Quadro");
  dialogs.fileAnswers = {dir.filePath("hexa")};
  w->BsaveMixerClick();
  EXPECT_EQ(Control<QLabel>(w, "ImageMixer")->property("picture").toString(), "Quadro.bmp")
      << "only a file name, in this folder";
  // The answer was "hexa" without an extension; saving adds .vlm.
  ASSERT_TRUE(QFile::exists(dir.filePath("hexa.vlm")));

  MixerName(w)->setText("Nothing");
  // Together with the name above this makes the tab differ from the file in two known places,
  // which the diff of the load has to list first.
  Control<QLineEdit>(w, "Mixer_1_0")->setText("5");
  dialogs.fileAnswers = {dir.filePath("hexa.vlm")};
  w->BloadMixerClick();
  ASSERT_FALSE(asked.isEmpty());
  EXPECT_EQ(fieldsOf(asked.last().diff).mid(0, 2), (QStringList{"EMixerName", "Motor 1 Gas"}))
      << "the load shows what it changes in the tab";
  // The old value is what the tab showed, not what the board or the last file had.
  EXPECT_EQ(asked.last().diff.changes[1].oldValue, "5");
  // The name itself is saved and loaded unchanged; only the search for the picture is limited.
  EXPECT_EQ(MixerName(w)->text(), "../Quadro");
  EXPECT_EQ(Control<QLineEdit>(w, "Mixer_1_0")->text(), "64");
  EXPECT_TRUE(Control<QLabel>(w, "MixerStatus_1")->property("balanced").toBool());

  MixerName(w)->setText("Missing");
  dialogs.fileAnswers = {dir.filePath("missing.vlm")};
  // Saving looks for the picture again under the new name. There is none, and the old one must not
  // stay beside a table it does not belong to.
  w->BsaveMixerClick();
  EXPECT_TRUE(Control<QLabel>(w, "ImageMixer")->property("picture").toString().isEmpty());
  EXPECT_TRUE(Control<QLabel>(w, "ImageMixer")->pixmap().isNull()) << "no picture of that name: cleared";
  QDir::setCurrent(before);
  EXPECT_TRUE(sentWith('m').isEmpty()) << "files never write to the board";
}

TEST_F(ParamWindowOnSim, MixerGoesOut250msAfterTheBoardsAcknowledge)
{
  w->SetMixerTabVisible(true);
  showAndWaitForSet();
  ASSERT_TRUE(wait([&] { return MixerName(w)->text() == "Quadro"; }));
  // The waits the window asks for, the board's 'S' and the 'm' frame, in order.
  QStringList events;
  QElapsedTimer sinceAck;
  // Stays -1 unless an 'm' frame is seen, so the check for 250 ms also fails if the table is not
  // sent at all.
  qint64 ackToMixer = -1;
  // The waits go into the same list as 'S' and 'm', which puts all three kinds of events in the
  // order they happened.
  waiter.onDelay = [&](int ms) { events << QString::number(ms); };
  QObject::connect(&link.packetReader(), &TComDataPacket::packetReceived, [&](const QByteArray& p) {
    // A received packet begins with the address, so the letter is at index 1; in the written frame
    // below it is at index 2.
    if (p.size() > 2 && p[1] == 'S') {
      events << "S";
      sinceAck.start();
    }
  });
  QObject::connect(&link, &ComLink::frameWritten, [&](const QByteArray& f) {
    if (f.size() > 2 && f[2] == 'm') {
      events << "m";
      ackToMixer = sinceAck.elapsed();
    }
  });
  w->VL_WriteParamClick();
  ASSERT_TRUE(wait([&] { return w->windowTitle() == "Mixer data successful written."; }, 4000));
  // The hook refers to events, a local of this test, while the waiter goes on being used by the
  // fixture, so it is removed as soon as the write is over.
  waiter.onDelay = {};
  const int ack = int(events.indexOf("S")), mixer = int(events.indexOf("m"));
  ASSERT_GE(ack, 0) << events.join(' ').toStdString();
  ASSERT_GT(mixer, ack) << events.join(' ').toStdString();
  // Takes what lies strictly between the two. With "S 250 m" that is one entry, "250"; a second
  // wait or a split one would make the lists differ.
  EXPECT_EQ(events.mid(ack + 1, mixer - ack - 1), QStringList{"250"})
      << "one wait of 250 ms between the acknowledge and the table: " << events.join(' ').toStdString();
  EXPECT_GE(ackToMixer, 250);
  EXPECT_FALSE(pollRunningAtSend[sent.indexOf(sentWith('m').last())]) << "the poll rests while it goes out";
  EXPECT_EQ(poll.last(), true) << "and runs again afterwards";
}

TEST_F(ParamWindowOnSim, AValueWithoutAPotiEntryShowsAsANumberAndGoesBackUnchanged)
{
  // 251..254 are Poti 1..4; 255 is no Poti, in a field that offers them or not.
  QByteArray bank3 = fc().parameterSet(3);
  // CBGyro_P has Poti entries and CBSchubMax has none, so the two fields cover both ways of
  // showing the byte.
  bank3[11 + field("CBGyro_P")] = char(255);
  bank3[11 + field("CBSchubMax")] = char(255);
  fc().setParameterSet(3, bank3);
  showAndWaitForSet();
  // The window asks for 255 on showing and the simulated board answers with bank 3, which is why
  // that bank was prepared.
  ASSERT_EQ(Bank(w)->value(), 3);
  EXPECT_EQ(w->FieldEdit(field("CBGyro_P"))->text(), "255");
  EXPECT_FALSE(w->PotiSelected(field("CBGyro_P")));
  EXPECT_EQ(w->FieldEdit(field("CBSchubMax"))->text(), "255");
  w->VL_WriteParamClick();
  ASSERT_TRUE(wait([&] { return w->windowTitle() == "Setting successful written."; }));
  // 255 must neither be taken for a Poti nor be cut to 250, the largest number these fields accept
  // when typed.
  EXPECT_EQ(uint8_t(fc().parameterSet(3)[11 + field("CBGyro_P")]), 255);
  EXPECT_EQ(uint8_t(fc().parameterSet(3)[11 + field("CBSchubMax")]), 255);
  EXPECT_EQ(dialogs.shown.size(), 0) << "no \"Fehler in Wert\"";
}

TEST_F(ParamWindowOnSim, AMixerNameLongerThanTheRecordLoadsWholeAndTypingStopsAtEleven)
{
  const QByteArray longName = "Hexa_X_Coaxial_12345"; // 20 characters
  QFile f(dir.filePath("long.vlm"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // Short on purpose of everything but the name and one factor; it is the name that goes over the
  // 11 characters of the record.
  f.write("[Info]\r\nName=" + longName + "\r\nVersion=1\r\n[Gas]\r\nMotor1=64\r\n");
  f.close();
  w->SetMixerTabVisible(true);
  showAndWaitForSet();
  ASSERT_TRUE(wait([&] { return MixerName(w)->text() == "Quadro"; }));
  Pages(w)->setCurrentWidget(Control<QWidget>(w, "TabMotorMixer"));

  // Typed: at most eleven characters.
  MixerName(w)->selectAll();
  // Sixteen letters are typed and the last five are dropped by the field's limit.
  QTest::keyClicks(MixerName(w), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(MixerName(w)->text(), "ABCDEFGHIJK");

  dialogs.fileAnswers = {f.fileName()};
  w->BloadMixerClick();
  // A name from a file may go over the limit for typing. Cutting it here would lose part of the
  // file's name at the next save.
  EXPECT_EQ(MixerName(w)->text(), QString(longName)) << "Info/Name as the file has it";
  // The cursor goes to the end, so the Z would be appended and the Backspace below takes off the
  // last character.
  QTest::keyClick(MixerName(w), Qt::Key_End);
  QTest::keyClicks(MixerName(w), "Z");
  EXPECT_EQ(MixerName(w)->text(), QString(longName)) << "no typing beyond the limit";
  QTest::keyClick(MixerName(w), Qt::Key_Backspace);
  EXPECT_EQ(MixerName(w)->text(), QString(longName.left(19))) << "but it can be shortened";

  w->VL_WriteParamClick();
  ASSERT_TRUE(wait([&] { return w->windowTitle() == "Mixer data successful written."; }, 4000));
  // The 12 bytes of the name hold 11 characters and a closing zero: "Hexa_X_Coax" of the long
  // name.
  EXPECT_EQ(fc().mixer().mid(1, 12), longName.left(11) + QByteArray(1, '\0')) << "the record takes 11";
  dialogs.fileAnswers = {dir.filePath("saved.vlm")};
  w->BsaveMixerClick();
  QFile saved(dir.filePath("saved.vlm"));
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  // Still all 19 characters after the write: the record was cut, the field and the file are not.
  EXPECT_TRUE(saved.readAll().contains("Name=" + longName.left(19) + "\r\n"));
}

TEST_F(ParamWindowOnSim, BackupIsOnDiskBeforeTheFirstByteOfTheWriteAndTheDiffNamesTheChanges)
{
  QByteArray bank3 = fc().parameterSet(3);
  bank3[79] = char(0xDE);
  bank3[30] = 7;
  fc().setParameterSet(3, bank3);
  showAndWaitForSet();
  Bank(w)->setValue(3);
  const int before = w->setsReceived();
  w->VL_ReadParamClick();
  ASSERT_TRUE(wait([&] { return w->setsReceived() > before; }));
  w->FieldEdit(field("CBSchubMax"))->setText("180");
  SetName(w)->setText("Edited");

  // What the simulated board receives, byte by byte as the line carries it.
  const QByteArray writeStart = frame::Encode('s', BoardAddr(1), QByteArray(95, '\0')).left(3);
  // Encoded the way the window sends it, so it can be looked for in the raw bytes. For the write
  // above the first three bytes (start, address, letter) are enough, as its data are not known
  // beforehand.
  const QByteArray readBank3 = frame::Encode('q', BoardAddr(1), QByteArray(1, char(3)));
  QByteArray wire;
  int readAt = -1;
  // Empty until the write begins. That keeps "no write was seen" apart from "a write began and no
  // backup was there".
  std::optional<QStringList> backupsWhenWriteStarted;
  // The line delivers bytes in pieces of any size, so a frame can be split between two calls. The
  // pieces are joined and the whole is searched again each time.
  QObject::connect(&sim, &SimBoardSet::received, [&](const QByteArray& bytes) {
    wire += bytes;
    if (readAt < 0)
      readAt = int(wire.indexOf(readBank3));
    if (!backupsWhenWriteStarted && wire.contains(writeStart))
      backupsWhenWriteStarted = QDir(backups).entryList({"*.vlp"}, QDir::Files);
  });
  // Taken before the click, because the read for the backup is answered with a 'Q' too and must
  // not count as a set for the pages.
  const int setsBefore = w->setsReceived();
  w->VL_WriteParamClick();
  ASSERT_TRUE(wait([&] { return w->windowTitle() == "Setting successful written."; }, 6000));

  ASSERT_TRUE(backupsWhenWriteStarted.has_value()) << "the write reached the board";
  ASSERT_EQ(backupsWhenWriteStarted->size(), 1) << "the backup was on disk before the first byte of 's'";
  // Date, time in hours and minutes, and the bank number make up the name of the file.
  EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d{2}-\d{2}_\d{4}_bank3\.vlp$)")
                  .match(backupsWhenWriteStarted->at(0))
                  .hasMatch())
      << backupsWhenWriteStarted->at(0).toStdString();
  EXPECT_GE(readAt, 0) << "the bank was read from the board first";
  EXPECT_LT(readAt, wire.indexOf(writeStart));
  EXPECT_EQ(w->setsReceived(), setsBefore) << "the backup's read does not touch the pages";
  ASSERT_EQ(w->lastBackups().size(), 1);
  EXPECT_EQ(QFileInfo(w->lastBackups()[0]).fileName(), backupsWhenWriteStarted->at(0));

  // The backup holds what the board had, in the window's file format.
  ParameterSet saved;
  ASSERT_TRUE(LoadParameterFile(w->lastBackups()[0], saved).ok());
  ParameterSet expected;
  expected.assign(reinterpret_cast<const uint8_t*>(bank3.constData()), ParameterSet::kSize);
  // Loading begins with an empty set here, so bytes without a key in the file stay 0, even where
  // the board had 7 or 0xDE.
  for (int i : {0, 1, 30, 79, 80, 81, 82})
    expected[i] = 0; // no key holds them
  EXPECT_EQ(saved, expected);

  // The question before the write: exactly the two edits, board against new.
  ASSERT_EQ(asked.size(), 1);
  // Byte order decides: CBSchubMax at byte 21 comes before the name, which begins at 83.
  EXPECT_EQ(fieldsOf(asked[0].diff), (QStringList{"CBSchubMax", "EName"}));
  EXPECT_EQ(asked[0].diff.changes[0].oldValue, QString::number(uint8_t(bank3[21])));
  EXPECT_EQ(asked[0].diff.changes[0].newValue, "180");
  EXPECT_EQ(asked[0].diff.changes[1].oldValue, "Beginner");
  EXPECT_EQ(asked[0].goText, "Write");
  EXPECT_EQ(uint8_t(fc().parameterSet(3)[21]), 180);
  // Bytes without a field come from the set that was read, so writing does not clear them,
  // although the backup file cannot hold them.
  EXPECT_EQ(uint8_t(fc().parameterSet(3)[79]), 0xDE) << "the board's own byte stays";
}

TEST_F(ParamWindowOnSim, CancelInTheRealDialogWritesNothingAndNoDifferencesStillWrites)
{
  showAndWaitForSet();
  // An empty function brings back the real dialog, so from here on every write needs a whenOpen
  // that closes it.
  w->setDiffQuestion({}); // the window's own dialog
  const int bank = Bank(w)->value();
  const QByteArray board = fc().parameterSet(bank);
  const QString caption = w->windowTitle();
  ASSERT_TRUE(caption.startsWith(QString("Parametersatz %1 : ").arg(bank))) << caption.toStdString();
  ParameterSet onBoard;
  onBoard.assign(reinterpret_cast<const uint8_t*>(board.constData()), ParameterSet::kSize);
  w->FieldEdit(field("CBSchubMin"))->setText("33");
  SetName(w)->setText("Unwritten");
  QByteArray wire;
  QObject::connect(&sim, &SimBoardSet::received, [&](const QByteArray& b) { wire += b; });

  QStringList rows;
  // Set up before the click below, which does not return until the dialog is closed. The rows are
  // copied out first, as they are gone with the dialog.
  whenOpen<ParamDiffDialog>([&](ParamDiffDialog* d) {
    for (int i = 0; i < Control<QTreeWidget>(d, "DiffTable")->topLevelItemCount(); ++i) {
      // Column 0 is the field, column 2 the value on the board and column 3 the new one.
      const QTreeWidgetItem* it = Control<QTreeWidget>(d, "DiffTable")->topLevelItem(i);
      rows << it->text(0) + "|" + it->text(2) + "|" + it->text(3);
    }
    Control<QPushButton>(d, "BCancel")->click();
  });
  w->VL_WriteParamClick();
  EXPECT_EQ(rows, QStringList({"CBSchubMin|" + QString::number(uint8_t(board[20])) + "|33",
                               "EName|" + onBoard.name() + "|Unwritten"}));
  // Looks at the bytes that reached the board, while the check after it looks at what the link
  // sent; neither may hold an 's'.
  EXPECT_FALSE(wait(
      [&] { return wire.contains(frame::Encode('s', BoardAddr(1), QByteArray(95, '\0')).left(3)); }, 800))
      << "Cancel: no 's' on the line";
  EXPECT_TRUE(sentWith('s').isEmpty());
  EXPECT_EQ(fc().parameterSet(bank), board);
  // Passes when the folder does not exist as well as when it is empty, since a cancelled write has
  // no need to create it.
  EXPECT_FALSE(QDir(backups).exists() && !QDir(backups).entryList(QDir::Files).isEmpty())
      << "nothing written, nothing to back up";
  EXPECT_EQ(w->windowTitle(), caption) << "the caption names the board's set, not the unwritten name";
  EXPECT_TRUE(Control<QPushButton>(w, "VL_WriteParam")->isEnabled());
  // With the minimum gas set back below, both edits are undone and the next write finds nothing
  // that differs.
  SetName(w)->setText(onBoard.name());

  // The same set as the board's: the dialog says so, and Write still writes.
  w->FieldEdit(field("CBSchubMin"))->setText(QString::number(uint8_t(board[20])));
  bool sameShown = false;
  whenOpen<ParamDiffDialog>([&](ParamDiffDialog* d) {
    // Read before the click, because a closed dialog's label is no longer visible.
    sameShown =
        Control<QLabel>(d, "LSame")->isVisible() && Control<QLabel>(d, "LSame")->text() == "No differences.";
    Control<QPushButton>(d, "BGo")->click();
  });
  w->VL_WriteParamClick();
  EXPECT_TRUE(sameShown);
  ASSERT_TRUE(wait([&] { return w->windowTitle() == "Setting successful written."; }));
  // One in all: the cancelled write sent none, this one sent its set although nothing differed.
  EXPECT_EQ(sentWith('s').size(), 1);
  // The backup does not depend on there being a difference either.
  EXPECT_EQ(w->lastBackups().size(), 1);
}

TEST_F(ParamWindowOnSim, NoBackupNoWrite)
{
  showAndWaitForSet();
  // The board stops answering: nothing to back up, so nothing is written.
  sim.options().parameterSilent = true;
  // The window has a valid set on its pages, so the write could go out. It must stop because the
  // bank's present contents cannot be read.
  w->VL_WriteParamClick();
  ASSERT_EQ(shownWith("FEHLER"), 1);
  EXPECT_TRUE(dialogs.shown.last().text.contains("could not be read from the board"))
      << dialogs.shown.last().text.toStdString();
  EXPECT_TRUE(dialogs.shown.last().text.contains("No data received from Pilotra"));
  EXPECT_TRUE(asked.isEmpty()) << "no diff without the board's set";
  EXPECT_TRUE(sentWith('s').isEmpty());
  sim.options().parameterSilent = false;

  // The backup cannot be saved: asked plainly, No keeps the board as it is.
  QFile blocker(backups);
  // A folder cannot be created where a file of that name exists, so saving the backup fails while
  // reading from the board works.
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
  blocker.close();
  dialogs.shown.clear();
  dialogs.answers = {MsgResult::No};
  w->VL_WriteParamClick();
  ASSERT_EQ(dialogs.shown.size(), 1);
  EXPECT_EQ(dialogs.shown[0].buttons, MsgButtons::YesNo);
  EXPECT_TRUE(dialogs.shown[0].text.contains("Write without a backup?"));
  EXPECT_TRUE(dialogs.shown[0].text.contains(backups)) << dialogs.shown[0].text.toStdString();
  // After No, 300 ms are given for an 's' that should not come.
  EXPECT_FALSE(wait([&] { return !sentWith('s').isEmpty(); }, 300));
  // Yes, clearly asked for, writes.
  dialogs.answers = {MsgResult::Yes};
  // The blocking file is still there, so the same question comes again; this time the answer lets
  // the set go out without a backup.
  w->VL_WriteParamClick();
  ASSERT_TRUE(wait([&] { return w->windowTitle() == "Setting successful written."; }));
  EXPECT_EQ(sentWith('s').size(), 1);
}

TEST_F(ParamWindowOnSim, LoadingShowsTheDiffAgainstThePagesAndCancelKeepsThem)
{
  showAndWaitForSet();
  w->FieldEdit(field("CBSchubMin"))->setText("33");
  // Saved into the file and left on the page, so it is equal on both sides and must be missing
  // from the diff below.
  w->FieldEdit(field("CB_GPS_P"))->setText("90");
  const QString path = dir.filePath("other.vlp");
  dialogs.fileAnswers = {path};
  w->BParamSaveClick();
  w->FieldEdit(field("CBSchubMin"))->setText("44");
  SetName(w)->setText("Shown");

  // One answer for the first load. At the second one the list is empty, which means go ahead.
  diffAnswers = {false};
  dialogs.fileAnswers = {path};
  w->BParamLoadClick();
  ASSERT_EQ(asked.size(), 1);
  EXPECT_EQ(fieldsOf(asked[0].diff), (QStringList{"CBSchubMin", "EName"})) << "against what is shown";
  EXPECT_EQ(asked[0].diff.changes[0].oldValue, "44");
  EXPECT_EQ(asked[0].diff.changes[0].newValue, "33");
  EXPECT_EQ(asked[0].newHeading, "other.vlp");
  // Both unsaved edits stay, unlike a load cancelled in the file dialog, which shows the record
  // again.
  EXPECT_EQ(w->FieldEdit(field("CBSchubMin"))->text(), "44") << "Cancel keeps the pages";
  EXPECT_EQ(SetName(w)->text(), "Shown");

  dialogs.fileAnswers = {path};
  w->BParamLoadClick();
  EXPECT_EQ(w->FieldEdit(field("CBSchubMin"))->text(), "33");
  EXPECT_TRUE(sentWith('s').isEmpty());
}

TEST_F(ParamWindowOnSim, RestoreYesterdaysSetFromTheListThenWrite)
{
  // Yesterday's backup of bank 3, and today's bad set on the board.
  const QByteArray good = fc().parameterSet(3);
  ParameterSet yesterday;
  yesterday.assign(reinterpret_cast<const uint8_t*>(good.constData()), ParameterSet::kSize);
  // Works on the folder the window was given in SetUp, so the window finds what is stored here.
  ParameterBackup store(backups);
  ASSERT_TRUE(store.saveSet(yesterday, 3, QDateTime::currentDateTime().addDays(-1)).ok);
  ParameterSet older = yesterday;
  // A name of its own makes the order of the list visible: the older entry must come second.
  older.setName("Older");
  ASSERT_TRUE(store.saveSet(older, 3, QDateTime::currentDateTime().addDays(-2)).ok);
  QByteArray bad = good;
  // Byte 21 is CBSchubMax. It is the one difference between the board and yesterday's set, so the
  // diff before the write must have exactly one row.
  bad[21] = char(99);
  fc().setParameterSet(3, bad);

  showAndWaitForSet();
  // A bank other than the backup's, so that restoring has to change the field, and the diff has to
  // name that change.
  Bank(w)->setValue(1);
  w->setDiffQuestion({});
  // 1: the list; 2: the newest entry is marked, Load; 3: Write (and the diff's Write).
  QStringList listed;
  QStringList restoreRows;
  whenOpen<ParamRestoreDialog>([&](ParamRestoreDialog* d) {
    for (int i = 0; i < Control<QTreeWidget>(d, "BackupList")->topLevelItemCount(); ++i)
      listed << Control<QTreeWidget>(d, "BackupList")->topLevelItem(i)->text(1) + " " +
                    Control<QTreeWidget>(d, "BackupList")->topLevelItem(i)->text(2);
    // Read without choosing an entry: the newest one is already marked when the dialog opens, and
    // its diff is shown.
    for (int i = 0; i < Control<QTreeWidget>(d, "DiffTable")->topLevelItemCount(); ++i)
      restoreRows << Control<QTreeWidget>(d, "DiffTable")->topLevelItem(i)->text(0);
    Control<QPushButton>(d, "BLoad")->click();
  });
  Control<QPushButton>(w, "BRestoreBackup")->click();
  EXPECT_EQ(listed, (QStringList{"3 Beginner", "3 Older"})) << "newest first, with bank and name";
  EXPECT_TRUE(restoreRows.contains("SE_ParamSet")) << restoreRows.join(",").toStdString();
  EXPECT_EQ(Bank(w)->value(), 3) << "the bank the backup came from";
  EXPECT_EQ(w->FieldEdit(field("CBSchubMax"))->text(), QString::number(uint8_t(good[21])));
  EXPECT_TRUE(sentWith('s').isEmpty()) << "restoring only loads";

  QStringList writeRows;
  whenOpen<ParamDiffDialog>([&](ParamDiffDialog* d) {
    for (int i = 0; i < Control<QTreeWidget>(d, "DiffTable")->topLevelItemCount(); ++i)
      writeRows << Control<QTreeWidget>(d, "DiffTable")->topLevelItem(i)->text(0) + "|" +
                       Control<QTreeWidget>(d, "DiffTable")->topLevelItem(i)->text(2) + "|" +
                       Control<QTreeWidget>(d, "DiffTable")->topLevelItem(i)->text(3);
    Control<QPushButton>(d, "BGo")->click();
  });
  Control<QPushButton>(w, "VL_WriteParam")->click();
  ASSERT_TRUE(wait([&] { return w->windowTitle() == "Setting successful written."; }, 6000));
  // The old value 99 comes from the board, read anew for this write, and not from the pages, which
  // already show the restored set.
  EXPECT_EQ(writeRows, QStringList{"CBSchubMax|99|" + QString::number(uint8_t(good[21]))});
  QByteArray expected = good;
  expected[1] = 75;
  EXPECT_EQ(fc().parameterSet(3), expected);
  // The two stored above and the one taken before this write.
  EXPECT_EQ(store.list().size(), 3) << "the bad set was kept too";
}

// The window with the test as the board on a real pty, for replies the
// simulated board does not send.
struct ParamWindowOnPty : LinkFixture
{
  QTemporaryDir dir;
  std::unique_ptr<Program> program;
  TFVL_Config* w = nullptr;
  QList<QByteArray> sent;
  // What the board answers to 'q': revision 75, channels 1..8, the rest 0.
  QByteArray board = [] {
    QByteArray b(ParameterSet::kSize, '\0');
    // With the right revision the set is accepted; otherwise the window would hide its pages and
    // allow no write.
    b[1] = char(ParameterSet::kVersion);
    for (int i = 0; i < 8; ++i)
      b[2 + i] = char(1 + i);
    return b;
  }();

  void SetUp() override
  {
    LinkFixture::SetUp();
    program = std::make_unique<Program>(link, dialogs, CommandLine{});
    w = &program->FVL_Config();
    // The hooks do nothing or say yes: these tests look at the frames, not at the poll or the
    // diff.
    w->setPollTimer([](bool) {});
    w->setBackupFolder(dir.filePath("backups"));
    w->setDiffQuestion([](const TFVL_Config::DiffQuestion&) { return true; });
    ASSERT_TRUE(openPort());
    // The board answers a read of a bank 1..5 with that bank's set.
    QObject::connect(&link, &ComLink::frameWritten, [this](const QByteArray& f) {
      sent << f;
      uint8_t d[8] = {};
      // The first and last characters are framing and are cut off before decoding. The request for
      // 255 on showing is outside 1 to 5 and stays unanswered, so each test decides which set the
      // window sees first.
      if (f.size() > 2 && f[2] == 'q' && DecodePayload(f.mid(1, f.size() - 2), d) >= 1 && d[0] >= 1 &&
          d[0] <= 5) {
        QByteArray set = board;
        // Byte 0 is the number of the set, so the reply names the bank that was asked for.
        set[0] = char(d[0]);
        // Answered from the event loop, not from inside the signal, so the window has finished
        // sending before the reply is on its way. The set is copied into the lambda because it is
        // gone by then.
        QTimer::singleShot(0, [this, set] { answer('Q', 1, set); });
      }
    });
  }
  void TearDown() override
  {
    w->hide();
    LinkFixture::TearDown();
  }
  QList<QByteArray> sentWith(char letter) const
  {
    QList<QByteArray> out;
    for (const QByteArray& f : sent)
      if (f.size() > 2 && f[2] == letter)
        out << f;
    return out;
  }
  // Writes the name over the zeros from byte 83 on; the rest of the field stays 0 and ends the
  // name. Keep it to 11 characters, or it fills the 12 bytes without a closing zero.
  QByteArray set(int number, const char* name) const
  {
    QByteArray b = board;
    b[0] = char(number);
    b.replace(83, int(strlen(name)), name);
    return b;
  }
};

TEST_F(ParamWindowOnPty, TheBankFieldOffersOneToFive)
{
  w->show();
  EXPECT_EQ(Bank(w)->minimum(), 1);
  EXPECT_EQ(Bank(w)->maximum(), 5);
  Bank(w)->setValue(1);
  // At the lowest bank the key must change nothing, so bank 0 cannot be reached this way.
  QTest::keyClick(Bank(w), Qt::Key_Down);
  EXPECT_EQ(Bank(w)->value(), 1);
}

TEST_F(ParamWindowOnPty, ASetNumberTheBankFieldCannotShowIsWrittenOnlyToAPickedBank)
{
  struct Case
  {
    int number;
    const char* message;
  };
  // One number below the range of the field and one above it. They have messages of their own, as
  // 0 is the default set, which can only be read.
  const Case cases[] = {
      {0, "Der Default-Parametersatz [0] kann nur gelesen und nicht geschrieben werden!"},
      {7, "Parametersatz 7 is no bank of the board (1 to 5) and cannot be written. Choose the bank to "
          "write under \"Parametersatz:\"."},
  };
  w->show();
  ASSERT_TRUE(waitFor([&] { return !sentWith('q').isEmpty(); })) << "the request on showing";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    dialogs.shown.clear();
    // Forgets the earlier requests, including the one on showing, so that the check for no 'q'
    // below covers this write alone.
    sent.clear();
    // A bank the field can show, set before the reply. The reply must not change it, and a write
    // must not take it for the bank the user chose.
    Bank(w)->setValue(2);
    const int before = w->setsReceived();
    answer('Q', 1, set(c.number, "Default"));
    ASSERT_TRUE(waitFor([&] { return w->setsReceived() > before; }));
    EXPECT_FALSE(Pages(w)->isHidden());
    EXPECT_EQ(w->windowTitle(), QString("Parametersatz %1 : Default").arg(c.number));
    EXPECT_EQ(Bank(w)->value(), 2) << "the field keeps the bank it shows";

    // Only "compass fixed" without the compass: the question comes first.
    for (int i = 0; i < 8; ++i)
      Control<QCheckBox>(w, QString("GlobalConfig_%1").arg(i))->setChecked(i == 4);
    dialogs.answers = {MsgResult::No};
    w->VL_WriteParamClick();
    // The question about the compass comes first and the refusal second, and both must have come
    // by the time the click returns.
    ASSERT_EQ(dialogs.shown.size(), 2);
    EXPECT_EQ(dialogs.shown[0].caption, "Hinweis");
    EXPECT_EQ(dialogs.shown[1].caption, "FEHLER");
    EXPECT_EQ(dialogs.shown[1].text, QString::fromUtf8(c.message));
    EXPECT_TRUE(sentWith('q').isEmpty() && sentWith('s').isEmpty()) << "nothing goes to the board";

    // The user picks bank 3: that is where the set goes.
    QTest::keyClick(Bank(w), Qt::Key_Up);
    // One key press goes from 2 to 3. Picking a bank by hand is what makes the set writable.
    ASSERT_EQ(Bank(w)->value(), 3);
    // The boxes are unchanged, so the question about the compass is asked again and needs an
    // answer again.
    dialogs.answers = {MsgResult::No};
    w->VL_WriteParamClick();
    // No wait is needed: the bank is read for the backup, answered by the handler in SetUp, and
    // the 's' sent before the click returns.
    ASSERT_EQ(sentWith('s').size(), 1) << dialogs.shown.last().text.toStdString();
    uint8_t d[100] = {};
    const QByteArray f = sentWith('s')[0];
    ASSERT_GE(DecodePayload(f.mid(1, f.size() - 2), d), 95);
    // The set came with number 0 or 7 and must go out with the bank that was picked.
    EXPECT_EQ(d[0], 3);
    EXPECT_EQ(d[10], 0x10);
  }
}

TEST_F(ParamWindowOnPty, ARestoredBackupNamesTheBankEvenWhenTheFieldShowedItAlready)
{
  w->show();
  // The field shows 2 already and keeps it when set 0 arrives, so restoring bank 2 does not change
  // its value. The window must not depend on a change of the field to learn the bank.
  Bank(w)->setValue(2);
  const int before = w->setsReceived();
  answer('Q', 1, set(0, "Default"));
  ASSERT_TRUE(waitFor([&] { return w->setsReceived() > before; }));
  ParameterSet saved;
  saved.assign(reinterpret_cast<const uint8_t*>(set(2, "Saved").constData()), ParameterSet::kSize);
  const QString path = dir.filePath("2026-12-24_0712_bank2.vlp");
  ASSERT_TRUE(SaveParameterFile(path, saved).ok());
  // Answers in place of the list dialog and picks the file saved above as a backup of bank 2.
  w->setRestoreQuestion(
      [&](const QList<BackupEntry>&, const std::function<ParameterDiff(const BackupEntry&)>&) {
        BackupEntry e;
        e.path = path;
        e.bank = 2;
        return std::optional<BackupEntry>(e);
      });
  w->BRestoreBackupClick();
  EXPECT_EQ(w->windowTitle(), "Parametersatz 2 : Saved");
  w->VL_WriteParamClick();
  // Would be 0 if the window still took the set for number 0, which cannot be written.
  ASSERT_EQ(sentWith('s').size(), 1) << (dialogs.shown.isEmpty() ? ""
                                                                 : dialogs.shown.last().text.toStdString());
  uint8_t d[100] = {};
  const QByteArray f = sentWith('s')[0];
  ASSERT_GE(DecodePayload(f.mid(1, f.size() - 2), d), 95);
  EXPECT_EQ(d[0], 2);
}

TEST_F(ParamWindowOnPty, AReceiverReplyWithFewerChannelsChangesOnlyTheBarsItCarries)
{
  w->show();
  // Builds the data of a 'P' reply: two status bytes, then 16 bits per channel with the low byte
  // first. 80 becomes 50 00 and -1 becomes FF FF in hex.
  const auto channels = [](std::initializer_list<int> values) {
    QByteArray p(2, '\0');
    p[0] = 1;
    for (int v : values) {
      p.append(char(v & 0xFF));
      p.append(char((v >> 8) & 0xFF));
    }
    return p;
  };
  answer('P', 1, channels({10, 20, 30, 40, 50, 60, 70, 80}));
  // Waits for the last channel, so the eight bars are filled before the shorter reply is sent.
  ASSERT_TRUE(waitFor([&] { return Control<RxChannelBars>(w, "RxChannels")->value(7) == 80; }));
  // Four channels are ten bytes; the frame pads them to twelve, so the fifth
  // arrives as 0.
  answer('P', 1, channels({-1, -2, -3, -4}));
  ASSERT_TRUE(waitFor([&] { return Control<RxChannelBars>(w, "RxChannels")->value(0) == -1; }));
  // Channels 1 to 4 are new and the fifth is the 0 from the padding. Channels 6 to 8 are not in
  // the reply and keep their values.
  const int expected[8] = {-1, -2, -3, -4, 0, 60, 70, 80};
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(Control<RxChannelBars>(w, "RxChannels")->value(i), expected[i]) << i;
  // The status bytes alone change no bar; three channels fill nine bytes whole.
  answer('P', 1, QByteArray(2, '\1'));
  answer('P', 1, channels({7, 8, 9}));
  // The replies arrive in the order they were sent, so once the 7 is shown the one with status
  // bytes alone has been handled too.
  ASSERT_TRUE(waitFor([&] { return Control<RxChannelBars>(w, "RxChannels")->value(0) == 7; }));
  // Two status bytes and three channels are eight bytes, padded to nine. The one left over is half
  // a channel and must not touch the fourth bar, which keeps its -4.
  const int after[8] = {7, 8, 9, -4, 0, 60, 70, 80};
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(Control<RxChannelBars>(w, "RxChannels")->value(i), after[i]) << i;
}

// Rules of the fields as a user meets them, keys and all.
struct ParamWindowFields : ::testing::Test
{
  Waiter waiter;
  ScriptedDialogs dialogs;
  ComLink link{waiter};
  TFVL_Config w{link, dialogs};

  void SetUp() override
  {
    // Without this the pages would stay hidden until a board had sent a set, and there would be
    // nothing to type into.
    w.SetNoVl(true);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  }
  void typeAndLeave(const char* name, const QString& keys)
  {
    const int i = field(name);
    // The control's parent is its page, which is brought to the front so that the field can be
    // seen and typed into.
    Pages(&w)->setCurrentWidget(Control<QWidget>(&w, ParamFields()[size_t(i)].name)->parentWidget());
    QLineEdit* e = w.FieldEdit(i);
    e->selectAll();
    // Emptied with a key, so an empty string of keys leaves the field empty when it loses the
    // focus.
    QTest::keyClick(e, Qt::Key_Delete);
    QTest::keyClicks(e, keys);
    // Leaving the field; sent, as other tests on the same display may hold the focus.
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    // sendEvent handles the event before it returns, so the caller can check the corrected text at
    // once.
    QApplication::sendEvent(e, &out);
  }
};

TEST_F(ParamWindowFields, TypingAndLeavingKeepValuesInRange)
{
  ASSERT_FALSE(Pages(&w)->isHidden()) << "/no_vl keeps the pages";
  struct Case
  {
    const char* field;
    const char* keys;
    const char* after;
  };
  // Two steps are covered. Typing drops what does not belong: "3a0-0" leaves 300. Leaving corrects
  // the range: 300 becomes 250, an empty field 0, and a radius of 5 becomes 15. A typed 252
  // becomes 250 as well, so a Poti cannot be entered by its number. The bit mask goes up to 255,
  // and CBAusrichtung accepts a minus sign.
  const Case cases[] = {
      {"CBGyro_P", "3a0-0", "250"},  {"CBGyro_P", "", "0"},           {"CBSchubMax", "252", "250"},
      {"CBGPSMaxRadius", "5", "15"}, {"CBGPSAngleLimit", "30", "30"}, {"CB_J16_Bitmask", "x255", "255"},
      {"CBAusrichtung", "-3", "-3"},
  };
  for (const auto& c : cases) {
    typeAndLeave(c.field, c.keys);
    EXPECT_EQ(w.FieldEdit(field(c.field))->text(), c.after) << c.field << " typed " << c.keys;
  }
}

TEST_F(ParamWindowFields, PotiEntriesOnlyWhereOfferedAndLedsBothWays)
{
  EXPECT_NE(qobject_cast<QComboBox*>(Control<QWidget>(&w, "CBGyro_P")), nullptr);
  EXPECT_EQ(qobject_cast<QComboBox*>(Control<QWidget>(&w, "CBSchubMax")), nullptr);
  // The name belongs to the control the test helpers find, so a search by name does not end at
  // some other widget.
  EXPECT_EQ(w.findChild<QWidget*>("CBGyro_P"), Control<QWidget>(&w, "CBGyro_P"));

  ParameterSet r;
  r[11 + field("CBGyro_P")] = 252;
  r[11 + field("CBSchubMax")] = 252;
  r[11 + field("CB_J16_Bitmask")] = 170;
  w.SetFormState(RecordToForm(r));
  // The same byte, 252, is shown in two ways: as an entry where the field offers Potis, and as a
  // number where it does not.
  EXPECT_EQ(w.FieldEdit(field("CBGyro_P"))->text(), "Poti 2");
  EXPECT_EQ(w.FieldEdit(field("CBSchubMax"))->text(), "252");
  for (int bit = 0; bit < 8; ++bit)
    EXPECT_EQ(Control<ComLed>(&w, QString("J16_%1").arg(bit))->isLit(), bit % 2 == 1) << bit;
  // A click flips one bit of the number: 170 + 1 = 171 for bit 0, then 171 - 128 = 43 for bit 7,
  // which was lit.
  Q_EMIT Control<ComLed>(&w, "J16_0")->clicked();
  EXPECT_EQ(w.FieldEdit(field("CB_J16_Bitmask"))->text(), "171");
  Q_EMIT Control<ComLed>(&w, "J16_7")->clicked();
  EXPECT_EQ(w.FieldEdit(field("CB_J16_Bitmask"))->text(), "43");

  // Typing over a chosen Poti entry makes it a number again.
  typeAndLeave("CB_GPS_P", "77");
  EXPECT_FALSE(w.PotiSelected(field("CB_GPS_P")));
  // Entry 2 is the third Poti, 251 + 2 = 253, and CB_GPS_P is stored at byte 62.
  qobject_cast<QComboBox*>(Control<QWidget>(&w, "CB_GPS_P"))->setCurrentIndex(2);
  ParamFormState f = w.FormState();
  ParameterSet out;
  FormToRecord(f, out);
  EXPECT_EQ(out[62], 253);
}

TEST_F(ParamWindowFields, EnterInAFieldDoesNotCloseTheWindow)
{
  QTest::keyClick(w.FieldEdit(field("CBSchubMin")), Qt::Key_Return);
  EXPECT_TRUE(w.isVisible());
}

TEST_F(ParamWindowFields, EscapeInTheMixerGridRestoresTheLastValue)
{
  w.SetMixerTabVisible(true);
  Pages(&w)->setCurrentWidget(Control<QWidget>(&w, "TabMotorMixer"));
  QLineEdit* e = Control<QLineEdit>(&w, "Mixer_3_2");
  e->selectAll();
  // Typed but not finished, so the cell's last accepted value is still the 0 it began with.
  QTest::keyClicks(e, "99");
  QTest::keyClick(e, Qt::Key_Escape);
  EXPECT_EQ(e->text(), "0");
  EXPECT_TRUE(w.isVisible()) << "Escape in the grid does not close the window";
}

} // namespace

// ---------------------------------------------------------------------------
// Writes nobody asked for, a line that goes away, and what a write shows.

namespace {

// The frames the board answered with, as the receive dispatch handed them on.
struct Answers
{
  int acknowledges = 0; // 'S'
  explicit Answers(Program& p)
  {
    // The subscription keeps a pointer to this object, so it must not be copied or moved, and it
    // has to exist as long as replies are handed on.
    p.dispatcher().subscribe('S', [this](const ReceiveDispatcher::Reply&) { ++acknowledges; });
  }
};

TEST_F(ParamWindowOnSim, AStrayAcknowledgeNeverWritesTheMixer)
{
  Answers answers(*program);
  const QByteArray bank1 = fc().parameterSet(1);
  // Opened with Alt: the mixer tab is shown and the table read.
  w->SetMixerTabVisible(true);
  showAndWaitForSet();
  ASSERT_TRUE(wait([&] { return MixerName(w)->text() == "Quadro"; }));
  // The checks below compare with this number, so they fail on any table sent after this point.
  const int mixerWritesAtStart = int(sentWith('m').size());

  const struct
  {
    const char* name;
    bool closeFirst;
  } steps[] = {{"the window open, no Write pressed", false}, {"after OK closed the window", true}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.closeFirst) {
      // Closing hides the window but does not destroy it, so it can still be reached by replies;
      // that is what the second step tests.
      Control<QPushButton>(w, "BitBtn1")->click();
      ASSERT_TRUE(wait([&] { return !w->isVisible(); }));
      EXPECT_FALSE(w->MixerTabVisible()) << "the tab belongs to one opening";
    }
    // Someone else writes a set (a script, another part of the program): the
    // board's 'S' reaches this window too.
    const int before = answers.acknowledges;
    link.SendFrame('s', BoardAddr(1), QByteArray(bank1));
    // Makes sure the acknowledge has gone through the dispatch before the time without an 'm'
    // starts to count.
    ASSERT_TRUE(wait([&] { return answers.acknowledges > before; }));
    // The mixer went out 352 ms after such an 'S'; give it more than that.
    EXPECT_FALSE(wait([&] { return int(sentWith('m').size()) > mixerWritesAtStart; }, 800));
  }
  EXPECT_TRUE(dialogs.shown.isEmpty());
}

TEST_F(ParamWindowOnSim, SavingWithNothingReadAsksAndNoIsTheDefault)
{
  // The flight controller answers no parameter request (vl-sim --no-param-reply).
  sim.options().parameterSilent = true;
  w->show();
  // The request has gone out and will not be answered, so the window still holds its placeholders.
  ASSERT_TRUE(wait([&] { return sentWith('q').size() >= 1; }));
  const QString path = dir.filePath("nothing.vlp");

  dialogs.fileAnswers = {path};
  dialogs.answers = {MsgResult::No};
  w->BParamSaveClick();
  ASSERT_EQ(dialogs.shown.size(), 1);
  EXPECT_EQ(dialogs.shown[0].caption, "WARNUNG");
  EXPECT_EQ(dialogs.shown[0].buttons, MsgButtons::YesNoDefaultNo);
  EXPECT_TRUE(dialogs.shown[0].text.contains("No parameter set has been read from Pilotra"))
      << dialogs.shown[0].text.toStdString();
  EXPECT_FALSE(QFile::exists(path)) << "placeholders are not saved as the board's";

  // Only a plain Yes saves them.
  dialogs.fileAnswers = {path};
  dialogs.answers = {MsgResult::Yes};
  w->BParamSaveClick();
  ASSERT_TRUE(QFile::exists(path));
  ParameterSet saved;
  ASSERT_TRUE(LoadParameterFile(path, saved).ok());
  // What was saved is the placeholder set with its name "leer", which is why the question comes
  // first.
  EXPECT_EQ(saved.name(), "leer");

  // Once a set has come from the board, saving asks nothing.
  sim.options().parameterSilent = false;
  w->VL_ReadParamClick();
  ASSERT_TRUE(wait([&] { return !Pages(w)->isHidden(); }));
  // Clears the question asked for the earlier saves, so any box left in the list belongs to the
  // save below.
  dialogs.shown.clear();
  const QString board = dir.filePath("board.vlp");
  dialogs.fileAnswers = {board};
  w->BParamSaveClick();
  EXPECT_TRUE(dialogs.shown.isEmpty());
  EXPECT_TRUE(QFile::exists(board));
}

// How the line goes away around a write, and what the window must say.
struct LostLineCase
{
  const char* name;
  enum When { BeforeWrite, WhileTheDiffIsOpen, BoardSilentAfterTheDiff } when;
  const char* says;
  // The backup file is written after the diff was answered, so a line lost before or during the
  // question leaves none. It exists only when the board fell silent after that.
  bool backupTaken;
};

// GoogleTest calls this to print the parameter; without it a failure would show the bytes of the
// struct.
void PrintTo(const LostLineCase& c, std::ostream* os)
{
  *os << c.name;
}

struct ParamWindowLostLine : ParamWindowOnSim, ::testing::WithParamInterface<LostLineCase>
{
  void pull()
  {
    sim.unplug();
    // The port notices the lost line only while events are handled, so the test waits until it has
    // closed and then goes on with a known state.
    ASSERT_TRUE(wait([&] { return !link.port().isOpen(); }));
  }
};

TEST_P(ParamWindowLostLine, TheWindowSaysSoAndNeverWaitsForEver)
{
  const LostLineCase c = GetParam();
  showAndWaitForSet();
  SetName(w)->setText("Changed");
  if (c.when == LostLineCase::BeforeWrite)
    pull();
  // Takes the place of the fixture's question and lets the line fail at exactly this point: after
  // the bank was read and before the set is sent.
  w->setDiffQuestion([&](const TFVL_Config::DiffQuestion&) {
    if (c.when == LostLineCase::WhileTheDiffIsOpen)
      pull();
    if (c.when == LostLineCase::BoardSilentAfterTheDiff)
      sim.options().parameterSilent = true;
    return true; // "Write"
  });
  QElapsedTimer clock;
  clock.start();
  w->VL_WriteParamClick();
  // Back from the click: the write is over one way or another.
  EXPECT_LT(clock.elapsed(), 6000);
  // A title that still says the transfer is running would mean the write was left without an end.
  EXPECT_NE(w->windowTitle(), "Transfering setting...");
  EXPECT_TRUE(Control<QPushButton>(w, "VL_WriteParam")->isEnabled());
  ASSERT_EQ(shownWith("FEHLER"), 1);
  EXPECT_TRUE(dialogs.shown.last().text.contains(QString::fromUtf8(c.says)))
      << dialogs.shown.last().text.toStdString();
  EXPECT_FALSE(dialogs.shown.last().text.contains("No data received")) << "a lost line is no silent board";
  EXPECT_EQ(!w->lastBackups().isEmpty(), c.backupTaken);
  // Nothing happens by itself afterwards.
  EXPECT_FALSE(wait([&] { return dialogs.shown.size() > 1; }, 500));
}

INSTANTIATE_TEST_SUITE_P(
    Write, ParamWindowLostLine,
    ::testing::Values(LostLineCase{"pulled before Write", LostLineCase::BeforeWrite, "Connection lost",
                                   false},
                      LostLineCase{"pulled while the diff is open", LostLineCase::WhileTheDiffIsOpen,
                                   "Connection lost", false},
                      LostLineCase{"no answer to the set", LostLineCase::BoardSilentAfterTheDiff,
                                   "No answer from Pilotra", true}),
    [](const auto& info) {
      // GoogleTest allows only letters, digits and underscores in these names, so the readable
      // names with spaces cannot be used here.
      return std::string(info.param.when == LostLineCase::BeforeWrite          ? "PulledBeforeWrite"
                         : info.param.when == LostLineCase::WhileTheDiffIsOpen ? "PulledWhileTheDiffIsOpen"
                                                                               : "NoAnswerToTheSet");
    });

TEST_F(ParamWindowOnSim, TheWriteDiffShowsEveryMixerByteThatChangesAndTheBackupKeepsTheBoards)
{
  // The board's table holds factors the grid cannot show (-128, 127) and
  // motors 13..16 at 0; the write sends -125, 125 and 0xFF for them.
  QByteArray table = fc().mixer();
  // As a signed byte 0x80 is -128, and 0x7F below is 127. Both lie just outside the -125 to 125 of
  // the grid.
  table[13 + 0] = char(0x80);         // motor 1 Gas: -128
  table[13 + 4 * 1 + 1] = char(0x7F); // motor 2 Nick: 127
  table.replace(13 + 48, 16, QByteArray(16, '\0'));
  fc().setMixer(table);
  w->SetMixerTabVisible(true);
  showAndWaitForSet();
  ASSERT_TRUE(wait([&] { return MixerName(w)->text() == "Quadro"; }));
  // The grid already shows the limited value, so a diff taken from the grid alone would hide that
  // the write changes this byte.
  ASSERT_EQ(Control<QLineEdit>(w, "Mixer_1_0")->text(), "-125");

  w->VL_WriteParamClick();
  ASSERT_TRUE(wait([&] { return w->windowTitle() == "Mixer data successful written."; }, 4000));
  ASSERT_EQ(asked.size(), 1);
  const ParameterDiff& d = asked[0].diff;
  // Gives a copy of the row or nothing, so a missing row fails with the list of fields instead of
  // reading past the end.
  const auto row = [&](const QString& f) -> std::optional<ParameterDiff::Change> {
    for (const auto& c : d.changes)
      if (c.field == f)
        return c;
    return std::nullopt;
  };
  // Motors 13 and 16 change from 0 to 0xFF, which as a signed number is -1.
  const struct
  {
    const char* field;
    const char* board;
    const char* sent;
  } rows[] = {{"Motor 1 Gas", "-128", "-125"},
              {"Motor 2 Nick", "127", "125"},
              {"Motor 13 Gas", "0", "-1"},
              {"Motor 16 Yaw", "0", "-1"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.field);
    const auto c = row(r.field);
    ASSERT_TRUE(c.has_value()) << fieldsOf(d).join(", ").toStdString();
    EXPECT_EQ(c->oldValue, r.board);
    EXPECT_EQ(c->newValue, r.sent);
  }
  // The two factors outside the grid's range, and 4 motors with 4 factors each for motors 13 to
  // 16: 18 rows. The parameter set was not edited and adds none.
  EXPECT_EQ(d.size(), 2 + 16) << "and nothing the write does not change";
  // What went out is what the diff said.
  const QByteArray m = fc().mixer();
  EXPECT_EQ(int8_t(m[13]), -125);
  EXPECT_EQ(int8_t(m[13 + 5]), 125);
  EXPECT_EQ(m.mid(13 + 48), QByteArray(16, char(0xFF)));

  // The backup holds the board's bytes as they were read.
  ASSERT_EQ(w->lastBackups().size(), 2);
  QFile backup(w->lastBackups()[1]);
  ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
  const QString text = QString::fromLatin1(backup.readAll());
  // The same motor keys appear under every column, so the search begins at the heading of the
  // column wanted. The equals sign in the pattern keeps Motor1 from matching Motor13.
  const QString gas = text.mid(text.indexOf("[Gas]"));
  EXPECT_TRUE(gas.contains(QRegularExpression("Motor1 ?= ?-128\\r?\\n"))) << text.toStdString();
  EXPECT_TRUE(gas.contains(QRegularExpression("Motor13 ?= ?0\\r?\\n"))) << text.toStdString();
  const QString nick = text.mid(text.indexOf("[Nick]"));
  EXPECT_TRUE(nick.contains(QRegularExpression("Motor2 ?= ?127\\r?\\n"))) << text.toStdString();
}

TEST_F(ParamWindowOnSim, EepromReinitAsksWithNoAsTheDefaultAndBacksUpEveryBankFirst)
{
  TFMain& main = program->FMain();
  main.SetBoardAddress(BoardAddr(1));
  QByteArray bank3 = fc().parameterSet(3);
  // Filled up with zeros to 11 characters, so nothing of the longer "Beginner" is left behind
  // "Mine".
  bank3.replace(83, 11, QByteArray("Mine").leftJustified(11, '\0'));
  fc().setParameterSet(3, bank3);

  // The board does not answer the parameter requests: asked again, No stops.
  sim.options().parameterSilent = true;
  // Yes to erasing, then No when the window reports that the backup failed.
  dialogs.answers = {MsgResult::Yes, MsgResult::No};
  main.BResetClick();
  ASSERT_EQ(dialogs.shown.size(), 2);
  EXPECT_EQ(dialogs.shown[0].caption, "EEPROM initalisieren...");
  EXPECT_EQ(dialogs.shown[0].buttons, MsgButtons::YesNoDefaultNo) << "Enter must not wipe every set";
  EXPECT_TRUE(dialogs.shown[1].text.contains("could not be backed up"))
      << dialogs.shown[1].text.toStdString();
  EXPECT_EQ(dialogs.shown[1].buttons, MsgButtons::YesNoDefaultNo);
  EXPECT_EQ(fc().parameterSet(3), bank3) << "nothing erased";
  // 'R' is the frame that leads to the bootloader, so its absence shows the procedure stopped
  // before it touched the board.
  EXPECT_TRUE(sentWith('R').isEmpty());

  // The board answers: every bank is on disk before the bootloader is reached.
  sim.options().parameterSilent = false;
  dialogs.shown.clear();
  dialogs.answers = {MsgResult::Yes};
  QStringList onDiskAtReset;
  // Lists the folder at the moment the first 'R' goes out. Looking afterwards could not tell
  // whether the files were there in time.
  QObject::connect(&link, &ComLink::frameWritten, [&](const QByteArray& f) {
    if (f.size() > 2 && f[2] == 'R' && onDiskAtReset.isEmpty())
      onDiskAtReset = QDir(backups).entryList({"*.vlp"}, QDir::Files);
  });
  main.BResetClick();
  EXPECT_EQ(dialogs.shown.size(), 1) << dialogs.shown.last().text.toStdString();
  EXPECT_EQ(onDiskAtReset.size(), 5) << onDiskAtReset.join(", ").toStdString();
  ASSERT_EQ(w->lastBackups().size(), 5);
  ParameterSet kept;
  // The backups are listed in the order of the banks, so index 2 is bank 3, as the end of the file
  // name confirms.
  ASSERT_TRUE(LoadParameterFile(w->lastBackups()[2], kept).ok());
  EXPECT_EQ(kept.name(), "Mine");
  EXPECT_TRUE(w->lastBackups()[2].endsWith("_bank3.vlp"));
  // And the EEPROM was re-initialised: the board starts with its defaults.
  ASSERT_TRUE(wait([&] { return fc().parameterSet(3).mid(83, 4) != "Mine"; }, 10000));
}

} // namespace
