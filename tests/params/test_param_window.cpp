// The parameter window against the simulated flight controller over a real
// pty, with the main window's receive dispatch in between.
#include "app/Program.h"
#include "app/TFMain.h"
#include "common/ScriptedDialogs.h"
#include "core/Waiter.h"
#include "link/ComLink.h"
#include "params/RxChannelBars.h"
#include "params/TFVL_Config.h"
#include "sim/SimBoardSet.h"
#include "widgets/ComLed.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

int field(const char* name)
{
  return ParamFieldIndex(name);
}

SimOptions flightControllerOnly()
{
  SimOptions o;
  o.topology = SimOptions::Topology::FlightControllerOnly;
  return o;
}

struct ParamWindowOnSim : ::testing::Test
{
  QTemporaryDir dir;
  SimBoardSet sim{flightControllerOnly()};
  Waiter waiter;
  ScriptedDialogs dialogs;
  ComLink link{waiter, dialogs};
  std::unique_ptr<Program> program;
  TFVL_Config* w = nullptr;
  QList<bool> poll; // what the window asked of the debug window's poll timer
  QList<QByteArray> sent;
  QList<bool> pollRunningAtSend; // per frame sent: was the poll running then?

  void SetUp() override
  {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    ASSERT_TRUE(sim.start()) << sim.errorText().toStdString();
    program = std::make_unique<Program>(link, CommandLine{});
    w = &program->FVL_Config();
    w->setPollTimer([this](bool run) { poll << run; });
    link.port().setPortName(sim.devicePath());
    ASSERT_TRUE(link.port().open()) << link.port().errorText().toStdString();
    QObject::connect(&link, &ComLink::frameWritten, [this](const QByteArray& f) {
      sent << f;
      pollRunningAtSend << (poll.isEmpty() || poll.last());
    });
  }
  void TearDown() override
  {
    w->hide();
    link.port().close();
  }

  SimBoard& fc() { return *sim.board(SimBoard::FlightController); }
  bool wait(const std::function<bool()>& cond, int ms = 3000) { return waiter.WaitUntil(cond, ms); }
  QList<QByteArray> sentWith(char letter) const
  {
    QList<QByteArray> out;
    for (const QByteArray& f : sent)
      if (f.size() > 2 && f[2] == letter)
        out << f;
    return out;
  }
  void showAndWaitForSet()
  {
    w->show();
    ASSERT_TRUE(wait([&] { return !w->PageControl1->isHidden(); }))
        << "the 255 request on showing is answered";
  }
  int shownWith(const QString& caption) const
  {
    int n = 0;
    for (const auto& s : dialogs.shown)
      n += s.caption == caption ? 1 : 0;
    return n;
  }
  QByteArray record() const
  {
    return QByteArray(reinterpret_cast<const char*>(w->parameterSet().bytes.data()), ParameterSet::kSize);
  }
};

