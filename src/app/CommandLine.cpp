/*
 * Turns the argument list into a CommandLine whose fields say which run is wanted, or into an
 * error text that says why it cannot go ahead. parse() runs a fixed chain of small steps over one
 * QCommandLineParser: missing values, spelling and repetition first, then copying and converting
 * the values, then the combinations that do not go together. A step answers with a reason, and an
 * empty string means carry on. Later steps read fields that earlier ones filled, so their order
 * matters. The option names come from two tables, while the combination rules look mainly at the
 * filled fields.
 */
#include "app/CommandLine.h"

#include "vl_revision.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <functional>

namespace {

// Options that take a value, with the name of the value in the usage text.
struct ValueOption
{
  const char* name;
  const char* value;
};
// Read in three places: the search for forgotten values, the registration with the parser and the
// check for repeated options. A name moved from here to kFlags would lose its value in all of
// them.
constexpr ValueOption kValueOptions[] = {
    {"port", "NAME"},     {"flash", "FILE"},        {"read-params", "BANK"}, {"write-params", "FILE"},
    {"diff-params", "A"}, {"record-csv", "FILE"},   {"seconds", "S"},        {"geotag", "FILE"},
    {"edges", "T,B,L,R"}, {"record", "FILE"},       {"replay", "FILE"},      {"speed", "X"},
    {"download", "NAME"}, {"update-login", "USER"}, {"compare", "A"},        {"channel", "N"},
};
// "help" and "quiet" are not in this list because parseArguments registers them itself, together
// with their one-letter forms.
constexpr const char* kFlags[] = {"simulate", "no-verify",  "fast",     "gps",        "list-versions",
                                  "yes",      "list-ports", "json",     "verbose",    "prefix",
                                  "version",  "doctor",     "defaults", "keep-params"};

// Expects the bare name without dashes, which is why valueMissing cuts off the first two
// characters before asking.
bool isValueOption(const QString& name)
{
  for (const ValueOption& o : kValueOptions)
    if (name == QLatin1String(o.name))
      return true;
  return false;
}

} // namespace

// Tells whether the run goes without windows. The banks count from 0 on, because 0 is a bank that
// can be asked for and a negative number stands for none. A session to record or replay does not
// count by itself, since it can also go with the windows.
bool CommandLine::headless() const
{
  return !flashFile.isEmpty() || !geotagFile.isEmpty() || readParamsBank >= 0 || writeParamsBank >= 0 ||
         !diffParams.isEmpty() || !recordFile.isEmpty() || gps || onlineVersions() || listPorts || doctor ||
         !compareFiles.isEmpty();
}

