// Takes a picture of every page of the parameter window against the
// simulated flight controller: param_screenshots OUTPUT_DIR (run under X).
#include "app/Program.h"
#include "app/TFMain.h"
#include "common/ScriptedDialogs.h"
#include "core/Waiter.h"
#include "link/ComLink.h"
#include "params/TFVL_Config.h"
#include "sim/SimBoardSet.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTabWidget>
#include <cstdio>

int main(int argc, char** argv)
{
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: param_screenshots OUTPUT_DIR\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(out);
  SimOptions o;
  o.topology = SimOptions::Topology::FlightControllerOnly;
  SimBoardSet sim(o);
  if (!sim.start())
    return 1;
  // A set that shows both states of the flip arrows and the output LEDs.
  SimBoard* fc = sim.board(SimBoard::FlightController);
  QByteArray set = fc->parameterSet(3);
  set[77] = 0x05;
  set[56] = char(170);
  set[58] = char(0x0F);
  fc->setParameterSet(3, set);
  Waiter waiter;
  ScriptedDialogs dialogs;
  ComLink link(waiter, dialogs);
  Program program(link, CommandLine{});
  TFVL_Config* w = &program.FVL_Config();
  link.port().setPortName(sim.devicePath());
  if (!link.port().open())
    return 1;
  w->SetMixerTabVisible(true);
  w->show();
  waiter.WaitUntil([&] { return !w->PageControl1->isHidden() && w->EMixerName->text() != "leer"; }, 5000);
  // Live receiver channels on the first page.
  for (int i = 0; i < 5; ++i) {
    link.SendFrame('p', 1);
    waiter.Delay(60);
  }
  int shots = 0;
  for (int i = 0; i < w->PageControl1->count(); ++i) {
    if (!w->PageControl1->isTabVisible(i))
      continue;
    w->PageControl1->setCurrentIndex(i);
    waiter.Delay(150);
    QString name = w->PageControl1->tabText(i).toLower();
    name.replace(QChar(0xF6), "oe").replace(QChar(0xE4), "ae");
    name.replace(QRegularExpression("[^a-z0-9]+"), "-");
    name.remove(QRegularExpression("^-|-$"));
    const QString file = QString("%1/param-window-%2-%3.png").arg(out).arg(i, 2, 10, QChar('0')).arg(name);
    if (!w->grab().save(file))
      return 1;
    std::printf("%s\n", qPrintable(file));
    ++shots;
  }
  w->hide();
  link.port().close();
  return shots > 0 ? 0 : 1;
}
