// The session recording reader on arbitrary files: it must open or refuse
// with a reason naming the file, then give records until the end, a cut-off
// record or a damaged one, each within the record bound, and never run on.
#include "FuzzFile.h"
#include "link/SessionFile.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  session::Reader reader;
  if (!reader.open(fuzz_file::Write(data, size, ".vlsession"))) {
    if (reader.error().isEmpty())
      std::abort();
    return 0;
  }
  session::Record r;
  qint64 n = 0;
  qint64 bytes = 0;
  while (reader.next(r)) {
    if (quint32(r.bytes.size()) > session::kMaxRecord)
      std::abort();
    bytes += r.bytes.size();
    if (++n > qint64(size)) // every record takes at least its head from the file
      std::abort();
  }
  if (bytes > qint64(size))
    std::abort();
  return 0;
}
