/*
 * Turns a list of command-line style arguments into SimOptions fields and supplies the matching
 * help text. The list is walked once; each argument becomes an Arg, which is offered to the flag
 * reader and then to the three value readers until one claims it. A reader compares the name first
 * and fetches the value only after a match, because fetching can move the loop in parse on by one
 * argument. Values are checked before they are stored, so a refused one leaves its field as it
 * was. The first failure ends the walk.
 */
#include "sim/SimOptions.h"

namespace {

// Both bounds are allowed, and out is written only on success.
bool toInt(const QString& s, int lo, int hi, int& out)
{
  bool ok = false;
  // Base 0 lets the prefix choose the number base: "57600" and "0xE100" give the same value, while
  // a leading zero means octal, so "010" is 8.
  const int v = s.toInt(&ok, 0);
  if (!ok || v < lo || v > hi)
    return false;
  out = v;
  return true;
}

// Writes out only on success, so callers can pass the option field itself without a temporary.
bool toFraction(const QString& s, double& out)
{
  bool ok = false;
  const double v = s.toDouble(&ok);
  if (!ok || v < 0.0 || v > 1.0)
    return false;
  out = v;
  return true;
}

// The match is exact and case-sensitive. Refusing other names here matters because
// SimEngine::controllerFromName takes an unknown name for a Mega644, which would hide a typing
// error.
bool knownController(const QString& name)
{
  static const QStringList names{"mega644", "str91x", "mega168", "mega8", "mega32"};
  return names.contains(name);
}

// One argument as it is being read: its name, and its value after '=' or,
// when asked for, in the next argument.
class Arg
{
public:
  Arg(const QStringList& args, int& i) : m_args(args), m_i(i), text(args[i]), name(text)
  {
    // The first '=' splits the argument, so "--gps-capture=a=b" gives the name "--gps-capture" and
    // the value "a=b". With nothing after the '=', the value is empty but counts as given, and the
    // next argument is left alone.
    const int eq = int(text.indexOf('='));
    if (text.startsWith("--") && eq > 0) {
      name = text.left(eq);
      value = text.mid(eq + 1);
      m_hasValue = true;
    }
  }
  // The value, taken from the next argument when the option had none; false
  // when there is none.
  bool need()
  {
    // Call this once per argument: a value taken from the list does not set m_hasValue, so a
    // second call would take another argument.
    if (m_hasValue)
      return true;
    if (m_i + 1 >= m_args.size())
      return false;
    // Moves the loop counter of parse as well, so the value is not read as an option: with
    // "--seed" at 0 and "5" at 1, the counter becomes 1 and the loop goes on at 2.
    value = m_args[++m_i];
    return true;
  }

private:
  const QStringList& m_args;
  // Refers to the caller's counter, not a copy; need() relies on that.
  int& m_i;
  bool m_hasValue = false;

public:
  // Has to stay declared before name: members are initialized in declaration order, and name
  // starts as a copy of text.
  const QString text;
  QString name;
  QString value;
};

// What an option reader made of an argument.
enum class Took { NotMine, Done, Failed };

// Returns Took::Failed so that a reader can set the reason and leave in one statement. error may
// be null.
Took failed(QString* error, const QString& why)
{
  if (error)
    *error = why;
  return Took::Failed;
}

// The options without a value.
Took takeFlag(const QString& name, SimOptions& out)
{
  bool* flag = name == "--wire-timing"           ? &out.wireTiming
               : name == "--flash-timing"        ? &out.flashTiming
               : name == "--any-baud"            ? &out.anyBaud
               : name == "--silent"              ? &out.silent
               : name == "--bad-check"           ? &out.corruptCheck
               : name == "--no-param-reply"      ? &out.parameterSilent
               : name == "--flash-resets-params" ? &out.flashResetsParams
                                                 : nullptr;
  // A null pointer means that no flag has this name, so the argument goes on to the value readers.
  if (!flag)
    return Took::NotMine;
  *flag = true;
  return Took::Done;
}

// The boards and the line between them: values, topology, speed, faults.
Took takeLineOption(Arg& a, SimOptions& out, QString* error)
{
  int n = 0;
  if (a.name == "--seed") {
    bool ok = false;
    if (!a.need())
      return failed(error, "--seed needs a number");
    // Read without toInt, because a seed may use the whole unsigned 32-bit range, beyond what an
    // int holds.
    const quint32 v = a.value.toUInt(&ok, 0);
    if (!ok)
      return failed(error, "--seed needs a number, not \"" + a.value + "\"");
    out.seed = v;
  } else if (a.name == "--topology") {
    if (!a.need())
      return failed(error, "--topology needs full or fc");
    if (a.value == "full")
      out.topology = SimOptions::Topology::Full;
    else if (a.value == "fc")
      out.topology = SimOptions::Topology::FlightControllerOnly;
    else
      return failed(error, "--topology is full or fc, not \"" + a.value + "\"");
  } else if (a.name == "--baud") {
    if (!a.need() || !toInt(a.value, 300, 4000000, n))
      return failed(error, "--baud needs a baud rate");
    out.baudRate = n;
  } else if (a.name == "--drop") {
    if (!a.need() || !toFraction(a.value, out.dropFraction))
      return failed(error, "--drop needs a fraction between 0 and 1");
  } else if (a.name == "--corrupt") {
    if (!a.need() || !toFraction(a.value, out.corruptFraction))
      return failed(error, "--corrupt needs a fraction between 0 and 1");
  } else if (a.name == "--gps-capture") {
    if (!a.need())
      return failed(error, "--gps-capture needs a file");
    out.gpsCapture = a.value;
  } else {
    return Took::NotMine;
  }
  return Took::Done;
}

// The flight controller's parameter sets and mixer table.
Took takeParameterOption(Arg& a, SimOptions& out, QString* error)
{
  int n = 0;
  if (a.name == "--param-revision") {
    if (!a.need() || !toInt(a.value, 0, 255, n))
      return failed(error, "--param-revision needs a number 0..255");
    out.parameterRevision = n;
  } else if (a.name == "--param-store-fault") {
    // The default of -1, meaning no fault, is outside the accepted range, so the fault stays off
    // only by leaving the option out.
    if (!a.need() || !toInt(a.value, 0, 94, n))
      return failed(error, "--param-store-fault needs an offset 0..94");
    out.parameterStoreFault = n;
  } else if (a.name == "--flash-sets-revision") {
    if (!a.need() || !toInt(a.value, 0, 255, n))
      return failed(error, "--flash-sets-revision needs a number 0..255");
    out.flashSetsRevision = n;
  } else if (a.name == "--mixer-revision") {
    if (!a.need() || !toInt(a.value, 0, 255, n))
      return failed(error, "--mixer-revision needs a number 0..255");
    out.mixerRevision = n;
  } else {
    return Took::NotMine;
  }
  return Took::Done;
}

// The bootloaders: controllers, block size and their faults.
Took takeBootloaderOption(Arg& a, SimOptions& out, QString* error)
{
  int n = 0;
  if (a.name == "--fc" || a.name == "--nav" || a.name == "--compass") {
    if (!a.need() || !knownController(a.value))
      return failed(error, a.name + " needs mega644, str91x, mega168, mega8 or mega32");
    // The index is the board address: 1 flight controller, 2 navigation, 3 compass. Entry 0 is not
    // used for a board.
    out.controller[a.name == "--fc" ? 1 : a.name == "--nav" ? 2 : 3] = a.value;
  } else if (a.name == "--block-size") {
    if (!a.need() || !toInt(a.value, 1, 65535, n))
      return failed(error, "--block-size needs a number 1..65535");
    out.blockSize = n;
  } else if (a.name == "--crc-error-block") {
    if (!a.need() || !toInt(a.value, 0, 1 << 20, n))
      return failed(error, "--crc-error-block needs a block number");
    out.crcErrorOnBlock = n;
  } else if (a.name == "--refuse-chunk") {
    if (!a.need() || !toInt(a.value, 0, 1 << 20, n))
      return failed(error, "--refuse-chunk needs a chunk number");
    out.refusePackedChunk = n;
    // Naming a chunk alone refuses it once. A count already set is kept, so "--refuse-times 3
    // --refuse-chunk 2" and the reverse order both end with 3.
    if (out.refusePackedTimes == 0)
      out.refusePackedTimes = 1;
  } else if (a.name == "--refuse-times") {
    if (!a.need() || !toInt(a.value, 0, 1000, n))
      return failed(error, "--refuse-times needs a number");
    out.refusePackedTimes = n;
  } else if (a.name == "--ack-delay") {
    if (!a.need() || !toInt(a.value, 0, 60000, n))
      return failed(error, "--ack-delay needs milliseconds");
    out.ackDelayMs = n;
  } else {
    return Took::NotMine;
  }
  return Took::Done;
}

} // namespace

