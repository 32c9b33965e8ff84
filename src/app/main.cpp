#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/HeadlessCompare.h"
#include "app/HeadlessDoctor.h"
#include "app/HeadlessFlash.h"
#include "app/HeadlessGeoTag.h"
#include "app/HeadlessGps.h"
#include "app/HeadlessParams.h"
#include "app/HeadlessPorts.h"
#include "app/HeadlessRecord.h"
#include "app/HeadlessUpdate.h"
#include "app/Program.h"
#include "app/QtDialogs.h"
#include "app/Simulate.h"
#include "app/StartChecks.h"
#include "app/TFMain.h"
#include "core/SignalNotifier.h"
#include "core/Waiter.h"
#include "link/PortInfo.h"
#include "link/SessionControl.h"
#include "link/SessionReplay.h"

#include <QApplication>
#include <QLocale>
#include <QTimer>
#include <cstdio>
#include <optional>

namespace {

// A command line that cannot be understood, --help, --version and the
// forms without windows; nothing when the windows are asked for.
std::optional<int> AnswerWithoutWindows(int argc, char* argv[], const CommandLine& cl)
{
  if (!cl.error.isEmpty()) {
    std::fprintf(stderr, "vl-tool: %s\n", qPrintable(cl.error));
    return exitcode::kUsage;
  }
  if (cl.help) {
    std::printf("%s", qPrintable(CommandLine::usage()));
    return exitcode::kOk;
  }
  if (cl.version) {
    std::printf("%s\n", qPrintable(VersionLine("vl-tool")));
    return exitcode::kOk;
  }
  if (!cl.flashFile.isEmpty())
    return RunHeadlessFlash(argc, argv, cl);
  if (!cl.geotagFile.isEmpty())
    return RunHeadlessGeoTag(cl);
  if (cl.doctor)
    return RunHeadlessDoctor(argc, argv, cl);
  if (cl.readParamsBank >= 0 || cl.writeParamsBank >= 0)
    return RunHeadlessParams(argc, argv, cl);
  if (!cl.diffParams.isEmpty())
    return RunDiffParams(argc, argv, cl);
  if (!cl.compareFiles.isEmpty())
    return RunHeadlessCompare(argc, argv, cl);
  if (!cl.recordFile.isEmpty())
    return RunHeadlessRecord(argc, argv, cl);
  if (cl.gps)
    return RunHeadlessGps(argc, argv, cl);
  if (cl.onlineVersions())
    return RunHeadlessUpdate(argc, argv, cl);
  if (cl.listPorts)
    return RunListPorts(argc, argv, cl);
  return std::nullopt;
}

} // namespace

int main(int argc, char* argv[])
{
  // Standard output may be a pipe whose reader has gone (`| head -1`): a
  // write then fails instead of ending the program in the middle of its work.
  SignalNotifier::IgnoreBrokenPipe();
  QStringList args;
  for (int i = 1; i < argc; ++i)
    args << QString::fromLocal8Bit(argv[i]);
  const CommandLine cl = CommandLine::parse(args);
  // Before any GUI object: flashing from a script needs no display.
  if (const auto rc = AnswerWithoutWindows(argc, argv, cl))
    return *rc;

  // The windows need a display; without one Qt would abort. A file the
  // session cannot use is the better thing to hear first.
  QString why;
  if (!CheckSessionFiles(cl, &why) || !DisplayAvailable(&why)) {
    std::fprintf(stderr, "vl-tool: %s\n", qPrintable(why));
    return exitcode::kFailed;
  }
  // The port list asks udev about every tty (10 to 15 ms): read beside the
  // connection to the display and the building of the main window, whose
  // port box shows it.
  StartSystemPortListing();
  VlApplication app(argc, argv);
  SignalNotifier stopSignals;
  SetProgramIdentity();
  QString portName;
  if (!ChoosePort(cl, &app, &portName))
    return 1;
  CommandLine effective = cl;
  effective.port = portName;

  Waiter waiter;
  QtDialogs dialogs;
  Program program(waiter, dialogs, effective);
  if (!program.startSession(effective, &why)) {
    std::fprintf(stderr, "vl-tool: %s\n", qPrintable(why));
    return 1;
  }
  // Scripts that start a replay with windows learn here when it has played.
  QObject::connect(&program.session(), &SessionControl::replayFinished, [&program] {
    std::fprintf(stderr, "vl-tool: %s\n", qPrintable(program.session().replayFinishedText()));
    std::fflush(stderr);
  });
  app.setDialogs(&dialogs);
  // A logout (SIGTERM, SIGHUP) or Ctrl-C where it was started: stop at a
  // safe point, say what the board holds, write the settings, close the port.
  QObject::connect(&stopSignals, &SignalNotifier::received,
                   [&program](int signal, int) { program.StopForSignal(signal); });
  TFMain& FMain = program.FMain();
  dialogs.setParent(&FMain);
  // Closing the main window ends the program, whatever other window is open.
  QObject::connect(&FMain, &TFMain::formClosed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
  FMain.show();
  const int rc = app.exec();
  app.setDialogs(nullptr);
  if (program.endedBySignal() != 0)
    return SignalNotifier::kInterruptedExit;
  // A session recording that broke fails the run.
  return rc != 0 ? rc : program.sessionFailed() ? 1 : 0;
}