namespace {

// "--flash --port X" is a forgotten file name, not a file called "--port".
QString valueMissing(const QStringList& args)
{
  for (int i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    // After a bare "--" the parser takes everything as standing on its own, so nothing behind it
    // can be an option that lacks its value.
    if (a == "--")
      break;
    // "--port=X" carries its value and is passed over. Only a following argument that starts with
    // two dashes counts as a forgotten value, so "--channel -1" gets through here and is refused
    // later by the range check, with a reason that fits better.
    if (a.startsWith("--") && !a.contains('=') && isValueOption(a.mid(2)) &&
        (i + 1 >= args.size() || args[i + 1].startsWith("--")))
      return QString("option %1 needs a value").arg(a);
  }
  return {};
}

// Every option known, the arguments parsed; every value given once and not
// empty, every flag once.
QString parseArguments(QCommandLineParser& p, const QStringList& args)
{
  // The options must be registered before parse() below, which reports a name it does not know as
  // unknown.
  for (const ValueOption& o : kValueOptions)
    p.addOption(QCommandLineOption(QString::fromLatin1(o.name), QString(), QString::fromLatin1(o.value)));
  for (const char* f : kFlags)
    p.addOption(QCommandLineOption(QString::fromLatin1(f)));
  p.addOption(QCommandLineOption(QStringList{"h", "help"}));
  p.addOption(QCommandLineOption(QStringList{"q", "quiet"}));
  // The parser takes the first element for the program's name and skips it. The arguments come
  // without one, so a name is put in front; otherwise the first real argument would be lost.
  if (!p.parse(QStringList{"vl-tool"} + args)) {
    const QStringList unknown = p.unknownOptionNames();
    if (!unknown.isEmpty()) {
      const QString& u = unknown.first();
      // A name of one letter is shown with one dash and a longer one with two, as in "-x" and
      // "--foo".
      return QString("unknown option %1%2").arg(u.size() == 1 ? "-" : "--", u);
    }
    QString why = p.errorText();
    return why.replace("Missing value after '", "option ").replace("'.", " needs a value");
  }
  for (const ValueOption& o : kValueOptions) {
    const QString name = QString::fromLatin1(o.name);
    // One entry for each time the option was given, so two entries mean a repetition. Without this
    // check value() would quietly take the last one.
    const QStringList values = p.values(name);
    if (values.size() > 1)
      return QString("option --%1 is given more than once").arg(name);
    // Catches "--port=" and a value of blanks. The later steps rely on it: they take an empty
    // field as an option that was not given.
    if (!values.isEmpty() && values.first().trimmed().isEmpty())
      return QString("option --%1 needs a value").arg(name);
  }
  // optionNames() holds a name as often as it was given, so counting it finds a repeated flag.
  // Options with a value were checked in the loop above.
  for (const QString& f : p.optionNames())
    if (!isValueOption(f) && p.optionNames().count(f) > 1)
      return QString("option %1%2 is given more than once").arg(f.size() == 1 ? "-" : "--", f);
  return {};
}

// Empty when the option was not given. As parseArguments has refused empty values, the callers can
// take an empty result for "not asked for".
QString valueOf(const QCommandLineParser& p, const char* name)
{
  return p.value(QString::fromLatin1(name));
}

// Copies what needs no check of its own. Banks, the compared files, the channel, the speed and the
// seconds are left to the steps that can refuse them. It must run before takePositional, which
// reads doctor and diffDefaults from cl.
void takeOptions(const QCommandLineParser& p, CommandLine& cl)
{
  cl.port = valueOf(p, "port");
  cl.simulate = p.isSet("simulate");
  cl.flashFile = valueOf(p, "flash");
  cl.noVerify = p.isSet("no-verify");
  cl.fast = p.isSet("fast");
  cl.keepParams = p.isSet("keep-params");
  cl.geotagFile = valueOf(p, "geotag");
  cl.geotagEdges = valueOf(p, "edges");
  cl.recordFile = valueOf(p, "record-csv");
  cl.gps = p.isSet("gps");
  cl.sessionFile = valueOf(p, "record");
  cl.replayFile = valueOf(p, "replay");
  cl.listVersions = p.isSet("list-versions");
  cl.downloadName = valueOf(p, "download");
  cl.yes = p.isSet("yes");
  cl.updateLogin = valueOf(p, "update-login");
  cl.listPorts = p.isSet("list-ports");
  cl.json = p.isSet("json");
  cl.quiet = p.isSet("quiet");
  cl.verbose = p.isSet("verbose");
  cl.prefix = p.isSet("prefix");
  cl.help = p.isSet("help");
  cl.version = p.isSet("version");
  cl.doctor = p.isSet("doctor");
  cl.diffDefaults = p.isSet("defaults");
}

// The second value of the forms that take two is the one argument that
// stands on its own; --doctor may name its port the same way. Nothing else
// stands alone. *second gets the second value.
QString takePositional(const QCommandLineParser& p, CommandLine& cl, QString* second)
{
  QStringList positional = p.positionalArguments();
  // The parser gives each of these forms its first value, and the second one is left among the
  // positional arguments. With two such forms it would be unclear whose value that is, so at most
  // one may be set.
  const int pairs = int(p.isSet("read-params")) + int(p.isSet("write-params")) + int(p.isSet("diff-params")) +
                    int(p.isSet("compare"));
  // Asked before the other pairs, so --compare together with --read-params gets the reason about
  // --compare. Once --diff-params is ruled out too, the one combination left is reading with
  // writing.
  if (pairs > 1 && p.isSet("compare"))
    return "--compare compares two recordings and goes alone.";
  if (pairs > 1) {
    if (p.isSet("diff-params"))
      return "--diff-params compares two files and goes alone.";
    return "--read-params and --write-params cannot be used together.";
  }
  if (pairs == 1) {
    // Exactly one of the four is set here, so the last branch needs no test of its own.
    const char* form = p.isSet("read-params")    ? "read-params"
                       : p.isSet("write-params") ? "write-params"
                       : p.isSet("compare")      ? "compare"
                                                 : "diff-params";
    const char* what = p.isSet("read-params")    ? "BANK FILE.vlp"
                       : p.isSet("write-params") ? "FILE.vlp BANK"
                       : p.isSet("compare")      ? "A B (two recordings: .csv or .vlsession)"
                                                 : "A.vlp B.vlp";
    // Against the defaults, --diff-params takes one file.
    const bool one = cl.diffDefaults && p.isSet("diff-params");
    // With "--read-params 2 set.vlp" the parser has taken "2" as the option's value, and "set.vlp"
    // is the first positional argument. If that is absent or blank, the form is refused with both
    // values named.
    if (!one && (positional.isEmpty() || positional.first().trimmed().isEmpty()))
      return QString("option --%1 needs two values: %2").arg(form, what);
    if (!one)
      *second = positional.takeFirst();
  }
  // --doctor is a flag to the parser, so the port in "--doctor /dev/ttyUSB0" arrives as a
  // positional argument. It is taken after the second value of a pair has been removed.
  if (cl.doctor && !positional.isEmpty())
    cl.doctorPort = positional.takeFirst();
  // Whatever is left belongs to no form, and the first such argument is named in the reason. A
  // misplaced /no_vl ends up here because parse() removes it from the front alone.
  if (!positional.isEmpty()) {
    const QString& extra = positional.first();
    if (extra == "/no_vl")
      return "unexpected argument /no_vl: it is only recognised as the first argument";
    return QString("unexpected argument \"%1\"").arg(extra);
  }
  return {};
}

// The banks and files of --read-params, --write-params and --diff-params.
QString takeParameterForms(const QCommandLineParser& p, const QString& second, CommandLine& cl)
{
  // Answers with an empty string when the bank is good. ok has to be asked as well as the range,
  // because toInt() gives 0 for text such as "x", and 0 is inside the range.
  const auto bankOf = [](const char* form, const QString& text, int* bank) {
    bool ok = false;
    *bank = text.toInt(&ok);
    if (!ok || *bank < 0 || *bank > 5)
      return QString("--%1: the bank is a number 0..5, not \"%2\".").arg(form, text);
    return QString();
  };
  // For reading, the option's own value is the bank and the argument on its own is the file:
  // "--read-params 2 set.vlp" gives bank 2 and set.vlp.
  if (p.isSet("read-params")) {
    if (QString why = bankOf("read-params", valueOf(p, "read-params"), &cl.readParamsBank); !why.isEmpty())
      return why;
    cl.readParamsFile = second;
  }
  // The other way round from reading: in "--write-params set.vlp 2" the file is the option's value
  // and the bank stands on its own, so bankOf gets second.
  if (p.isSet("write-params")) {
    if (QString why = bankOf("write-params", second, &cl.writeParamsBank); !why.isEmpty())
      return why;
    cl.writeParamsFile = valueOf(p, "write-params");
  }
  // The length of the list tells the two uses apart: one file against the defaults, two files
  // against each other.
  if (p.isSet("diff-params"))
    cl.diffParams = cl.diffDefaults ? QStringList{valueOf(p, "diff-params")}
                                    : QStringList{valueOf(p, "diff-params"), second};
  // Also catches --defaults without --diff-params, where the list is still empty and its size is
  // 0.
  if (cl.diffDefaults && cl.diffParams.size() != 1)
    return "--defaults goes with --diff-params A.vlp alone.";
  return {};
}

// --compare A B [--channel N]: two recordings, alone.
QString takeCompare(const QCommandLineParser& p, const QString& second, CommandLine& cl)
{
  if (p.isSet("compare"))
    cl.compareFiles = QStringList{valueOf(p, "compare"), second};
  if (p.isSet("channel")) {
    // compareFiles was filled just above, so an empty list means --compare was not given.
    if (cl.compareFiles.isEmpty())
      return "--channel only goes with --compare A B.";
    bool ok = false;
    cl.compareChannel = valueOf(p, "channel").toInt(&ok);
    // The channels run from 0 to 31, both included: "31" passes, while "32", "-1" and "x" are
    // refused.
    if (!ok || cl.compareChannel < 0 || cl.compareChannel > 31)
      return QString("--channel: the channel is a number 0..31, not \"%1\".").arg(valueOf(p, "channel"));
  }
  // The other parameter forms are missing from this list because takePositional has already
  // refused them beside --compare.
  if (!cl.compareFiles.isEmpty() &&
      (!cl.flashFile.isEmpty() || !cl.recordFile.isEmpty() || cl.onlineVersions() || cl.simulate ||
       !cl.port.isEmpty() || !cl.geotagFile.isEmpty() || cl.gps || cl.listPorts || cl.doctor ||
       !cl.sessionFile.isEmpty() || !cl.replayFile.isEmpty() || cl.diffDefaults || cl.noVl))
    return "--compare compares two recordings and goes alone.";
  return {};
}

QString checkDoctor(const CommandLine& cl)
{
  // The port can come from the argument behind --doctor, from --port or from the simulator, but
  // from one of them only. A plain --doctor may still go with either option.
  if (cl.doctor && !cl.doctorPort.isEmpty() && (!cl.port.isEmpty() || cl.simulate))
    return "--doctor PORT names its port: not with --port or --simulate.";
  if (cl.doctor &&
      (!cl.flashFile.isEmpty() || cl.readParamsBank >= 0 || cl.writeParamsBank >= 0 ||
       !cl.diffParams.isEmpty() || !cl.recordFile.isEmpty() || cl.gps || !cl.sessionFile.isEmpty() ||
       !cl.replayFile.isEmpty() || !cl.geotagFile.isEmpty() || cl.onlineVersions() || cl.listPorts))
    return "--doctor goes alone (with --port, --simulate or --json).";
  return {};
}

// --speed and --seconds.
QString takeNumbers(const QCommandLineParser& p, CommandLine& cl)
{
  if (p.isSet("speed")) {
    const QString text = valueOf(p, "speed");
    bool ok = false;
    cl.replaySpeed = text.toDouble(&ok);
    // Written as a negated "greater than" so that NaN is refused too, since no comparison with it
    // holds. "0.5" and "2" pass; "0", "-1" and "10001" do not.
    if (!ok || !(cl.replaySpeed > 0) || cl.replaySpeed > 10000)
      return QString("--speed needs a factor above 0 (2: twice as fast), not \"%1\".").arg(text);
  }
  if (p.isSet("seconds")) {
    const QString text = valueOf(p, "seconds");
    bool ok = false;
    cl.recordSeconds = text.toDouble(&ok);
    // The same negated form as for the speed, so zero, negative numbers and NaN are refused.
    // checkForms can therefore read a value above 0 as "--seconds was given".
    if (!ok || !(cl.recordSeconds > 0))
      return QString("--seconds needs a number of seconds above 0, not \"%1\".").arg(text);
  }
  return {};
}

// Options that would otherwise be dropped without a word, and forms that
// do not go together.
QString checkForms(const CommandLine& cl)
{
  // The first reason that applies is returned, so the order of the tests decides what the user
  // reads when several rules are broken at once.
  if (cl.noVerify && cl.flashFile.isEmpty())
    return "--no-verify only goes with --flash FILE.";
  if (cl.fast && cl.flashFile.isEmpty())
    return "--fast only goes with --flash FILE.";
  if (cl.keepParams && cl.flashFile.isEmpty())
    return "--keep-params only goes with --flash FILE.";
  // The sets live on the flight controller: an update of another board
  // leaves them alone, and reading them from that board cannot be done.
  if (cl.keepParams && !QFileInfo(cl.flashFile).fileName().contains("Pilotra"))
    return QString("--keep-params keeps the flight controller's parameter sets; %1 is no flight "
                   "controller firmware (its name has no \"Pilotra\").")
        .arg(QFileInfo(cl.flashFile).fileName());
  // Without --geotag there is no map file to write the edges into.
  if (!cl.geotagEdges.isEmpty() && cl.geotagFile.isEmpty())
    return "--edges only goes with --geotag FILE.";
  // The banks are compared with 0 instead of tested for being non-zero, so that a request for bank
  // 0 is not overlooked.
  if ((cl.readParamsBank >= 0 || cl.writeParamsBank >= 0) &&
      (!cl.flashFile.isEmpty() || !cl.recordFile.isEmpty() || cl.onlineVersions()))
    return "--read-params and --write-params go without --flash, --record-csv and the online "
           "versions' options.";
  // Comparing files needs no board, so a port or the simulator beside it is refused as well.
  if (!cl.diffParams.isEmpty() &&
      (!cl.flashFile.isEmpty() || !cl.recordFile.isEmpty() || cl.onlineVersions() || cl.simulate ||
       !cl.port.isEmpty() || !cl.geotagFile.isEmpty()))
    return "--diff-params compares two files and goes alone.";
  // Relies on takeNumbers having run: any value it accepted is above 0.
  if (cl.recordSeconds > 0 && cl.recordFile.isEmpty())
    return "--seconds only goes with --record-csv FILE.";
  if (!cl.recordFile.isEmpty() && !cl.flashFile.isEmpty())
    return "--record-csv and --flash cannot be used together.";
  if (cl.gps && (!cl.flashFile.isEmpty() || !cl.recordFile.isEmpty() || cl.readParamsBank >= 0 ||
                 cl.writeParamsBank >= 0 || cl.onlineVersions() || !cl.geotagFile.isEmpty() ||
                 !cl.diffParams.isEmpty() || !cl.sessionFile.isEmpty() || !cl.replayFile.isEmpty()))
    return "--gps goes without --flash, --record-csv, --read-params, --write-params, --diff-params, "
           "--geotag, --record, --replay and the online versions' options.";
  if (cl.simulate && !cl.port.isEmpty())
    return "--simulate and --port cannot be used together: the simulator brings its own port.";
  // Each option counts as 0 or 1, so --list-versions with --download NAME adds up to 2 and is
  // refused. The tests after this one can then treat the three as one group through
  // onlineVersions().
  if (int(cl.listVersions) + int(!cl.downloadName.isEmpty()) + int(!cl.updateLogin.isEmpty()) > 1)
    return "--list-versions, --download and --update-login go one at a time.";
  if (cl.onlineVersions() && !cl.flashFile.isEmpty())
    return "--flash cannot be combined with the online versions' options.";
  if (cl.onlineVersions() && !cl.recordFile.isEmpty())
    return "--record-csv cannot be combined with the online versions' options.";
  // Here the port and the simulator are not refused, unlike with --diff-params.
  if (!cl.geotagFile.isEmpty() && (!cl.flashFile.isEmpty() || !cl.recordFile.isEmpty() ||
                                   cl.onlineVersions() || cl.readParamsBank >= 0 || cl.writeParamsBank >= 0))
    return "--geotag goes alone: not with --flash, --record-csv, the parameter or the online "
           "versions' options.";
  return {};
}

// A session is recorded or replayed in the windows or beside --record-csv.
QString checkSessions(const CommandLine& cl, bool speedGiven)
{
  // recordFile is left out on purpose of this list, because --record-csv is the one form without
  // windows that goes with a session. --doctor and --compare are not named either: checkDoctor and
  // takeCompare have already refused them beside a session.
  const bool otherRun = !cl.flashFile.isEmpty() || cl.readParamsBank >= 0 || cl.writeParamsBank >= 0 ||
                        !cl.geotagFile.isEmpty() || cl.onlineVersions() || !cl.diffParams.isEmpty() ||
                        cl.gps || cl.listPorts;
  // Asked of the parser through speedGiven, because the speed field alone cannot tell "--speed 1"
  // from the default of 1.
  if (speedGiven && cl.replayFile.isEmpty())
    return "--speed only goes with --replay FILE.";
  if (!cl.sessionFile.isEmpty() && !cl.replayFile.isEmpty())
    return "--record and --replay cannot be used together.";
  // The recorded bytes take the place of a board, so a second source for them would contradict the
  // replay.
  if (!cl.replayFile.isEmpty() && (cl.simulate || !cl.port.isEmpty()))
    return "--replay brings its own board: not with --port or --simulate.";
  if ((!cl.sessionFile.isEmpty() || !cl.replayFile.isEmpty()) && otherRun)
    return "--record and --replay go with the windows or --record-csv only.";
  return {};
}

// The newer forms and the options on how they report.
QString checkReporting(const CommandLine& cl)
{
  // --record, --replay, --doctor and --compare are not tested here, as earlier steps have refused
  // them beside --list-ports.
  if (cl.listPorts && (!cl.flashFile.isEmpty() || !cl.geotagFile.isEmpty() || cl.readParamsBank >= 0 ||
                       cl.writeParamsBank >= 0 || !cl.diffParams.isEmpty() || !cl.recordFile.isEmpty() ||
                       cl.gps || cl.onlineVersions() || cl.simulate || !cl.port.isEmpty()))
    return "--list-ports goes alone.";
  if (cl.yes && cl.downloadName.isEmpty())
    return "--yes only goes with --download NAME.";
  // The list names the forms that can report as JSON. A form that learns to do so has to be added
  // to the condition, the reason and the help text.
  if (cl.json && !(cl.listPorts || cl.gps || cl.listVersions || !cl.diffParams.isEmpty() ||
                   !cl.flashFile.isEmpty() || cl.doctor || !cl.compareFiles.isEmpty()))
    return "--json goes with --list-ports, --gps, --list-versions, --diff-params, --flash, --doctor "
           "and --compare.";
  if (cl.quiet && cl.verbose)
    return "--quiet and --verbose cannot be used together.";
  // Both flags govern what goes to standard error in a run without windows, so headless() decides.
  // A run that just records or replays a session in the windows is refused.
  if ((cl.quiet || cl.verbose) && !cl.headless())
    return QString("--%1 goes with the forms without windows.").arg(cl.quiet ? "quiet" : "verbose");
  // A prefix needs a port whose name it can show, so forms that work on files or online are
  // refused, and so is --doctor.
  if (cl.prefix && cl.flashFile.isEmpty() && cl.readParamsBank < 0 && cl.writeParamsBank < 0 &&
      cl.recordFile.isEmpty() && !cl.gps)
    return "--prefix goes with the forms on a port: --flash, --read-params, --write-params, "
           "--record-csv and --gps.";
  return {};
}

} // namespace

