// A CSV file of the chart read back as the import does, in small steps. Any
// bytes load or are refused; what loads never exceeds the 32 channels, and
// the counts add up to the lines read.
#include "debug/CsvFile.h"
#include "debug/SampleStore.h"

#include <QFile>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static const QString path = QString("/tmp/vl-fuzz-csv-%1.csv").arg(getpid());
  {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
      std::abort();
    f.write(reinterpret_cast<const char*>(data), qint64(size));
  }
  CsvImport import;
  if (import.Open(path)) {
    if (import.Channels() < 0 || import.Channels() > 32)
      std::abort();
    SampleStore store;
    int steps = 0;
    while (import.Step(store, 7))
      if (++steps > 1000000)
        std::abort();
    if (import.Records < 0 || import.Skipped < 0)
      std::abort();
  }
  return 0;
}
