// Whole firmware updates against the board simulator with wire timing on.
// Prints, for each case, how close the write and the verify phases come to
// the time their bytes need on the line (1.00 = the wire is the only limit),
// and the whole update's time. Ratios only: the machine may be busy.
//
// Each case runs twice, back to back: against an ideal board that programs
// in no time (the program's own overhead against the wire), and against a
// board that takes as long as the chip needs to program each block
// (vl-sim --flash-timing); there the reference is the wire time plus
// the chip's time, since the bootloader answers a block only once it is
// programmed.
#include "core/Dialogs.h"
#include "core/Waiter.h"
#include "firmware/BootHost.h"
#include "firmware/Bootloader.h"
#include "firmware/FirmwareImage.h"
#include "link/ComLink.h"
#include "sim/SimBoardSet.h"
#include "sim/SimBootloader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <memory>

namespace {

struct BenchHost : BootHost
{
  void SetBootButtonsEnabled(bool) override {}
  bool UpdateInProgress() const override { return false; }
  bool Confirm(const QString&, const QString&) override { return false; }
  void SetUpdateInProgress(bool) override {}
  void SetDisplayLine(int, const QString&) override {}
  bool StrxSpeedUp() const override { return strx; }
  bool Verify() const override { return true; }
  BoardAddr BoardAddress() const override { return BoardAddr::None; }
  void SetBoardAddress(BoardAddr) override {}
  qint32 SavedBaudRate() const override { return baud; }
  bool ApplicationClosing() const override { return false; }
  void ShowAndClearTerminal() override {}
  void ResumeDebugWindow() override {}
  qint32 baud = 57600;
  bool strx = false;
};

struct Case
{
  const char* name;
  bool str;
  uint32_t size;
  int baud;
  int blockSize;
};

struct Result
{
  double write = 0, verify = 0, wholeS = 0, wireWholeS = 0;
  bool ok = false;
};

// The bootloaders start at 57600 baud; the STR91x goes to 115200 when the
// program asks for it ("STRx 2x speed"), as it does on a real board.
SimOptions simOptions(const Case& c, bool flashTiming)
{
  SimOptions o;
  o.wireTiming = true;
  o.baudRate = 57600;
  o.blockSize = c.blockSize;
  o.flashTiming = flashTiming;
  if (c.str) {
    o.topology = SimOptions::Topology::Full;
  } else {
    o.topology = SimOptions::Topology::FlightControllerOnly;
    o.controller[1] = "mega644";
  }
  return o;
}

// The same pseudo-random image every run, size bytes of it to program.
std::unique_ptr<FirmwareImage> benchImage(uint32_t size)
{
  auto image = std::make_unique<FirmwareImage>();
  uint32_t x = 99;
  for (uint32_t i = 0; i < FirmwareImage::kSize; ++i) {
    x = x * 1103515245u + 12345u;
    image->FlashImage[i] = uint8_t(x >> 16);
  }
  image->ProgramSize = size;
  return image;
}

// How long one update's phases took on the line.
struct Phases
{
  double writeS = 0, verifyS = 0, wholeS = 0;
  uint32_t blockSize = 0;
  bool verified = false; // the verify phase ran (the Mega644 only)
  bool ok = false;
};

Phases update(Bootloader& bl, ComLink& link, const Case& c)
{
  Phases p;
  QElapsedTimer whole, phase;
  whole.start();
  p.ok = bl.ConnectBootloader(true) && bl.EraseFlash();
  if (p.ok && link.port().baudRate() != c.baud) {
    std::fprintf(stderr, "the line did not reach %d baud\n", c.baud);
    p.ok = false;
  }
  p.blockSize = uint32_t(bl.blockSize());
  if (p.ok) {
    phase.start();
    p.ok = bl.ProgramFlash(c.size);
    p.writeS = phase.nsecsElapsed() / 1e9;
  }
  p.verified = p.ok && !c.str;
  if (p.verified) {
    phase.start();
    p.ok = bl.VerifyFlash(c.size);
    p.verifyS = phase.nsecsElapsed() / 1e9;
  }
  bl.EndBootloader();
  p.wholeS = whole.nsecsElapsed() / 1e9;
  return p;
}

// The phases against the time their bytes need on the line.
void wireRatios(Result& r, const Case& c, bool flashTiming, const Phases& p)
{
  const uint32_t bs = p.blockSize;
  const uint32_t blocks = bs ? (c.size + bs - 1) / bs : 0;
  // Bytes the line carries in each phase: the address command and its
  // acknowledge, then per block the header, the data, the STR91x CRC and the
  // acknowledge; a read-back block is its header and the data coming back.
  const double bitTime = 10.0 / c.baud;
  const double writeBytes = 3 + 1 + blocks * (4.0 + bs + (c.str ? 2 : 0) + 1);
  const double verifyBytes = 3 + 1 + blocks * (4.0 + bs);
  // The chip's own time in the write phase (none on an ideal board).
  const SimController chip = c.str ? SimController::Str91x : SimController::Mega644;
  const double chipS = flashTiming ? blocks * SimBootloader::programMs(chip, int(bs)) / 1000.0 : 0.0;
  r.write = p.writeS > 0 ? (writeBytes * bitTime + chipS) / p.writeS : 0;
  r.verify = p.verifyS > 0 ? verifyBytes * bitTime / p.verifyS : 0;
  r.wireWholeS = (writeBytes + (p.verified ? verifyBytes : 0)) * bitTime + chipS;
  r.wholeS = p.wholeS;
}

Result run(const Case& c, bool flashTiming)
{
  Result r;
  SimBoardSet sim(simOptions(c, flashTiming));
  if (!sim.start()) {
    std::fprintf(stderr, "simulator: %s\n", qPrintable(sim.errorText()));
    return r;
  }
  Waiter waiter;
  ComLink link(waiter);
  link.port().setPortName(sim.devicePath());
  link.port().setBaudRate(57600);
  if (!link.port().open()) {
    std::fprintf(stderr, "port: %s\n", qPrintable(link.port().errorText()));
    return r;
  }
  BenchHost host;
  host.baud = 57600;
  host.strx = c.baud == 115200;
  const std::unique_ptr<FirmwareImage> image = benchImage(c.size);
  Bootloader bl(link, host, *image);
  bl.FirmwareFileName = c.str ? "bench_STR9.hex" : "bench_MEGA644.hex";

  const Phases p = update(bl, link, c);
  wireRatios(r, c, flashTiming, p);
  SimBootloader* boot = sim.bootloader(c.str ? 2 : 1);
  const QByteArray want(reinterpret_cast<const char*>(image->FlashImage), int(c.size));
  r.ok = p.ok && boot && boot->flash().left(int(c.size)) == want;
  return r;
}

} // namespace