// Takes the arguments without the program's name. A bad line is not signalled by the return value
// but by a non-empty error, which the caller has to look at before it uses the other fields.
CommandLine CommandLine::parse(const QStringList& argsIn)
{
  CommandLine cl;
  QStringList args = argsIn;
  // Taken off before the parser sees it, since to the parser it would be a positional argument and
  // takePositional would refuse it.
  if (!args.isEmpty() && args.first() == "/no_vl") {
    cl.noVl = true;
    args.removeFirst();
  }
  // Step by step; the first reason found is the one given, and what was
  // taken until then stays.
  QCommandLineParser p;
  // Filled by takePositional and read by the two steps after it. It lives out here because the
  // steps share it by reference, as they do p, args and cl.
  QString second;
  const std::function<QString()> steps[] = {
      [&] { return valueMissing(args); },
      [&] { return parseArguments(p, args); },
      [&] {
        // Cannot fail, hence the empty reason. As it runs before the combination checks, help and
        // version are already set when one of those ends the chain.
        takeOptions(p, cl);
        return QString();
      },
      [&] { return takePositional(p, cl, &second); },
      [&] { return takeParameterForms(p, second, cl); },
      [&] { return takeCompare(p, second, cl); },
      [&] { return checkDoctor(cl); },
      [&] { return takeNumbers(p, cl); },
      [&] { return checkForms(cl); },
      [&] { return checkSessions(cl, p.isSet("speed")); },
      [&] { return checkReporting(cl); },
  };
  for (const auto& step : steps) {
    // Assigned at every step, so error is empty when the last step has passed and holds the reason
    // when one has not.
    cl.error = step();
    if (!cl.error.isEmpty())
      break;
  }
  return cl;
}

