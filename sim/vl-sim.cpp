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
#include <optional>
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

namespace {

void printUsage()
{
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
}

// The program's own options; the rest are the board set's.
struct ProgramOptions
{
  bool watchStdin = true;
  bool log = false;
  int unplugAfter = -1;
  int replugAfter = -1;
  int replugGap = 1000;
  QString linkPath;
  SimOptions sim;
};

// Takes the options out of args. Returns the exit status when the run ends
// here (a bad option, said on standard error), else nothing.
std::optional<int> takeOptions(QStringList args, ProgramOptions& o)
{
  if (args.removeAll("--keep-running") > 0)
    o.watchStdin = false;
  o.log = args.removeAll("--log") > 0;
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
  o.unplugAfter = takeMs("--unplug-after");
  o.replugAfter = takeMs("--replug-after");
  const int replugGap = takeMs("--replug-gap");
  for (const auto& [name, ms] :
       {std::pair{"--unplug-after", o.unplugAfter}, std::pair{"--replug-after", o.replugAfter},
        std::pair{"--replug-gap", replugGap}})
    if (ms == -2) {
      std::fprintf(stderr, "vl-sim: %s needs milliseconds\n", name);
      return 2;
    }
  if (replugGap >= 0)
    o.replugGap = replugGap;
  const int l = int(args.indexOf("--link"));
  if (l >= 0) {
    if (l + 1 >= args.size() || args[l + 1].startsWith("--")) {
      std::fprintf(stderr, "vl-sim: --link needs a path\n");
      return 2;
    }
    o.linkPath = args[l + 1];
    args.remove(l, 2);
  }
  QString why;
  if (!SimOptions::parse(args, o.sim, &why)) {
    std::fprintf(stderr, "vl-sim: %s (see vl-sim --help)\n", qPrintable(why));
    return 2;
  }
  return std::nullopt;
}

void removeLinkOnSignals(const QString& linkPath)
{
  const QByteArray l = QFile::encodeName(linkPath);
  std::snprintf(g_link, sizeof g_link, "%s", l.constData());
  std::signal(SIGINT, RemoveLinkAndDie);
  std::signal(SIGTERM, RemoveLinkAndDie);
  std::signal(SIGHUP, RemoveLinkAndDie);
}

// Frames as text, everything else (bootloader bytes, switch sequence, UBX)
// in hex.
void logReceived(SimBoardSet& sim, QCoreApplication& app)
{
  QObject::connect(&sim, &SimBoardSet::received, &app, [](const QByteArray& bytes) {
    bool printable = true;
    for (char c : bytes)
      printable = printable && ((c >= 0x20 && c < 0x7F) || c == '\r');
    const QByteArray text = printable ? QByteArray(bytes).replace('\r', "\\r") : bytes.toHex(' ');
    std::fprintf(stderr, "vl-sim: <- %s\n", text.constData());
  });
}

void scheduleUnplugs(SimBoardSet& sim, const ProgramOptions& o, QCoreApplication& app)
{
  if (o.replugAfter >= 0) {
    QTimer::singleShot(o.replugAfter, &sim, [&sim, gap = o.replugGap] {
      sim.replug(gap);
      std::fprintf(stderr, "vl-sim: unplugged\n");
    });
    QObject::connect(&sim, &SimBoardSet::replugged, &app, [](const QString& path) {
      std::printf("%s\n", qPrintable(path));
      std::fflush(stdout);
      std::fprintf(stderr, "vl-sim: plugged back in as %s\n", qPrintable(path));
    });
  }
  if (o.unplugAfter >= 0)
    QTimer::singleShot(o.unplugAfter, &sim, [&sim] {
      sim.unplug();
      std::fprintf(stderr, "vl-sim: unplugged\n");
    });
}

// Only a pipe is watched: reading a terminal from the background would
// stop the process, and /dev/null would end it at once.
void quitAtTheEndOfAStdinPipe(QCoreApplication& app)
{
  struct stat in
  {
  };
  if (::fstat(STDIN_FILENO, &in) != 0 || !(S_ISFIFO(in.st_mode) || S_ISSOCK(in.st_mode)))
    return;
  auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app, notifier] {
    char buf[256];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      notifier->setEnabled(false);
      app.quit();
    }
  });
}

} // namespace

int main(int argc, char* argv[])
{
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  if (args.contains("--version")) {
    std::printf("Velkaro-Tool %s (vl-sim, revision %s)\n", VL_VERSION_TEXT, VL_REVISION);
    return 0;
  }
  if (args.contains("--help") || args.contains("-h")) {
    printUsage();
    return 0;
  }
  ProgramOptions o;
  if (const auto rc = takeOptions(args, o))
    return *rc;
  SimBoardSet sim(o.sim);
  if (!o.linkPath.isEmpty() && !sim.setLinkPath(o.linkPath)) {
    std::fprintf(stderr, "vl-sim: %s\n", qPrintable(sim.errorText()));
    return 1;
  }
  if (!o.linkPath.isEmpty())
    removeLinkOnSignals(o.linkPath);
  if (!sim.start()) {
    std::fprintf(stderr, "vl-sim: %s\n", qPrintable(sim.errorText()));
    return 1;
  }
  std::printf("%s\n", qPrintable(sim.devicePath()));
  std::fflush(stdout);

  if (o.log)
    logReceived(sim, app);
  scheduleUnplugs(sim, o, app);
  if (o.watchStdin)
    quitAtTheEndOfAStdinPipe(app);
  return app.exec();
}
