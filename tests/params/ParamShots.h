#pragma once
// What the picture tools of the parameter window share (run under X): the
// window of a whole program on the simulated flight controller, and pictures
// of the dialogs it opens.
#include "app/Program.h"
#include "common/ScriptedDialogs.h"
#include "core/Waiter.h"
#include "link/ComLink.h"
#include "params/TFVL_Config.h"
#include "sim/SimBoardSet.h"

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>

// Takes a picture of the next modal dialog of type D once it has been drawn
// (after prepare), prints its file, then lets act close it.
template <class D>
void shootWhenOpen(Waiter& waiter, const QString& file, std::function<void(D*)> act,
                   std::function<void(D*)> prepare = {}, bool* saved = nullptr)
{
  auto* t = new QTimer;
  t->setInterval(50);
  QObject::connect(t, &QTimer::timeout, [t, &waiter, file, act, prepare, saved] {
    auto* d = qobject_cast<D*>(QApplication::activeModalWidget());
    if (!d)
      return;
    t->stop();
    t->deleteLater();
    if (prepare)
      prepare(d);
    waiter.Delay(300);
    const bool ok = d->grab().save(file);
    if (ok)
      std::printf("%s\n", qPrintable(file));
    if (saved)
      *saved = ok;
    act(d);
  });
  t->start();
}

// The program on a simulated flight controller alone, its port open; the
// pictures go to the folder named by the first argument.
template <class Dialogs = ScriptedDialogs> struct ParamShotRig
{
  QString out;
  SimBoardSet sim{[] {
    SimOptions o;
    o.topology = SimOptions::Topology::FlightControllerOnly;
    return o;
  }()};
  Waiter waiter;
  Dialogs dialogs;
  ComLink link{waiter};
  std::unique_ptr<Program> program;
  TFVL_Config* w = nullptr;

  SimBoard& fc() { return *sim.board(SimBoard::FlightController); }

  // False (said on standard error) without a folder or when the simulator
  // or the port does not start. prepare changes the boards before the
  // program is built.
  bool start(int argc, char** argv, const char* tool, const std::function<void(SimBoard& fc)>& prepare = {})
  {
    if (argc < 2) {
      std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", tool);
      return false;
    }
    out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    if (!sim.start()) {
      std::fprintf(stderr, "%s: %s\n", tool, qPrintable(sim.errorText()));
      return false;
    }
    if (prepare)
      prepare(fc());
    program = std::make_unique<Program>(link, dialogs, CommandLine{});
    w = &program->FVL_Config();
    link.port().setPortName(sim.devicePath());
    return link.port().open();
  }
};
