#pragma once
// One fuzz input for the terminal, shared by the fuzzer and the test that
// replays the inputs it found. The input is a list of records: a length
// byte L and then L+1 bytes from the board, fed as one chunk. L = 255 is an
// action instead: the next byte picks it (paint, scroll back, select and
// copy, a status line, clear), so the widget's other paths see the stream too.
#include "link/ComTerminal.h"

#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <time.h>

namespace terminal_fuzz {

// CPU time of the calling thread in milliseconds: what a chunk costs, however
// busy the machine is (wall time also counts the time others had the CPU).
inline qint64 threadCpuMs()
{
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Called with the CPU milliseconds each chunk took.
inline void run(const uint8_t* data, size_t size, const std::function<void(qint64 ms, size_t chunk)>& took)
{
  ComTerminal t;
  t.setFontPointSize(8);
  t.setGeometryCells(96, 25);
  t.resize(t.sizeHint());
  QImage canvas(t.size(), QImage::Format_RGB32);
  size_t i = 0;
  while (i < size) {
    const unsigned len = data[i++];
    const qint64 start = threadCpuMs();
    if (len == 255) {
      const unsigned action = i < size ? data[i++] : 0;
      switch (action % 6) {
      case 0:
        t.render(&canvas);
        break;
      case 1:
        if (auto* bar = t.findChild<QScrollBar*>())
          bar->setValue(bar->maximum() - int(action / 6) * 3);
        break;
      case 2:
        t.select(-int(action / 6), 0, t.rows() - 1, t.columns() - 1);
        (void)t.selectedText();
        break;
      case 3:
        t.writeColoured(QString::fromLatin1("\n\rstatus %1\n\r").arg(action), QColor(255, 80, 80));
        break;
      case 4:
        (void)t.outputText();
        break;
      case 5:
        t.clearScreen();
        break;
      }
      took(threadCpuMs() - start, 2);
      continue;
    }
    const size_t n = std::min<size_t>(len + 1, size - i);
    t.feed(QByteArray(reinterpret_cast<const char*>(data + i), qsizetype(n)));
    i += n;
    took(threadCpuMs() - start, n);
  }
  t.render(&canvas);
}

} // namespace terminal_fuzz