TEST_F(ParamWindowOnSim, ReadEditWriteAndReadBackKeepsEveryByte)
{
  // Bank 3 as the board keeps it, with its own bytes 79..82.
  QByteArray bank3 = fc().parameterSet(3);
  bank3[79] = char(0xDE);
  bank3[80] = char(0xAD);
  bank3[81] = char(0x01);
  bank3[82] = char(0xFE);
  bank3[30] = 7;
  fc().setParameterSet(3, bank3);

  showAndWaitForSet();
  EXPECT_EQ(sentWith('q').size(), 1);
  const int before = w->setsReceived();
  w->SE_ParamSet->setValue(3);
  poll.clear();
  w->VL_ReadParamClick();
  ASSERT_TRUE(wait([&] { return w->setsReceived() > before; }));
  EXPECT_EQ(poll, (QList<bool>{false, true})) << "the poll pauses around the request";
  ASSERT_EQ(sentWith('q').size(), 2);
  EXPECT_FALSE(pollRunningAtSend[sent.indexOf(sentWith('q').last())])
      << "the read request goes out while it is off";
  EXPECT_EQ(record(), bank3);
  EXPECT_EQ(w->SE_ParamSet->value(), 3);
  EXPECT_EQ(w->windowTitle(), "Parametersatz 3 : Beginner");
  EXPECT_EQ(w->FieldEdit(field("CBStick_P"))->text(), QString::number(uint8_t(bank3[17])));

  // Edits on several pages.
  auto* gyroP = qobject_cast<QComboBox*>(w->Fields[size_t(field("CBGyro_P"))]);
  ASSERT_NE(gyroP, nullptr);
  gyroP->setCurrentIndex(1); // Poti 2
  w->FieldEdit(field("CBSchubMax"))->setText("180");
  w->EName->setText("Edited");
  w->GlobalConfigItems[6]->setChecked(true);
  w->LoopLeft->setChecked(true);
  w->SE_Channels[0]->setValue(5);
  w->ChkServoNickInvert->setChecked(true);

  poll.clear();
  w->VL_WriteParamClick();
  ASSERT_TRUE(wait([&] { return w->windowTitle() == "Setting successful written."; }));
  EXPECT_EQ(poll, (QList<bool>{false, true}));
  ASSERT_EQ(sentWith('s').size(), 1);
  EXPECT_FALSE(pollRunningAtSend[sent.indexOf(sentWith('s')[0])]);
  QByteArray expected = bank3;
  expected[1] = 75;
  expected[2] = 5;
  expected[10] = char(uint8_t(bank3[10]) | 0x40);
  expected[21] = char(180);
  expected[24] = char(252);
  expected[77] = char(uint8_t(bank3[77]) | 0x04);
  expected[78] = 1;
  for (int i = 83; i < 95; ++i)
    expected[i] = 0;
  expected.replace(83, 6, "Edited");
  EXPECT_EQ(fc().parameterSet(3), expected) << "what the board stored";

  // The pages forget, the board tells again.
  w->SetFormState(ParamFormState::Initial());
  w->VL_ReadParamClick();
  ASSERT_TRUE(wait([&] { return w->EName->text() == "Edited"; }));
  EXPECT_EQ(record(), expected) << "every byte, 79..82 included";
  EXPECT_TRUE(w->PotiSelected(field("CBGyro_P")));
  EXPECT_EQ(w->FieldEdit(field("CBGyro_P"))->text(), "Poti 2");
  EXPECT_EQ(dialogs.shown.size(), 0);
}

TEST_F(ParamWindowOnSim, OtherRevisionHidesThePagesUntilACompatibleSetArrives)
{
  showAndWaitForSet();
  sim.options().parameterRevision = 74;
  w->VL_ReadParamClick();
  ASSERT_TRUE(wait([&] { return shownWith("WARNUNG") == 1; }));
  // The set number of the refused set (the bank last shown).
  EXPECT_TRUE(dialogs.shown[0].text.startsWith("3 Pilotra is NOT compatible"))
      << dialogs.shown[0].text.toStdString();
  EXPECT_TRUE(w->PageControl1->isHidden());
  EXPECT_FALSE(w->VL_WriteParam->isEnabled()) << "nothing to write to a board of another revision";
  EXPECT_FALSE(wait([&] { return shownWith("FEHLER") > 0; }, 1500)) << "an answer came: no \"no data\" box";

  sim.options().parameterRevision = 75;
  w->VL_ReadParamClick();
  ASSERT_TRUE(wait([&] { return !w->PageControl1->isHidden(); }));
  EXPECT_TRUE(w->PageControl1->isEnabled());
  EXPECT_TRUE(w->VL_WriteParam->isEnabled());
  EXPECT_EQ(dialogs.shown.size(), 1);
}

TEST_F(ParamWindowOnSim, NoReplyReportsNoDataAfterASecond)
{
  sim.options().parameterSilent = true;
  w->show();
  QElapsedTimer t;
  t.start();
  w->VL_ReadParamClick();
  ASSERT_TRUE(wait([&] { return !dialogs.shown.isEmpty(); }, 4000));
  EXPECT_GE(t.elapsed(), 900);
  EXPECT_EQ(dialogs.shown[0].caption, "FEHLER");
  EXPECT_EQ(dialogs.shown[0].text, "Keine Daten von Pilotra empfangen !\n\nNo data received from Pilotra !");
  EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::Error);
  EXPECT_TRUE(w->PageControl1->isHidden());
  EXPECT_TRUE(w->PageControl1->isEnabled());
}

