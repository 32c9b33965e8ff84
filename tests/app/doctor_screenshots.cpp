// Pictures of "Why?" for docs/: doctor_screenshots OUTPUT_DIR (run under X).
// The debug window's no-board line against a silent simulator, the doctor's
// answer to it, the port error box for a missing adapter and the doctor's
// answer to that, and a port that another program holds.
#include "app/Program.h"
#include "app/QtDialogs.h"
#include "app/TFMain.h"
#include "core/Waiter.h"
#include "debug/TFDebug.h"
#include "link/ComLink.h"
#include "link/DoctorDialog.h"
#include "sim/SimBoardSet.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

bool save(QWidget* w, const QString& file)
{
  if (!w->grab().save(file)) {
    std::fprintf(stderr, "cannot save %s\n", qPrintable(file));
    return false;
  }
  std::printf("%s\n", qPrintable(file));
  return true;
}

DoctorDialog* waitForDoctor(Waiter& waiter, QWidget* owner)
{
  DoctorDialog* d = nullptr;
  waiter.WaitUntil(
      [&] { return (d = owner->findChild<DoctorDialog*>()) && d->report().port.size() && !d->running(); },
      15000);
  waiter.Delay(300);
  return d;
}

} // namespace

int main(int argc, char** argv)
{
  QApplication app(argc, argv);
  QApplication::setOrganizationName("Velkaro-Screens");
  QApplication::setApplicationName("VL-Tool");
  if (argc < 2) {
    std::fprintf(stderr, "usage: doctor_screenshots OUTPUT_DIR\n");
    return 2;
  }
  const QDir out(argv[1]);
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  SimOptions o;
  o.silent = true;
  SimBoardSet sim(o);
  if (!sim.start())
    return 1;
  Waiter waiter;
  QtDialogs dialogs;
  ComLink link(waiter);
  Program program(link, dialogs, CommandLine{});
  TFDebug* debug = &program.FDebug();
  dialogs.setParent(debug);
  link.port().setPortName(sim.devicePath());
  if (!link.port().open())
    return 1;
  debug->show();
  auto* why = debug->findChild<QPushButton*>("BNoBoardWhy");
  if (!waiter.WaitUntil([&] { return why->isVisible(); }, 15000))
    return 1;
  waiter.Delay(300);
  bool ok = save(debug, out.filePath("doctor-no-board-why.png"));
  why->click();
  DoctorDialog* d = waitForDoctor(waiter, debug);
  ok = d && save(d, out.filePath("doctor-silent.png")) && ok;
  if (d)
    d->reject();

  // Another program on the port: a copy of sleep called minicom holds it.
  QTemporaryDir bin;
  const QString holderProgram = bin.filePath("minicom");
  QFile::copy("/bin/sleep", holderProgram);
  QProcess holder;
  holder.setStandardInputFile(sim.devicePath());
  holder.start(holderProgram, {"60"});
  holder.waitForStarted();
  sim.options().silent = false;
  auto* doctor = new DoctorDialog(sim.devicePath(), &link.port(), waiter, debug);
  doctor->setAttribute(Qt::WA_DeleteOnClose);
  doctor->open();
  d = waitForDoctor(waiter, debug);
  ok = d && save(d, out.filePath("doctor-busy.png")) && ok;
  if (d)
    d->reject();
  holder.kill();
  holder.waitForFinished();
  link.port().close();
  debug->hide();

  // The main window's port error box for an adapter that is not there.
  TFMain* main = &program.FMain();
  dialogs.setParent(main);
  // Not shown: its first showing would open the debug window again.
  main->findChild<QComboBox*>("ComComboBox1")->setEditText("/dev/ttyUSB0");
  QTimer shoot;
  shoot.setInterval(50);
  QObject::connect(&shoot, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box)
      return;
    shoot.stop();
    waiter.Delay(300);
    ok = save(box, out.filePath("doctor-port-error.png")) && ok;
    box->findChild<QPushButton*>("WhyButton")->click();
  });
  shoot.start();
  main->ComLed1Click();
  d = waitForDoctor(waiter, main);
  ok = d && save(d, out.filePath("doctor-missing.png")) && ok;
  return ok ? 0 : 1;
}
