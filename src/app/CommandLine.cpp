#include "app/CommandLine.h"

CommandLine CommandLine::parse(const QStringList& args)
{
  CommandLine cl;
  bool speedGiven = false;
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
    else if (a == "--record-csv")
      value(cl.recordFile);
    else if (a == "--record")
      value(cl.sessionFile);
    else if (a == "--replay")
      value(cl.replayFile);
    else if (a == "--speed") {
      QString text;
      value(text);
      bool ok = false;
      cl.replaySpeed = text.toDouble(&ok);
      speedGiven = true;
      if (cl.error.isEmpty() && (!ok || !(cl.replaySpeed > 0) || cl.replaySpeed > 10000))
        cl.error = QString("--speed needs a factor above 0 (2: twice as fast), not \"%1\".").arg(text);
    } else if (a == "--seconds") {
      QString text;
      value(text);
      bool ok = false;
      cl.recordSeconds = text.toDouble(&ok);
      if (cl.error.isEmpty() && (!ok || !(cl.recordSeconds > 0)))
        cl.error = QString("--seconds needs a number of seconds above 0, not \"%1\".").arg(text);
    } else if (a == "--no-verify")
      cl.noVerify = true;
    else if (a == "--gps")
      cl.gps = true;
    else if (a == "--fast")
      cl.fast = true;
    else if (a == "--geotag")
      value(cl.geotagFile);
    else if (a == "--edges")
      value(cl.geotagEdges);
    else if (a == "--read-params" || a == "--write-params") {
      const bool read = a == "--read-params";
      QString first, second;
      value(first);
      if (cl.error.isEmpty())
        value(second);
      if (!cl.error.isEmpty()) {
        cl.error = QString("Option %1 needs %2.").arg(a, read ? "BANK FILE" : "FILE BANK");
        break;
      }
      bool ok = false;
      const int bank = (read ? first : second).toInt(&ok);
      if (!ok || bank < 0 || bank > 5) {
        cl.error = QString("%1: the bank is a number 0..5, not \"%2\".").arg(a, read ? first : second);
        break;
      }
      (read ? cl.readParamsBank : cl.writeParamsBank) = bank;
      (read ? cl.readParamsFile : cl.writeParamsFile) = read ? second : first;
    } else if (a == "--diff-params") {
      QString first, second;
      value(first);
      const bool defaults = args.mid(i + 1).contains("--defaults");
      if (cl.error.isEmpty() && !defaults)
        value(second);
      if (!cl.error.isEmpty()) {
        cl.error = "Option --diff-params needs two files: A.vlp B.vlp (or A.vlp --defaults).";
        break;
      }
      cl.diffParams = defaults ? QStringList{first} : QStringList{first, second};
    } else if (a == "--list-versions")
      cl.listVersions = true;
    else if (a == "--download")
      value(cl.downloadName);
    else if (a == "--update-login")
      value(cl.updateLogin);
    else if (a == "--doctor") {
      cl.doctor = true;
      if (i + 1 < args.size() && !args[i + 1].startsWith("--"))
        cl.doctorPort = args[++i];
    } else if (a == "--defaults")
      cl.diffDefaults = true;
    else if (a == "--json")
      cl.json = true;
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
  if (cl.error.isEmpty() && cl.fast && cl.flashFile.isEmpty())
    cl.error = "--fast only goes with --flash FILE.";
  if (cl.error.isEmpty() && !cl.geotagEdges.isEmpty() && cl.geotagFile.isEmpty())
    cl.error = "--edges only goes with --geotag FILE.";
  if (cl.error.isEmpty() && cl.readParamsBank >= 0 && cl.writeParamsBank >= 0)
    cl.error = "--read-params and --write-params cannot be used together.";
  if (cl.error.isEmpty() && (cl.readParamsBank >= 0 || cl.writeParamsBank >= 0) &&
      (!cl.flashFile.isEmpty() || !cl.recordFile.isEmpty() || cl.onlineVersions()))
    cl.error =
        "--read-params and --write-params go without --flash, --record-csv and the online versions' options.";
  if (cl.error.isEmpty() && !cl.diffParams.isEmpty() &&
      (cl.readParamsBank >= 0 || cl.writeParamsBank >= 0 || !cl.flashFile.isEmpty() ||
       !cl.recordFile.isEmpty() || cl.onlineVersions() || cl.simulate || !cl.port.isEmpty() ||
       !cl.geotagFile.isEmpty()))
    cl.error = "--diff-params compares two files and goes alone.";
  if (cl.error.isEmpty() && cl.recordSeconds > 0 && cl.recordFile.isEmpty())
    cl.error = "--seconds only goes with --record-csv FILE.";
  if (cl.error.isEmpty() && !cl.recordFile.isEmpty() && !cl.flashFile.isEmpty())
    cl.error = "--record-csv and --flash cannot be used together.";
  if (cl.error.isEmpty() && cl.gps &&
      (!cl.flashFile.isEmpty() || !cl.recordFile.isEmpty() || cl.readParamsBank >= 0 ||
       cl.writeParamsBank >= 0 || cl.onlineVersions() || !cl.geotagFile.isEmpty() ||
       !cl.diffParams.isEmpty() || !cl.sessionFile.isEmpty() || !cl.replayFile.isEmpty()))
    cl.error =
        "--gps goes without --flash, --record-csv, --read-params, --write-params, --diff-params, --geotag, "
        "--record, --replay and the online versions' options.";
  if (cl.error.isEmpty() && cl.simulate && !cl.port.isEmpty())
    cl.error = "--simulate and --port cannot be used together: the simulator brings its own port.";
  if (cl.error.isEmpty() &&
      int(cl.listVersions) + int(!cl.downloadName.isEmpty()) + int(!cl.updateLogin.isEmpty()) > 1)
    cl.error = "--list-versions, --download and --update-login go one at a time.";
  if (cl.error.isEmpty() && cl.onlineVersions() && !cl.flashFile.isEmpty())
    cl.error = "--flash cannot be combined with the online versions' options.";
  if (cl.error.isEmpty() && cl.onlineVersions() && !cl.recordFile.isEmpty())
    cl.error = "--record-csv cannot be combined with the online versions' options.";
  if (cl.error.isEmpty() && !cl.geotagFile.isEmpty() &&
      (!cl.flashFile.isEmpty() || !cl.recordFile.isEmpty() || cl.onlineVersions() || cl.readParamsBank >= 0 ||
       cl.writeParamsBank >= 0))
    cl.error =
        "--geotag goes alone: not with --flash, --record-csv, the parameter or the online versions' options.";
  if (cl.error.isEmpty() && cl.diffDefaults && cl.diffParams.size() != 1)
    cl.error = "--defaults goes with --diff-params A.vlp alone.";
  if (cl.error.isEmpty() && cl.json && !cl.doctor)
    cl.error = "--json only goes with --doctor.";
  if (cl.error.isEmpty() && cl.doctor && !cl.doctorPort.isEmpty() && (!cl.port.isEmpty() || cl.simulate))
    cl.error = "--doctor PORT names its port: not with --port or --simulate.";
  if (cl.error.isEmpty() && cl.doctor &&
      (!cl.flashFile.isEmpty() || cl.readParamsBank >= 0 || cl.writeParamsBank >= 0 ||
       !cl.diffParams.isEmpty() || !cl.recordFile.isEmpty() || cl.gps || !cl.sessionFile.isEmpty() ||
       !cl.replayFile.isEmpty() || !cl.geotagFile.isEmpty() || cl.onlineVersions()))
    cl.error = "--doctor goes alone (with --port, --simulate or --json).";
  // A session is recorded or replayed in the windows or beside --record-csv.
  const bool otherRun = !cl.flashFile.isEmpty() || cl.readParamsBank >= 0 || cl.writeParamsBank >= 0 ||
                        !cl.geotagFile.isEmpty() || cl.onlineVersions() || !cl.diffParams.isEmpty();
  if (cl.error.isEmpty() && speedGiven && cl.replayFile.isEmpty())
    cl.error = "--speed only goes with --replay FILE.";
  if (cl.error.isEmpty() && !cl.sessionFile.isEmpty() && !cl.replayFile.isEmpty())
    cl.error = "--record and --replay cannot be used together.";
  if (cl.error.isEmpty() && !cl.replayFile.isEmpty() && (cl.simulate || !cl.port.isEmpty()))
    cl.error = "--replay brings its own board: not with --port or --simulate.";
  if (cl.error.isEmpty() && (!cl.sessionFile.isEmpty() || !cl.replayFile.isEmpty()) && otherRun)
    cl.error = "--record and --replay go with the windows or --record-csv only.";
  return cl;
}

