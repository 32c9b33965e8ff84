// libFuzzer target: arbitrary chunks of board bytes into the terminal. A
// crash, a sanitizer report or a chunk that takes more than 100 ms of CPU
// time (of this thread, so a loaded machine does not count) fails.
#include "TerminalInput.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

namespace {
constexpr qint64 kChunkLimitMs = 100;
}

// Qt keeps its font, glyph and style caches for the whole process; they are
// not the terminal's leaks.
extern "C" const char* __lsan_default_suppressions()
{
  return "leak:libQt6Gui\nleak:libQt6Core\nleak:libQt6Widgets\nleak:libfontconfig\nleak:libfreetype\n"
         "leak:libglib\nleak:libharfbuzz\n";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int qtArgc = 1;
  static char* qtArgv[] = {(*argv)[0], nullptr};
  static QApplication app(qtArgc, qtArgv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  terminal_fuzz::run(data, size, [](qint64 ms, size_t chunk) {
    if (ms > kChunkLimitMs) {
      std::fprintf(stderr, "a chunk of %zu bytes took %lld ms of CPU time\n", chunk,
                   static_cast<long long>(ms));
      std::abort();
    }
  });
  return 0;
}
