// Pictures of the parameter window's finder for docs/: finder_screenshots
// OUTPUT_DIR (run under X). The list of matches for a typed text, and
// "Differs from defaults..." with its tick boxes.
#include "app/Program.h"
#include "common/ScriptedDialogs.h"
#include "core/Waiter.h"
#include "link/ComLink.h"
#include "params/ParamDiffDialog.h"
#include "params/TFVL_Config.h"
#include "sim/SimBoardSet.h"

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
  if (argc < 2) {
    std::fprintf(stderr, "usage: finder_screenshots OUTPUT_DIR\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  SimOptions o;
  o.topology = SimOptions::Topology::FlightControllerOnly;
  SimBoardSet sim(o);
  if (!sim.start())
    return 1;
  Waiter waiter;
  ScriptedDialogs dialogs;
  ComLink link(waiter);
  Program program(link, dialogs, CommandLine{});
  TFVL_Config* w = &program.FVL_Config();
  link.port().setPortName(sim.devicePath());
  if (!link.port().open())
    return 1;
  w->move(20, 20);
  w->show();
  w->activateWindow();
  waiter.WaitUntil([&] { return !w->PageControl1->isHidden(); }, 5000);
  bool ok = true;

  // The list of matches is a window of its own: the picture is the screen
  // around the window.
  w->EParamFind->setFocus();
  QTest::keyClicks(w->EParamFind, "gyro");
  waiter.WaitUntil([&] { return w->EParamFind->completer()->popup()->isVisible(); }, 3000);
  waiter.Delay(300);
  const QRect area = w->frameGeometry().united(w->EParamFind->completer()->popup()->geometry());
  const QString list = out + "/param-finder.png";
  ok = QGuiApplication::primaryScreen()
           ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
           .save(list) &&
       ok;
  std::printf("%s\n", qPrintable(list));
  w->EParamFind->completer()->popup()->hide();
  w->FindParameter("gyro p");
  waiter.Delay(200);
  const QString jumped = out + "/param-finder-jumped.png";
  ok = w->grab().save(jumped) && ok;
  std::printf("%s\n", qPrintable(jumped));

  auto* t = new QTimer;
  t->setInterval(50);
  QObject::connect(t, &QTimer::timeout, [&] {
    auto* d = qobject_cast<ParamDiffDialog*>(QApplication::activeModalWidget());
    if (!d)
      return;
    t->stop();
    if (d->View->Table->topLevelItemCount() > 1)
      d->View->Table->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    waiter.Delay(300);
    const QString file = out + "/param-differs-from-defaults.png";
    ok = d->grab().save(file) && ok;
    std::printf("%s\n", qPrintable(file));
    d->reject();
  });
  t->start();
  w->BDiffDefaults->click();
  return ok ? 0 : 1;
}