TEST_F(ParamWindowOnSim, BankZeroIsNeverWrittenAndUnansweredQuestionsKeepTheBits)
{
  showAndWaitForSet();
  // Only "compass fixed" without the compass: the question, answered No.
  for (int i = 0; i < 8; ++i)
    w->GlobalConfigItems[size_t(i)]->setChecked(i == 4);
  dialogs.answers = {MsgResult::No};
  w->SE_ParamSet->setValue(0);
  w->VL_WriteParamClick();
  ASSERT_EQ(dialogs.shown.size(), 2);
  EXPECT_EQ(dialogs.shown[0].caption, "Hinweis");
  EXPECT_TRUE(dialogs.shown[0].text.startsWith("'Kompass: Ausrichtung fest'"));
  EXPECT_EQ(dialogs.shown[0].buttons, MsgButtons::YesNo);
  EXPECT_EQ(dialogs.shown[1].caption, "FEHLER");
  EXPECT_EQ(dialogs.shown[1].text,
            "Der Default-Parametersatz [0] kann nur gelesen und nicht geschrieben werden!");
  EXPECT_TRUE(sentWith('s').isEmpty());
  EXPECT_EQ(w->parameterSet()[10], 0x10) << "No keeps bit 4 alone";

  w->SE_ParamSet->setValue(2);
  dialogs.answers = {MsgResult::No};
  w->VL_WriteParamClick();
  ASSERT_TRUE(wait([&] { return w->windowTitle() == "Setting successful written."; }));
  EXPECT_EQ(uint8_t(fc().parameterSet(2)[10]), 0x10);
}

TEST_F(ParamWindowOnSim, FieldThatIsNotANumberIsReportedAndKeepsItsByte)
{
  showAndWaitForSet();
  const int login = field("CBGPS_PH_Login_time");
  const uint8_t kept = w->parameterSet()[11 + login];
  w->FieldEdit(login)->setText("abc");
  w->VL_WriteParamClick();
  ASSERT_EQ(dialogs.shown.size(), 1);
  EXPECT_EQ(dialogs.shown[0].caption, QString::number(login));
  EXPECT_EQ(dialogs.shown[0].text, "Fehler in Wert");
  EXPECT_EQ(w->FieldEdit(login)->text(), QString::number(kept));
  ASSERT_TRUE(wait([&] { return w->windowTitle() == "Setting successful written."; }));
  EXPECT_EQ(uint8_t(fc().parameterSet(w->SE_ParamSet->value())[11 + login]), kept);
}

TEST_F(ParamWindowOnSim, ReceiverChannelsFollowTheBoardWhileVisible)
{
  showAndWaitForSet();
  link.SendFrame('p', 1);
  ASSERT_TRUE(wait([&] {
    for (int i = 0; i < 8; ++i)
      if (w->RxChannels->value(i) != 0)
        return true;
    return false;
  }));
  for (int i = 0; i < 8; ++i) {
    EXPECT_GE(w->RxChannels->value(i), -125);
    EXPECT_LE(w->RxChannels->value(i), 125);
  }
}

