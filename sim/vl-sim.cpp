// vl-sim: a simulated board set on a pseudo-terminal. Prints the device path
// on stdout and answers on it until it is killed or, when standard input is
// a pipe, until that pipe ends.
#include "sim/SimBoardSet.h"
#include "sim/SimOptions.h"
#include "vl_revision.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {
// The stable link, for the signal handler: Ctrl-C or kill must not leave it
// behind pointing at a pty that is gone.
char g_link[4096] = {};

void RemoveLinkAndDie(int sig)
{
  if (g_link[0])
    ::unlink(g_link);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}
} // namespace

int main(int argc, char* argv[])
{
  QCoreApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  bool watchStdin = true;
  if (args.contains("--version")) {
    std::printf("Velkaro-Tool %s (vl-sim, revision %s)\n", VL_VERSION_TEXT, VL_REVISION);
    return 0;
  }
  if (args.contains("--help") || args.contains("-h")) {
    std::printf("Usage: vl-sim [options]\n"
                "Prints the path of a pseudo-terminal with a simulated board set behind it\n"
                "and runs until killed or, when standard input is a pipe, until it ends.\n\n"
                "  --keep-running       do not stop at the end of a standard input pipe\n"
                "  --log                print what the program sends on standard error\n"
                "  --unplug-after MS    take the device away after MS milliseconds\n"
                "  --replug-after MS    take the device away after MS milliseconds and bring it\n"
                "                       back under a new path (printed as a new line)\n"
                "  --replug-gap MS      how long it stays away (default 1000)\n"
                "  --link PATH          keep a symbolic link PATH pointing at the current device\n"
                "  --version            print the version and source revision\n%s",
                qPrintable(SimOptions::usage()));
    return 0;
  }
  if (args.removeAll("--keep-running") > 0)
    watchStdin = false;
  const bool log = args.removeAll("--log") > 0;
  // Takes "--name MS" out of the arguments; -1 when it is not there, -2 when
  // its value is not a number of milliseconds.
  const auto takeMs = [&args](const char* name) {
    const int i = int(args.indexOf(name));
    if (i < 0)
      return -1;
    bool ok = false;
    const int ms = i + 1 < args.size() ? args[i + 1].toInt(&ok) : -1;
    args.remove(i, std::min<int>(2, int(args.size()) - i));
    return ok && ms >= 0 ? ms : -2;
  };
  const int unplugAfter = takeMs("--unplug-after");
  const int replugAfter = takeMs("--replug-after");
  int replugGap = takeMs("--replug-gap");
  for (const auto& [name, ms] :
       {std::pair{"--unplug-after", unplugAfter}, std::pair{"--replug-after", replugAfter},
        std::pair{"--replug-gap", replugGap}})
    if (ms == -2) {
      std::fprintf(stderr, "vl-sim: %s needs milliseconds\n", name);
      return 2;
    }
  if (replugGap < 0)
    replugGap = 1000;
  QString linkPath;
  const int l = int(args.indexOf("--link"));
  if (l >= 0) {
    if (l + 1 >= args.size() || args[l + 1].startsWith("--")) {
      std::fprintf(stderr, "vl-sim: --link needs a path\n");
      return 2;
    }
    linkPath = args[l + 1];
    args.remove(l, 2);
  }
  SimOptions options;
  QString why;
  if (!SimOptions::parse(args, options, &why)) {
    std::fprintf(stderr, "vl-sim: %s (see vl-sim --help)\n", qPrintable(why));
    return 2;
  }
  SimBoardSet sim(options);
  if (!linkPath.isEmpty() && !sim.setLinkPath(linkPath)) {
    std::fprintf(stderr, "vl-sim: %s\n", qPrintable(sim.errorText()));
    return 1;
  }
  if (!linkPath.isEmpty()) {
    const QByteArray l = QFile::encodeName(linkPath);
    std::snprintf(g_link, sizeof g_link, "%s", l.constData());
    std::signal(SIGINT, RemoveLinkAndDie);
    std::signal(SIGTERM, RemoveLinkAndDie);
    std::signal(SIGHUP, RemoveLinkAndDie);
  }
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
  if (replugAfter >= 0) {
    QTimer::singleShot(replugAfter, &sim, [&sim, replugGap] {
      sim.replug(replugGap);
      std::fprintf(stderr, "vl-sim: unplugged\n");
    });
    QObject::connect(&sim, &SimBoardSet::replugged, &app, [](const QString& path) {
      std::printf("%s\n", qPrintable(path));
      std::fflush(stdout);
      std::fprintf(stderr, "vl-sim: plugged back in as %s\n", qPrintable(path));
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
