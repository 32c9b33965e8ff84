// vl-sim: a simulated board set on a pseudo-terminal. Prints the device path
// on stdout and answers on it until it is killed or its standard input ends.
#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <unistd.h>

#include "sim/SimBoardSet.h"
#include "sim/SimOptions.h"

int main(int argc, char* argv[])
{
  QCoreApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  bool watchStdin = true;
  if (args.contains("--help") || args.contains("-h")) {
    std::printf("Usage: vl-sim [options]\n"
                "Prints the path of a pseudo-terminal with a simulated board set behind it\n"
                "and runs until killed or until its standard input ends.\n\n"
                "  --keep-running       do not stop at the end of standard input\n%s",
                qPrintable(SimOptions::usage()));
    return 0;
  }
  if (args.removeAll("--keep-running") > 0)
    watchStdin = false;
  SimOptions options;
  QString why;
  if (!SimOptions::parse(args, options, &why)) {
    std::fprintf(stderr, "vl-sim: %s (see vl-sim --help)\n", qPrintable(why));
    return 2;
  }
  SimBoardSet sim(options);
  if (!sim.start()) {
    std::fprintf(stderr, "vl-sim: %s\n", qPrintable(sim.errorText()));
    return 1;
  }
  std::printf("%s\n", qPrintable(sim.devicePath()));
  std::fflush(stdout);

  if (watchStdin) {
    auto* in = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
    QObject::connect(in, &QSocketNotifier::activated, &app, [&app, in] {
      char buf[256];
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) {
        in->setEnabled(false);
        app.quit();
      }
    });
  }
  return app.exec();
}