TEST_F(ParamWindowOnSim, MixerIsReadAfterTheSetAndWrittenAfterTheAcknowledge)
{
  w->SetMixerTabVisible(true);
  showAndWaitForSet();
  ASSERT_TRUE(wait([&] { return w->EMixerName->text() == "Quadro"; }));
  EXPECT_EQ(w->MixerFields[1][1]->text(), "-64");
  for (int c = 1; c < 4; ++c)
    EXPECT_TRUE(w->MixerStatus[size_t(c)]->property("balanced").toBool()) << c;
  EXPECT_EQ(w->MixerStatus[1]->toolTip(), "Values are okay");
  EXPECT_TRUE(w->MixerStatus[0]->pixmap().isNull()) << "the Gas column has no check";

  // A changed Nick factor warns on Nick only.
  w->MixerFields[0][1]->setText("60");
  Q_EMIT w->MixerFields[0][1]->editingFinished();
  EXPECT_FALSE(w->MixerStatus[1]->property("balanced").toBool());
  EXPECT_EQ(w->MixerStatus[1]->toolTip(), "Please check your values !");
  EXPECT_TRUE(w->MixerStatus[2]->property("balanced").toBool());
  // Out of range: the nearer bound.
  w->MixerFields[11][3]->setText("-200");
  Q_EMIT w->MixerFields[11][3]->editingFinished();
  EXPECT_EQ(w->MixerFields[11][3]->text(), "-125");
  w->EMixerName->setText("Quadro2");

  w->VL_WriteParamClick();
  ASSERT_TRUE(wait([&] { return w->windowTitle() == "Mixer data successful written."; }, 4000));
  const QByteArray m = fc().mixer();
  ASSERT_EQ(m.size(), 77);
  EXPECT_EQ(m[0], 1);
  EXPECT_EQ(m.mid(1, 12), QByteArray("Quadro2\0\0\0\0\0", 12));
  EXPECT_EQ(int8_t(m[13 + 1]), 60);
  EXPECT_EQ(int8_t(m[13 + 4 * 11 + 3]), -125);
  EXPECT_EQ(m.mid(13 + 48), QByteArray(16, char(0xFF)));
  EXPECT_EQ(dialogs.shown.size(), 0);
}

TEST_F(ParamWindowOnSim, MixerOfAnotherRevisionIsRefused)
{
  sim.options().mixerRevision = 2;
  w->SetMixerTabVisible(true);
  showAndWaitForSet();
  ASSERT_TRUE(wait([&] { return !dialogs.shown.isEmpty(); }));
  EXPECT_EQ(dialogs.shown[0].caption, "ERROR");
  EXPECT_EQ(dialogs.shown[0].text, "Read Error - Mixer data incompatible !");
  EXPECT_EQ(w->EMixerName->text(), "leer");
}

TEST_F(ParamWindowOnSim, MixerTabOnlyWithAltAndNoMixerTrafficWithout)
{
  showAndWaitForSet();
  EXPECT_FALSE(w->PageControl1->isTabVisible(w->PageControl1->indexOf(w->TabMotorMixer)));
  EXPECT_FALSE(w->PageControl1->isTabVisible(w->PageControl1->indexOf(w->TabAusrichtung)));
  w->VL_WriteParamClick();
  ASSERT_TRUE(wait([&] { return w->windowTitle() == "Setting successful written."; }));
  EXPECT_FALSE(wait([&] { return !sentWith('m').isEmpty(); }, 500));
  EXPECT_TRUE(sentWith('n').isEmpty());
  w->SetMixerTabVisible(true);
  EXPECT_TRUE(w->PageControl1->isTabVisible(w->PageControl1->indexOf(w->TabMotorMixer)));
  EXPECT_EQ(w->PageControl1->tabText(w->PageControl1->indexOf(w->TabMotorMixer)), "# Mixer-Setup  #");
}

