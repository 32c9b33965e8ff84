// Pictures of the parameter window's finder for docs/: finder_screenshots
// OUTPUT_DIR (run under X). The list of matches for a typed text, and
// "Differs from defaults..." with its tick boxes.
#include "ParamShots.h"
#include "common/Controls.h"
#include "params/ParamDiffDialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>

int main(int argc, char** argv)
{
  QApplication app(argc, argv);
  ParamShotRig<> rig;
  if (!rig.start(argc, argv, "finder_screenshots"))
    return 1;
  const QString& out = rig.out;
  Waiter& waiter = rig.waiter;
  TFVL_Config* w = rig.w;
  w->move(20, 20);
  w->show();
  w->activateWindow();
  waiter.WaitUntil([&] { return !Control<QTabWidget>(w, "PageControl1")->isHidden(); }, 5000);
  bool ok = true;

  // The list of matches is a window of its own: the picture is the screen
  // around the window.
  Control<QLineEdit>(w, "EParamFind")->setFocus();
  QTest::keyClicks(Control<QLineEdit>(w, "EParamFind"), "gyro");
  waiter.WaitUntil([&] { return Control<QLineEdit>(w, "EParamFind")->completer()->popup()->isVisible(); },
                   3000);
  waiter.Delay(300);
  const QRect area =
      w->frameGeometry().united(Control<QLineEdit>(w, "EParamFind")->completer()->popup()->geometry());
  const QString list = out + "/param-finder.png";
  ok = QGuiApplication::primaryScreen()
           ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
           .save(list) &&
       ok;
  std::printf("%s\n", qPrintable(list));
  Control<QLineEdit>(w, "EParamFind")->completer()->popup()->hide();
  w->FindParameter("gyro p");
  waiter.Delay(200);
  const QString jumped = out + "/param-finder-jumped.png";
  ok = w->grab().save(jumped) && ok;
  std::printf("%s\n", qPrintable(jumped));

  bool diffSaved = false;
  shootWhenOpen<ParamDiffDialog>(
      waiter, out + "/param-differs-from-defaults.png", [](ParamDiffDialog* d) { d->reject(); },
      [](ParamDiffDialog* d) {
        if (Control<QTreeWidget>(d, "DiffTable")->topLevelItemCount() > 1)
          Control<QTreeWidget>(d, "DiffTable")->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
      },
      &diffSaved);
  Control<QPushButton>(w, "BDiffDefaults")->click();
  return ok && diffSaved ? 0 : 1;
}
