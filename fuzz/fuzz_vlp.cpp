// A parameter file's text loaded as the window loads it. Whatever the bytes:
// a refused file leaves the record as it was, the bytes without a key are
// never touched (94 closes the name and is always 0 after a load), and a
// loaded set saved and loaded again gives the same bytes.
#include "params/ParameterFile.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size > 65536)
    return 0;
  ParameterSet record;
  for (int i = 0; i < int(record.bytes.size()); ++i)
    record[i] = uint8_t(0xA5 ^ i);
  const ParameterSet before = record;
  const auto r = LoadParameterText(QByteArray(reinterpret_cast<const char*>(data), int(size)), record);
  if (!r.ok() && record.bytes != before.bytes)
    std::abort();
  for (const int untouched : {0, 1, 30, 79, 80, 81, 82})
    if (record[untouched] != before[untouched])
      std::abort();
  if (r.ok() && record[94] != 0)
    std::abort();
  if (r.ok()) {
    static const QString path = QString("/tmp/vl-fuzz-vlp-%1.vlp").arg(getpid());
    ::unlink(qPrintable(path));
    if (!SaveParameterFile(path, record).ok())
      std::abort();
    ParameterSet again = before;
    if (!LoadParameterFile(path, again).ok() || again.bytes != record.bytes)
      std::abort();
  }
  return 0;
}
