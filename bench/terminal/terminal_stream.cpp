// Helper of run_program.py: writes the benchmark stream, or times libvterm
// alone on it (96 x 25, 4 KiB writes, a damage callback) and prints seconds.
//   terminal_stream write FILE BYTES
//   terminal_stream vterm FILE
#include "VtStream.h"

#include <QElapsedTimer>
#include <QFile>
#include <cstdio>
#include <cstring>

extern "C" {
#include <vterm.h>
}

namespace {
// Adds one to the long passed as user for each damage rectangle reported; returning 1 tells
// libvterm the event was handled.
int onDamage(VTermRect, void* user)
{
  ++*static_cast<long*>(user);
  return 1;
}
} // namespace

int main(int argc, char** argv)
{
  if (argc == 4 && !std::strcmp(argv[1], "write")) {
    QFile f(QString::fromLocal8Bit(argv[2]));
    if (!f.open(QIODevice::WriteOnly)) {
      std::fprintf(stderr, "cannot write %s\n", argv[2]);
      return 1;
    }
    f.write(vtbench::stream(QByteArray(argv[3]).toLongLong()));
    // The query goes last, so a terminal replies to it only after parsing the stream before it.
    f.write(vtbench::kCursorQuery);
    // QFile buffers writes, so a failure may show only at the flush, which therefore decides the
    // exit status.
    return f.flush() ? 0 : 1;
  }
  if (argc == 3 && !std::strcmp(argv[1], "vterm")) {
    QFile f(QString::fromLocal8Bit(argv[2]));
    if (!f.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "cannot read %s\n", argv[2]);
      return 1;
    }
    const QByteArray s = f.readAll();
    long damage = 0;
    bool answered = false;
    QElapsedTimer clock;
    // Starts after the file is in memory, so disk reading is not timed, but creating the terminal
    // is.
    clock.start();
    VTerm* vt = vterm_new(25, 96);
    vterm_set_utf8(vt, 1);
    // libvterm sends its replies through this callback; the first one sets the flag that ends the
    // loop below.
    vterm_output_set_callback(
        vt, [](const char*, size_t, void* user) { *static_cast<bool*>(user) = true; }, &answered);
    VTermScreen* screen = vterm_obtain_screen(vt);
    static const VTermScreenCallbacks callbacks = {onDamage, nullptr, nullptr, nullptr,
                                                   nullptr,  nullptr, nullptr, nullptr};
    vterm_screen_set_callbacks(screen, &callbacks, &damage);
    vterm_screen_set_damage_merge(screen, VTERM_DAMAGE_SCROLL);
    vterm_screen_reset(screen, 1);
    // A 10000-byte file goes in as 4096, 4096 and 1808 bytes, unless a reply comes earlier.
    for (qsizetype i = 0; i < s.size() && !answered; i += 4096) {
      vterm_input_write(vt, s.constData() + i, size_t(std::min<qsizetype>(4096, s.size() - i)));
      // Merged damage can be held back until flushed, so each write delivers its own.
      vterm_screen_flush_damage(screen);
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    vterm_free(vt);
    std::printf("%.6f\n", seconds);
    // Without a reply the time is still printed, but the exit status is 1.
    return answered ? 0 : 1;
  }
  std::fprintf(stderr, "usage: terminal_stream write FILE BYTES | terminal_stream vterm FILE\n");
  return 2;
}
