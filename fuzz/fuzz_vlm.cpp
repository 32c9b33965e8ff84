// A mixer file loaded as the mixer tab loads it. Whatever the bytes, every
// factor in the grid stays inside the tab's range, and a refused file leaves
// the grid as it was.
#include "params/MixerTable.h"

#include <QFile>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size > 65536)
    return 0;
  static const QString path = QString("/tmp/vl-fuzz-vlm-%1.vlm").arg(getpid());
  {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
      std::abort();
    f.write(reinterpret_cast<const char*>(data), qint64(size));
  }
  MixerTable table;
  MixerGrid grid;
  grid.f[0] = {64, 64, 0, 64};
  const MixerGrid before = grid;
  const auto r = LoadMixerFile(path, table, grid);
  if (!r.ok() && (grid.f != before.f || grid.name != before.name))
    std::abort();
  for (const auto& motor : grid.f)
    for (const int v : motor)
      if (v < MixerTable::kMin || v > MixerTable::kMax)
        std::abort();
  return 0;
}
