// Takes a picture of every page of the parameter window against the
// simulated flight controller: param_screenshots OUTPUT_DIR (run under X).
#include "ParamShots.h"
#include "app/QtDialogs.h"
#include "app/TFMain.h"
#include "common/Controls.h"
#include "common/ScriptedDialogs.h"
#include "core/Waiter.h"
#include "link/ComLink.h"
#include "params/ParamDiffDialog.h"
#include "params/TFVL_Config.h"
#include "sim/SimBoardSet.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

// Scripted answers, or from some point on the program's real boxes, to take
// a picture of one.
struct SwitchableDialogs : ScriptedDialogs
{
  QtDialogs real;
  bool useReal = false;
  MsgResult MsgBox(const QString& caption, const QString& text, MsgIcon icon, MsgButtons buttons) override
  {
    return useReal ? real.MsgBox(caption, text, icon, buttons)
                   : ScriptedDialogs::MsgBox(caption, text, icon, buttons);
  }
};

} // namespace

int main(int argc, char** argv)
{
  QApplication app(argc, argv);
  ParamShotRig<SwitchableDialogs> rig;
  // A set that shows both states of the flip arrows and the output LEDs.
  QByteArray set;
  if (!rig.start(argc, argv, "param_screenshots", [&](SimBoard& fc) {
        set = fc.parameterSet(3);
        set[77] = 0x05;
        set[56] = char(170);
        set[58] = char(0x0F);
        fc.setParameterSet(3, set);
      }))
    return 1;
  const QString& out = rig.out;
  SimBoardSet& sim = rig.sim;
  Waiter& waiter = rig.waiter;
  SwitchableDialogs& dialogs = rig.dialogs;
  ComLink& link = rig.link;
  TFVL_Config* w = rig.w;
  w->SetMixerTabVisible(true);
  w->show();
  waiter.WaitUntil(
      [&] {
        return !Control<QTabWidget>(w, "PageControl1")->isHidden() &&
               Control<QLineEdit>(w, "EMixerName")->text() != "leer";
      },
      5000);
  // Live receiver channels on the first page.
  for (int i = 0; i < 5; ++i) {
    link.SendFrame('p', BoardAddr(1));
    waiter.Delay(60);
  }
  int shots = 0;
  for (int i = 0; i < Control<QTabWidget>(w, "PageControl1")->count(); ++i) {
    if (!Control<QTabWidget>(w, "PageControl1")->isTabVisible(i))
      continue;
    Control<QTabWidget>(w, "PageControl1")->setCurrentIndex(i);
    waiter.Delay(150);
    QString name = Control<QTabWidget>(w, "PageControl1")->tabText(i).toLower();
    name.replace(QChar(0xF6), "oe").replace(QChar(0xE4), "ae");
    name.replace(QRegularExpression("[^a-z0-9]+"), "-");
    name.remove(QRegularExpression("^-|-$"));
    const QString file = QString("%1/param-window-%2-%3.png").arg(out).arg(i, 2, 10, QChar('0')).arg(name);
    if (!w->grab().save(file))
      return 1;
    std::printf("%s\n", qPrintable(file));
    ++shots;
  }

  // Before a write: what will change on the board, then the write. Two
  // earlier backups stand in the list beside the one this write takes.
  QTemporaryDir backups;
  w->setBackupFolder(backups.path());
  ParameterBackup store(backups.path());
  ParameterSet earlier;
  earlier.assign(reinterpret_cast<const uint8_t*>(set.constData()), ParameterSet::kSize);
  store.saveSet(earlier, 3, QDateTime::currentDateTime().addDays(-1));
  earlier.setName("Acro");
  store.saveSet(earlier, 2, QDateTime::currentDateTime().addDays(-3));
  Control<QTabWidget>(w, "PageControl1")->setCurrentWidget(Control<QWidget>(w, "TabConfig"));
  w->FieldEdit(ParamFieldIndex("CBSchubMax"))->setText("180");
  qobject_cast<QComboBox*>(Control<QWidget>(w, "CBGyro_P"))->setCurrentIndex(1);
  Control<QLineEdit>(w, "EName")->setText("Evening");
  Control<QCheckBox>(w, "GlobalConfig_5")->setChecked(!Control<QCheckBox>(w, "GlobalConfig_5")->isChecked());
  Control<QLineEdit>(w, "Mixer_1_1")->setText("60");
  shootWhenOpen<ParamDiffDialog>(waiter, out + "/param-diff-before-write.png",
                                 [](ParamDiffDialog* d) { Control<QPushButton>(d, "BGo")->click(); });
  w->VL_WriteParamClick();
  waiter.WaitUntil([&] { return w->windowTitle() == "Mixer data successful written."; }, 5000);
  shots += w->lastBackups().isEmpty() ? -100 : 0;

  shootWhenOpen<ParamRestoreDialog>(
      waiter, out + "/param-restore-backup.png", [](ParamRestoreDialog* d) { d->reject(); },
      [](ParamRestoreDialog* d) { d->select(2); }); // yesterday's
  w->BRestoreBackupClick();

  // The line is pulled, then Write: the window says so at once. The picture
  // shows the box over the window, as the screen has them.
  dialogs.real.setParent(w);
  dialogs.useReal = true;
  sim.unplug();
  waiter.WaitUntil([&] { return !link.port().isOpen(); }, 3000);
  auto* t = new QTimer;
  t->setInterval(50);
  QObject::connect(t, &QTimer::timeout, [&, t] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box)
      return;
    t->stop();
    t->deleteLater();
    waiter.Delay(300);
    const QRect area = w->frameGeometry().united(box->frameGeometry()).adjusted(-8, -8, 8, 8);
    const QString file = out + "/param-write-connection-lost.png";
    if (QGuiApplication::primaryScreen()
            ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
            .save(file))
      std::printf("%s\n", qPrintable(file));
    box->accept();
  });
  t->start();
  w->VL_WriteParamClick();

  w->hide();
  link.port().close();
  return shots > 0 ? 0 : 1;
}
