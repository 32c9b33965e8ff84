#include "app/CommandLine.h"

CommandLine CommandLine::parse(const QStringList& args)
{
  CommandLine cl;
  for (int i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    auto value = [&](QString& into) {
      if (i + 1 >= args.size() || args[i + 1].startsWith("--")) {
        cl.error = QString("Option %1 needs a value.").arg(a);
        return;
      }
      into = args[++i];
    };
    if (a == "/no_vl" && i == 0)
      cl.noVl = true;
    else if (a == "--port")
      value(cl.port);
    else if (a == "--simulate")
      cl.simulate = true;
    else if (a == "--flash")
      value(cl.flashFile);
    else if (a == "--no-verify")
      cl.noVerify = true;
    else if (a == "--gps")
      cl.gps = true;
    else if (a == "--list-versions")
      cl.listVersions = true;
    else if (a == "--download")
      value(cl.downloadName);
    else if (a == "--update-login")
      value(cl.updateLogin);
    else if (a == "--help" || a == "-h")
      cl.help = true;
    else if (a == "--version")
      cl.version = true;
    else
      cl.error = QString("Unknown option: %1").arg(a);
    if (!cl.error.isEmpty())
      break;
  }
  // Options that would otherwise be dropped without a word.
  if (cl.error.isEmpty() && cl.noVerify && cl.flashFile.isEmpty())
    cl.error = "--no-verify only goes with --flash FILE.";
  if (cl.error.isEmpty() && cl.gps && !cl.flashFile.isEmpty())
    cl.error = "--gps and --flash cannot be used together.";
  if (cl.error.isEmpty() && cl.simulate && !cl.port.isEmpty())
    cl.error = "--simulate and --port cannot be used together: the simulator brings its own port.";
  if (cl.error.isEmpty() &&
      int(cl.listVersions) + int(!cl.downloadName.isEmpty()) + int(!cl.updateLogin.isEmpty()) > 1)
    cl.error = "--list-versions, --download and --update-login go one at a time.";
  if (cl.error.isEmpty() && cl.onlineVersions() && !cl.flashFile.isEmpty())
    cl.error = "--flash cannot be combined with the online versions' options.";
  if (cl.error.isEmpty() && cl.onlineVersions() && cl.gps)
    cl.error = "--gps cannot be combined with the online versions' options.";
  return cl;
}

QString CommandLine::usage()
{
  return QStringLiteral(
      "Usage: vl-tool [/no_vl] [--port NAME | --simulate] [--flash FILE [--no-verify] | --gps] [--help]\n"
      "               [--version]\n"
      "       vl-tool --list-versions | --download NAME | --update-login USER\n"
      "\n"
      "  /no_vl          (first argument only) keep the parameter pages usable without a board\n"
      "  --port NAME     use this serial port for this run (for example /dev/ttyUSB0 or /dev/pts/7)\n"
      "  --simulate      start the built-in board simulator and connect to it\n"
      "  --flash FILE    update the board's firmware from FILE without windows, then exit\n"
      "  --no-verify     with --flash: skip reading the flash back\n"
      "  --gps           switch the navigation board to its GPS receiver, print the receiver's\n"
      "                  solution and channels without windows, switch back, then exit\n"
      "  --list-versions fetch the online version list and print its rows by product, then exit\n"
      "  --download NAME fetch the online version list and download the entry NAME (its title,\n"
      "                  e.g. \"Pilotra V0.74d\", or its file name), then exit\n"
      "  --update-login USER\n"
      "                  store the update server's user name, and the password read from\n"
      "                  standard input in the desktop's keyring, then exit\n"
      "  --help          show this text\n"
      "  --version       show the version\n");
}
