#include "sim/SimOptions.h"

namespace {

bool toInt(const QString& s, int lo, int hi, int& out)
{
  bool ok = false;
  const int v = s.toInt(&ok, 0);
  if (!ok || v < lo || v > hi)
    return false;
  out = v;
  return true;
}

bool toFraction(const QString& s, double& out)
{
  bool ok = false;
  const double v = s.toDouble(&ok);
  if (!ok || v < 0.0 || v > 1.0)
    return false;
  out = v;
  return true;
}

bool knownController(const QString& name)
{
  static const QStringList names{"mega644", "str91x", "mega168", "mega8", "mega32"};
  return names.contains(name);
}

} // namespace

bool SimOptions::parse(const QStringList& args, SimOptions& out, QString* error)
{
  auto fail = [&](const QString& why) {
    if (error)
      *error = why;
    return false;
  };
  for (int i = 0; i < args.size(); ++i) {
    const QString a = args[i];
    QString name = a, value;
    bool hasValue = false;
    const int eq = a.indexOf('=');
    if (a.startsWith("--") && eq > 0) {
      name = a.left(eq);
      value = a.mid(eq + 1);
      hasValue = true;
    }
    auto need = [&]() -> bool {
      if (hasValue)
        return true;
      if (i + 1 >= args.size())
        return false;
      value = args[++i];
      return true;
    };
    int n = 0;
    if (name == "--seed") {
      bool ok = false;
      if (!need())
        return fail("--seed needs a number");
      const quint32 v = value.toUInt(&ok, 0);
      if (!ok)
        return fail("--seed needs a number, not \"" + value + "\"");
      out.seed = v;
    } else if (name == "--topology") {
      if (!need())
        return fail("--topology needs full or fc");
      if (value == "full")
        out.topology = Topology::Full;
      else if (value == "fc")
        out.topology = Topology::FlightControllerOnly;
      else
        return fail("--topology is full or fc, not \"" + value + "\"");
    } else if (name == "--wire-timing") {
      out.wireTiming = true;
    } else if (name == "--flash-timing") {
      out.flashTiming = true;
    } else if (name == "--baud") {
      if (!need() || !toInt(value, 300, 4000000, n))
        return fail("--baud needs a baud rate");
      out.baudRate = n;
    } else if (name == "--any-baud") {
      out.anyBaud = true;
    } else if (name == "--silent") {
      out.silent = true;
    } else if (name == "--drop") {
      if (!need() || !toFraction(value, out.dropFraction))
        return fail("--drop needs a fraction between 0 and 1");
    } else if (name == "--corrupt") {
      if (!need() || !toFraction(value, out.corruptFraction))
        return fail("--corrupt needs a fraction between 0 and 1");
    } else if (name == "--bad-check") {
      out.corruptCheck = true;
    } else if (name == "--param-revision") {
      if (!need() || !toInt(value, 0, 255, n))
        return fail("--param-revision needs a number 0..255");
      out.parameterRevision = n;
    } else if (name == "--no-param-reply") {
      out.parameterSilent = true;
    } else if (name == "--param-store-fault") {
      if (!need() || !toInt(value, 0, 94, n))
        return fail("--param-store-fault needs an offset 0..94");
      out.parameterStoreFault = n;
    } else if (name == "--flash-resets-params") {
      out.flashResetsParams = true;
    } else if (name == "--flash-sets-revision") {
      if (!need() || !toInt(value, 0, 255, n))
        return fail("--flash-sets-revision needs a number 0..255");
      out.flashSetsRevision = n;
    } else if (name == "--mixer-revision") {
      if (!need() || !toInt(value, 0, 255, n))
        return fail("--mixer-revision needs a number 0..255");
      out.mixerRevision = n;
    } else if (name == "--fc" || name == "--nav" || name == "--compass") {
      if (!need() || !knownController(value))
        return fail(name + " needs mega644, str91x, mega168, mega8 or mega32");
      out.controller[name == "--fc" ? 1 : name == "--nav" ? 2 : 3] = value;
    } else if (name == "--block-size") {
      if (!need() || !toInt(value, 1, 65535, n))
        return fail("--block-size needs a number 1..65535");
      out.blockSize = n;
    } else if (name == "--crc-error-block") {
      if (!need() || !toInt(value, 0, 1 << 20, n))
        return fail("--crc-error-block needs a block number");
      out.crcErrorOnBlock = n;
    } else if (name == "--refuse-chunk") {
      if (!need() || !toInt(value, 0, 1 << 20, n))
        return fail("--refuse-chunk needs a chunk number");
      out.refusePackedChunk = n;
      if (out.refusePackedTimes == 0)
        out.refusePackedTimes = 1;
    } else if (name == "--refuse-times") {
      if (!need() || !toInt(value, 0, 1000, n))
        return fail("--refuse-times needs a number");
      out.refusePackedTimes = n;
    } else if (name == "--ack-delay") {
      if (!need() || !toInt(value, 0, 60000, n))
        return fail("--ack-delay needs milliseconds");
      out.ackDelayMs = n;
    } else if (name == "--gps-capture") {
      if (!need())
        return fail("--gps-capture needs a file");
      out.gpsCapture = value;
    } else {
      return fail("unknown option \"" + a + "\"");
    }
  }
  return true;
}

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