// Changes only the fields whose options appear, so out should come in holding its defaults. When
// an option is repeated, the last one wins. After a failure, the options read before it remain set
// in out.
bool SimOptions::parse(const QStringList& args, SimOptions& out, QString* error)
{
  for (int i = 0; i < args.size(); ++i) {
    Arg a(args, i);
    Took took = takeFlag(a.name, out);
    // The readers share one signature so that they fit in this list; a further group of options
    // needs one more such function here. Once one has answered Done or Failed, the rest are passed
    // by.
    for (auto reader : {takeLineOption, takeParameterOption, takeBootloaderOption})
      if (took == Took::NotMine)
        took = reader(a, out, error);
    if (took == Took::Failed)
      return false;
    if (took == Took::NotMine) {
      // Quotes the whole argument, including any "=value" part, as the user typed it.
      failed(error, "unknown option \"" + a.text + "\"");
      return false;
    }
  }
  return true;
}

// The defaults and ranges here are plain text, so a change to a reader or to a default in
// SimOptions has to be repeated in this list.
QString SimOptions::usage()
{
  return QStringLiteral(
      "  --seed N             seed of the simulated values (default 1)\n"
      "  --topology full|fc   full: navigation board with flight controller and compass\n"
      "                       behind it (default); fc: only the flight controller\n"
      "  --wire-timing        hold answers as long as a real line at the baud rate would\n"
      "  --baud N             the boards' line speed (default 57600)\n"
      "  --any-baud           answer whatever speed the program set on the port (by default\n"
      "                       a port at another speed than the boards' gets garbage)\n"
      "  --silent             answer nothing\n"
      "  --drop F             drop a fraction F (0..1) of the frames sent\n"
      "  --corrupt F          change one payload character in a fraction F of the frames\n"
      "  --bad-check          send every frame with wrong check characters\n"
      "  --param-revision N   revision byte of the parameter sets (default 75)\n"
      "  --no-param-reply     the flight controller does not answer parameter and mixer requests\n"
      "  --mixer-revision N   revision byte of the mixer table (default 1)\n"
      "  --param-store-fault K  store byte K of every written parameter set inverted\n"
      "  --flash-resets-params  the flight controller starts with its default banks after its flash was "
      "written\n"
      "  --flash-sets-revision N  ... and sends its sets with revision N from then on\n"
      "  --fc|--nav|--compass mega644|str91x|mega168|mega8|mega32\n"
      "                       bootloader controller of a board (defaults mega644, str91x, mega168)\n"
      "  --block-size N       bootloader block size (default 256)\n"
      "  --crc-error-block K  report a CRC error for block K (0 = first)\n"
      "  --refuse-chunk K     refuse packed chunk K (--refuse-times N, default once)\n"
      "  --ack-delay MS       acknowledge each written block MS late\n"
      "  --flash-timing       each written block is acknowledged only after the time the\n"
      "                       chip needs to program it (AVR 4.5 ms a page, STR91x 20 us a word)\n"
      "  --gps-capture FILE   replay this UBX capture as the GPS receiver\n");
}