QString VersionLine(const QString& program)
{
  // The three values go in with one call, so a "%1" inside one of them would not be replaced
  // again.
  return QString("Velkaro-Tool %1 (%2, revision %3)").arg(VL_VERSION_TEXT, program, VL_REVISION);
}

namespace {
// The text of --help.
constexpr char kUsage[] =
    "Usage: vl-tool [/no_vl] [--port NAME | --simulate]\n"
    "               [--record FILE.vlsession | --replay FILE.vlsession [--speed X]]\n"
    "       vl-tool [--port NAME | --simulate] --flash FILE [--no-verify] [--fast] [--keep-params] "
    "[--json]\n"
    "       vl-tool [--port NAME | --simulate] --read-params BANK FILE.vlp\n"
    "       vl-tool [--port NAME | --simulate] --write-params FILE.vlp BANK\n"
    "       vl-tool [--port NAME | --simulate | --replay FILE.vlsession] --record-csv FILE [--seconds S]\n"
    "       vl-tool [--port NAME | --simulate] --gps [--json]\n"
    "       vl-tool --geotag FILE [--edges T,B,L,R]\n"
    "       vl-tool --diff-params A.vlp B.vlp [--json]\n"
    "       vl-tool --compare A B [--channel N] [--json]\n"
    "       vl-tool --list-versions [--json] | --download NAME [--yes] | --update-login USER\n"
    "       vl-tool --list-ports [--json]\n"
    "       vl-tool --doctor [PORT] [--json]\n"
    "       vl-tool --diff-params A.vlp --defaults [--json]\n"
    "       vl-tool --help | --version\n"
    "\n"
    "Every option takes its value also after \"=\" (--port=/dev/ttyUSB0). Without a form that runs\n"
    "without windows, the program opens its windows (that needs a display).\n"
    "\n"
    "  /no_vl          (first argument only) keep the parameter pages usable without a board\n"
    "  --port NAME     use this serial port for this run (for example /dev/ttyUSB0 or /dev/pts/7)\n"
    "  --simulate      start the built-in board simulator and connect to it\n"
    "  --flash FILE    update the board's firmware from FILE without windows, then exit\n"
    "  --no-verify     with --flash: skip reading the flash back\n"
    "  --fast          with --flash: switch an STR91x bootloader to 115200 baud (\"STRx 2x speed\")\n"
    "  --keep-params   with --flash of a flight controller file: back up banks 1..5 first, restore\n"
    "                  the banks the update changed\n"
    "  --gps           switch the navigation board to its GPS receiver, print the receiver's\n"
    "                  solution and channels without windows, switch back, then exit\n"
    "  --geotag FILE   print the geo-reference of the JPEG map FILE, then exit\n"
    "  --edges T,B,L,R with --geotag: write it instead (degrees: top and bottom latitude,\n"
    "                  left and right longitude); only the comment changes, not the picture\n"
    "  --read-params BANK FILE.vlp\n"
    "                  read parameter set BANK of the flight controller into FILE.vlp, then exit;\n"
    "                  BANK 1..5 is a set of the user's, 0 the board's default set (read only)\n"
    "  --write-params FILE.vlp BANK\n"
    "                  write FILE.vlp into parameter set BANK (1..5), read it back and compare,\n"
    "                  then exit; the set the board had is saved first as a dated backup\n"
    "  --diff-params A.vlp B.vlp\n"
    "                  print the values that differ between two parameter files (or two .vlm mixer\n"
    "                  files); exit 0 when none, 1 when some, 2 when a file cannot be read\n"
    "  --compare A B   two recordings (.csv of the chart, .vlsession) side by side: per channel the\n"
    "                  count, minimum, maximum, mean, RMS, sample rate and dominant frequencies, and\n"
    "                  the parameter differences when both sessions read a set\n"
    "  --channel N     with --compare: only channel N (0..31)\n"
    "  --record-csv FILE  record the board's debug values into the CSV file FILE without windows;\n"
    "                  ends at Ctrl-C\n"
    "  --seconds S     with --record-csv: end S seconds after the first sample\n"
    "  --record FILE   record every byte on the port, each way with its time, into FILE\n"
    "  --replay FILE   replay the board's side of a recorded session instead of a port;\n"
    "                  nothing is sent (with --record-csv: its debug values into the CSV file)\n"
    "  --speed X       with --replay: X times as fast (default 1; 0.5 is half as fast)\n"
    "  --list-versions fetch the online version list and print its rows by product, then exit\n"
    "  --download NAME fetch the online version list and download the entry NAME (its title,\n"
    "                  e.g. \"Pilotra V0.74d\", or its file name), then exit\n"
    "  --yes           with --download: also download the newer Velkaro-Tool the entry needs\n"
    "  --update-login USER\n"
    "                  store the update server's user name, and the password read from\n"
    "                  standard input in the desktop's keyring, then exit\n"
    "  --list-ports    list the serial ports: name, adapter, vendor:product, serial number\n"
    "  --doctor [PORT] find out why PORT (default: --port, else the stored port) does not work:\n"
    "                  the device, access, other programs, lock files, the speed, silence; prints\n"
    "                  each cause with the command that fixes it; exit 0 when a board answers\n"
    "  --defaults      with --diff-params A.vlp: A against the values a file without keys loads as\n"
    "  --json          with --list-ports, --gps, --list-versions, --diff-params, --flash, --doctor,\n"
    "                  --compare:\n"
    "                  the result as JSON on standard output\n"
    "  --prefix        with a form on a port: every line starts with the port's name\n"
    "  -q, --quiet     nothing on standard error but the final error\n"
    "  --verbose       more detail on standard error\n"
    "  -h, --help      show this text\n"
    "  --version       show the program's name, version and source revision\n"
    "\n"
    "Results go to standard output, progress and diagnostics to standard error; a failure\n"
    "ends with one line \"vl-tool: REASON\" on standard error.\n"
    "Exit status: 0 done, 1 failed, 2 wrong usage, 130 interrupted (Ctrl-C, SIGTERM, SIGHUP).\n";
} // namespace

// The text is kept by hand beside the option tables: an option added there is accepted without a
// line in it, so both have to be changed together. The ranges it names, such as channels 0..31,
// repeat the limits checked above.
QString CommandLine::usage()
{
  return QString::fromUtf8(kUsage);
}