TEST_F(ParamWindowOnSim, FilesSaveLoadRefuseAndCancelRestore)
{
  showAndWaitForSet();
  const QByteArray board = record();
  w->EName->setText("Saved");
  w->FieldEdit(field("CBSchubMin"))->setText("33");
  const QString path = dir.filePath("mine"); // no extension typed
  dialogs.fileAnswers = {path};
  w->BParamSaveClick();
  ASSERT_TRUE(QFile::exists(path + ".vlp"));
  EXPECT_TRUE(sentWith('s').isEmpty()) << "saving writes nothing to the board";

  // Edited but neither written nor saved: a cancelled load shows the record.
  w->FieldEdit(field("CBSchubMin"))->setText("99");
  w->BParamLoadClick();
  EXPECT_EQ(w->FieldEdit(field("CBSchubMin"))->text(), "33");

  QFile newer(dir.filePath("newer.vlp"));
  ASSERT_TRUE(newer.open(QIODevice::WriteOnly));
  newer.write("[Setup]\r\nName=Newer\r\nIniVersion=2\r\n[Others]\r\nMinGas=1\r\n");
  newer.close();
  w->FieldEdit(field("CBSchubMin"))->setText("44");
  dialogs.fileAnswers = {newer.fileName()};
  w->BParamLoadClick();
  ASSERT_EQ(dialogs.shown.size(), 1);
  EXPECT_EQ(dialogs.shown[0].caption, "Error");
  EXPECT_EQ(dialogs.shown[0].text, "Parameterfile incompatible !");
  EXPECT_EQ(w->FieldEdit(field("CBSchubMin"))->text(), "44") << "the window keeps its fields";
  EXPECT_EQ(w->parameterSet().name(), "Saved");

  // A hand-edited file with a J16 pattern loads into the pages and the LEDs.
  QFile hand(dir.filePath("hand.vlp"));
  ASSERT_TRUE(hand.open(QIODevice::WriteOnly));
  hand.write("[setup]\nname=Hand\niniversion=1\n[output]\nj16_bitmask=170\n");
  hand.close();
  dialogs.fileAnswers = {hand.fileName()};
  w->BParamLoadClick();
  EXPECT_EQ(w->EName->text(), "Hand");
  EXPECT_EQ(w->FieldEdit(field("CB_J16_Bitmask"))->text(), "170");
  for (int bit = 0; bit < 8; ++bit)
    EXPECT_EQ(w->J16[size_t(bit)]->isLit(), bit % 2 == 1) << bit;
  EXPECT_EQ(record().mid(79, 4), board.mid(79, 4)) << "the board's bytes stay";
  EXPECT_TRUE(sentWith('s').isEmpty()) << "loading writes nothing to the board";

  const QString unreadable = dir.filePath("nothere.vlp");
  dialogs.fileAnswers = {unreadable};
  w->BParamLoadClick();
  ASSERT_EQ(dialogs.shown.size(), 2);
  EXPECT_TRUE(dialogs.shown[1].text.contains("nothere.vlp")) << dialogs.shown[1].text.toStdString();
}

TEST_F(ParamWindowOnSim, MixerFilesAndTheMotorPictureByName)
{
  // The picture lies in the current folder under the table's name.
  const QString before = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir.path()));
  QImage picture(40, 40, QImage::Format_RGB32);
  picture.fill(Qt::blue);
  ASSERT_TRUE(picture.save("Quadro.bmp"));

  w->SetMixerTabVisible(true);
  showAndWaitForSet();
  ASSERT_TRUE(wait([&] { return w->EMixerName->text() == "Quadro"; }));
  EXPECT_EQ(w->ImageMixer->property("picture").toString(), "Quadro.bmp");

  w->EMixerName->setText("../Quadro");
  dialogs.fileAnswers = {dir.filePath("hexa")};
  w->BsaveMixerClick();
  EXPECT_EQ(w->ImageMixer->property("picture").toString(), "Quadro.bmp")
      << "only a file name, in this folder";
  ASSERT_TRUE(QFile::exists(dir.filePath("hexa.vlm")));

  w->EMixerName->setText("Nothing");
  w->MixerFields[0][0]->setText("5");
  dialogs.fileAnswers = {dir.filePath("hexa.vlm")};
  w->BloadMixerClick();
  EXPECT_EQ(w->EMixerName->text(), "../Quadro");
  EXPECT_EQ(w->MixerFields[0][0]->text(), "64");
  EXPECT_TRUE(w->MixerStatus[1]->property("balanced").toBool());

  w->EMixerName->setText("Missing");
  dialogs.fileAnswers = {dir.filePath("missing.vlm")};
  w->BsaveMixerClick();
  EXPECT_TRUE(w->ImageMixer->property("picture").toString().isEmpty());
  EXPECT_TRUE(w->ImageMixer->pixmap().isNull()) << "no picture of that name: cleared";
  QDir::setCurrent(before);
  EXPECT_TRUE(sentWith('m').isEmpty()) << "files never write to the board";
}

