// The terminal against libvterm alone on one stream (96 x 25, 4 KiB writes,
// a damage callback), measured in the same run. Reports ratios:
//   x_libvterm: libvterm alone time / our time (1 = as fast as libvterm).
#include "VtStream.h"
#include "link/ComTerminal.h"
#include "link/TerminalScreen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

extern "C" {
#include <vterm.h>
}

namespace {

constexpr qsizetype kChunk = 4096;

const QByteArray& data()
{
  static const QByteArray s = vtbench::stream(4 * 1024 * 1024);
  return s;
}

int damageCount = 0;
int onDamage(VTermRect, void*)
{
  ++damageCount;
  return 1;
}

double libvtermAloneSeconds()
{
  QElapsedTimer clock;
  clock.start();
  VTerm* vt = vterm_new(25, 96);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  static const VTermScreenCallbacks callbacks = {onDamage, nullptr, nullptr, nullptr,
                                                 nullptr,  nullptr, nullptr, nullptr};
  vterm_screen_set_callbacks(screen, &callbacks, nullptr);
  vterm_screen_set_damage_merge(screen, VTERM_DAMAGE_SCROLL);
  vterm_screen_reset(screen, 1);
  const QByteArray& s = data();
  for (qsizetype i = 0; i < s.size(); i += kChunk) {
    vterm_input_write(vt, s.constData() + i, size_t(std::min(kChunk, s.size() - i)));
    vterm_screen_flush_damage(screen);
  }
  vterm_free(vt);
  return double(clock.nsecsElapsed()) / 1e9;
}

// The screen model alone: the guard, the scrollback, the damage.
void BM_TerminalScreen(benchmark::State& state)
{
  for (auto _ : state) {
    const double alone = libvtermAloneSeconds();
    QElapsedTimer clock;
    clock.start();
    TerminalScreen scr(25, 96);
    const QByteArray& s = data();
    for (qsizetype i = 0; i < s.size(); i += kChunk) {
      scr.feed(s.constData() + i, size_t(std::min(kChunk, s.size() - i)));
      (void)scr.takeDamage();
    }
    const double ours = double(clock.nsecsElapsed()) / 1e9;
    state.counters["x_libvterm"] = alone / ours;
    state.SetBytesProcessed(s.size());
  }
}
BENCHMARK(BM_TerminalScreen)->Unit(benchmark::kMillisecond)->Iterations(3);

// The widget on screen, with its painting: events are handled after every
// write, as the port's reads would let them.
void BM_TerminalWidget(benchmark::State& state)
{
  for (auto _ : state) {
    const double alone = libvtermAloneSeconds();
    ComTerminal t;
    t.setGeometryCells(96, 25);
    t.resize(t.sizeHint());
    t.show();
    QApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    const QByteArray& s = data();
    for (qsizetype i = 0; i < s.size(); i += kChunk) {
      t.feed(s.mid(i, kChunk));
      QApplication::processEvents();
    }
    const double ours = double(clock.nsecsElapsed()) / 1e9;
    state.counters["x_libvterm"] = alone / ours;
    state.SetBytesProcessed(s.size());
  }
}
BENCHMARK(BM_TerminalWidget)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