QString CommandLine::usage()
{
  return QStringLiteral(
      "Usage: vl-tool [/no_vl] [--port NAME | --simulate] [--flash FILE [--no-verify] [--fast]]\n"
      "               [--read-params BANK FILE.vlp] [--write-params FILE.vlp BANK]\n"
      "               [--record-csv FILE [--seconds S]] [--geotag FILE [--edges T,B,L,R]]\n"
      "               [--record FILE.vlsession | --replay FILE.vlsession [--speed X]]\n"
      "               [--gps] [--help] [--version]\n"
      "       vl-tool --diff-params A.vlp B.vlp | --diff-params A.vlp --defaults\n"
      "       vl-tool --list-versions | --download NAME | --update-login USER\n"
      "       vl-tool --doctor [PORT] [--json]\n"
      "\n"
      "  /no_vl          (first argument only) keep the parameter pages usable without a board\n"
      "  --port NAME     use this serial port for this run (for example /dev/ttyUSB0 or /dev/pts/7)\n"
      "  --simulate      start the built-in board simulator and connect to it\n"
      "  --flash FILE    update the board's firmware from FILE without windows, then exit\n"
      "  --no-verify     with --flash: skip reading the flash back\n"
      "  --fast          with --flash: switch an STR91x bootloader to 115200 baud (\"STRx 2x speed\")\n"
      "  --gps           switch the navigation board to its GPS receiver, print the receiver's\n"
      "                  solution and channels without windows, switch back, then exit\n"
      "  --geotag FILE   print the geo-reference of the JPEG map FILE, then exit\n"
      "  --edges T,B,L,R with --geotag: write it instead (degrees: top and bottom latitude,\n"
      "                  left and right longitude); only the comment changes, not the picture\n"
      "  --read-params BANK FILE.vlp\n"
      "                  read parameter set BANK (0..5) of the flight controller into FILE.vlp, then exit\n"
      "  --write-params FILE.vlp BANK\n"
      "                  write FILE.vlp into parameter set BANK (1..5), read it back and compare,\n"
      "                  then exit; the set the board had is saved first as a dated backup\n"
      "  --diff-params A.vlp B.vlp\n"
      "                  print the values that differ between two parameter files (or two .vlm mixer\n"
      "                  files); exit 0 when none, 1 when some, 2 when a file cannot be read\n"
      "  --diff-params A.vlp --defaults\n"
      "                  the same against the values a file without keys loads as (the defaults)\n"
      "  --record-csv FILE  record the board's debug values into the CSV file FILE without windows;\n"
      "                  ends at Ctrl-C\n"
      "  --seconds S     with --record-csv: end after S seconds\n"
      "  --record FILE   record every byte on the port, each way with its time, into FILE\n"
      "  --replay FILE   replay the board's side of a recorded session instead of a port;\n"
      "                  nothing is sent (with --record-csv: its debug values into the CSV file)\n"
      "  --speed X       with --replay: X times as fast (default 1; 0.5 is half as fast)\n"
      "  --list-versions fetch the online version list and print its rows by product, then exit\n"
      "  --download NAME fetch the online version list and download the entry NAME (its title,\n"
      "                  e.g. \"Pilotra V0.74d\", or its file name), then exit\n"
      "  --update-login USER\n"
      "                  store the update server's user name, and the password read from\n"
      "                  standard input in the desktop's keyring, then exit\n"
      "  --doctor [PORT] find out why PORT (default: --port, else the stored port) does not work:\n"
      "                  the device, access, other programs, lock files, the speed, silence; prints\n"
      "                  each cause with the command that fixes it; exit 0 when a board answers\n"
      "  --json          with --doctor: one JSON object (docs/connection-doctor.md)\n"
      "  --help          show this text\n"
      "  --version       show the version\n");
}