TEST_F(ParamWindowOnSim, SetNumberTheBankFieldCannotShowIsNotWrittenElsewhere)
{
  showAndWaitForSet();
  uint8_t set[96] = {};
  set[0] = 7;
  set[1] = 75;
  w->ParameterSetAccepted(7, set, 96);
  EXPECT_EQ(w->SE_ParamSet->value(), 0);
  w->VL_WriteParamClick();
  EXPECT_TRUE(sentWith('s').isEmpty());
  ASSERT_FALSE(dialogs.shown.isEmpty());
  EXPECT_EQ(dialogs.shown.last().caption, "FEHLER");
}

// Rules of the fields as a user meets them, keys and all.
struct ParamWindowFields : ::testing::Test
{
  Waiter waiter;
  ScriptedDialogs dialogs;
  ComLink link{waiter, dialogs};
  TFVL_Config w{link};

  void SetUp() override
  {
    w.NoVl = true;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  }
  void typeAndLeave(const char* name, const QString& keys)
  {
    const int i = field(name);
    w.PageControl1->setCurrentWidget(w.Fields[size_t(i)]->parentWidget());
    QLineEdit* e = w.FieldEdit(i);
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Delete);
    QTest::keyClicks(e, keys);
    // Leaving the field; sent, as other tests on the same display may hold the focus.
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(e, &out);
  }
};

TEST_F(ParamWindowFields, TypingAndLeavingKeepValuesInRange)
{
  ASSERT_FALSE(w.PageControl1->isHidden()) << "/no_vl keeps the pages";
  struct Case
  {
    const char* field;
    const char* keys;
    const char* after;
  };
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
  EXPECT_NE(qobject_cast<QComboBox*>(w.Fields[size_t(field("CBGyro_P"))]), nullptr);
  EXPECT_EQ(qobject_cast<QComboBox*>(w.Fields[size_t(field("CBSchubMax"))]), nullptr);
  EXPECT_EQ(w.findChild<QWidget*>("CBGyro_P"), w.Fields[size_t(field("CBGyro_P"))]);

  ParameterSet r;
  r[11 + field("CBGyro_P")] = 252;
  r[11 + field("CBSchubMax")] = 252;
  r[11 + field("CB_J16_Bitmask")] = 170;
  w.SetFormState(RecordToForm(r));
  EXPECT_EQ(w.FieldEdit(field("CBGyro_P"))->text(), "Poti 2");
  EXPECT_EQ(w.FieldEdit(field("CBSchubMax"))->text(), "252");
  for (int bit = 0; bit < 8; ++bit)
    EXPECT_EQ(w.J16[size_t(bit)]->isLit(), bit % 2 == 1) << bit;
  Q_EMIT w.J16[0]->clicked();
  EXPECT_EQ(w.FieldEdit(field("CB_J16_Bitmask"))->text(), "171");
  Q_EMIT w.J16[7]->clicked();
  EXPECT_EQ(w.FieldEdit(field("CB_J16_Bitmask"))->text(), "43");

  // Typing over a chosen Poti entry makes it a number again.
  typeAndLeave("CB_GPS_P", "77");
  EXPECT_FALSE(w.PotiSelected(field("CB_GPS_P")));
  qobject_cast<QComboBox*>(w.Fields[size_t(field("CB_GPS_P"))])->setCurrentIndex(2);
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
  w.PageControl1->setCurrentWidget(w.TabMotorMixer);
  QLineEdit* e = w.MixerFields[2][2];
  e->selectAll();
  QTest::keyClicks(e, "99");
  QTest::keyClick(e, Qt::Key_Escape);
  EXPECT_EQ(e->text(), "0");
  EXPECT_TRUE(w.isVisible()) << "Escape in the grid does not close the window";
}

} // namespace
