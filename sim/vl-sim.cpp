// vl-sim: a simulated board set on a pseudo-terminal. Prints the device path
// on stdout and answers on it until it is killed or, when standard input is
// a pipe, until that pipe ends.
#include "sim/SimBoardSet.h"
#include "sim/SimOptions.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char* argv[])
{
  QCoreApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  bool watchStdin = true;
  if (args.contains("--help") || args.contains("-h")) {
    std::printf("Usage: vl-sim [options]\n"
                "Prints the path of a pseudo-terminal with a simulated board set behind it\n"
                "and runs until killed or, when standard input is a pipe, until it ends.\n\n"
                "  --keep-running       do not stop at the end of a standard input pipe\n"
                "  --log                print what the program sends on standard error\n"
                "  --unplug-after MS    take the device away after MS milliseconds\n%s",
                qPrintable(SimOptions::usage()));
    return 0;
  }
  if (args.removeAll("--keep-running") > 0)
    watchStdin = false;
  const bool log = args.removeAll("--log") > 0;
  int unplugAfter = -1;
  const int u = int(args.indexOf("--unplug-after"));
  if (u >= 0) {
    bool ok = false;
    unplugAfter = u + 1 < args.size() ? args[u + 1].toInt(&ok) : -1;
    if (!ok || unplugAfter < 0) {
      std::fprintf(stderr, "vl-sim: --unplug-after needs milliseconds\n");
      return 2;
    }
    args.remove(u, 2);
  }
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

  if (log) {
    // Frames as text, everything else (bootloader bytes, switch sequence,
    // UBX) in hex.
    QObject::connect(&sim, &SimBoardSet::received, &app, [](const QByteArray& bytes) {
      bool printable = true;
      for (char c : bytes)
        printable = printable && ((c >= 0x20 && c < 0x7F) || c == '\r');
      const QByteArray text = printable ? QByteArray(bytes).replace('\r', "\\r") : bytes.toHex(' ');
      std::fprintf(stderr, "vl-sim: <- %s\n", text.constData());
    });
  }
  if (unplugAfter >= 0)
    QTimer::singleShot(unplugAfter, &sim, [&sim] {
      sim.unplug();
      std::fprintf(stderr, "vl-sim: unplugged\n");
    });

  // Only a pipe is watched: reading a terminal from the background would
  // stop the process, and /dev/null would end it at once.
  struct stat in
  {
  };
  if (::fstat(STDIN_FILENO, &in) != 0 || !(S_ISFIFO(in.st_mode) || S_ISSOCK(in.st_mode)))
    watchStdin = false;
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