int main(int argc, char** argv)
{
  QCoreApplication app(argc, argv);
  const Case cases[] = {
      {"STR91x 256 KiB", true, 0x3FFFF, 57600, 128},  {"STR91x 256 KiB", true, 0x3FFFF, 57600, 1024},
      {"STR91x 256 KiB", true, 0x3FFFF, 115200, 128}, {"STR91x 256 KiB", true, 0x3FFFF, 115200, 1024},
      {"Mega644 62 KiB", false, 0xF7FF, 57600, 128},  {"Mega644 62 KiB", false, 0xF7FF, 57600, 1024},
  };
  std::printf("%-16s %7s %6s %-6s  %-6s %-6s  %8s %8s  %s\n", "image", "baud", "block", "board", "write",
              "verify", "whole s", "ideal s", "flash ok");
  int failures = 0;
  for (const Case& c : cases) {
    for (const bool chipTime : {false, true}) {
      const Result r = run(c, chipTime);
      failures += r.ok ? 0 : 1;
      char verify[16] = "-";
      if (!c.str)
        std::snprintf(verify, sizeof verify, "%.3f", r.verify);
      std::printf("%-16s %7d %6d %-6s  %.3f  %-6s  %8.2f %8.2f  %s\n", c.name, c.baud, c.blockSize,
                  chipTime ? "chips" : "ideal", r.write, verify, r.wholeS, r.wireWholeS, r.ok ? "yes" : "NO");
      std::fflush(stdout);
    }
  }
  std::printf("ideal: a board that programs in no time, the reference is the wire alone;\n"
              "chips: each block takes the chip's programming time as well, the reference is\n"
              "the wire plus that time.\n");
  std::printf(
      "Mega644 at 115200: not measured, its bootloader has no speed switch and the simulated one\n"
      "runs at 57600 (the write and verify ratios do not depend on the speed, see the STR91x rows).\n");
  return failures ? 1 : 0;
}
