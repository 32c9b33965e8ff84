// The avrdude "Parameter" setting split into words as a shell would split
// it: any text either splits or is refused with a reason, never more words
// than characters.
#include "firmware/IspCommand.h"

#include <QString>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size > 8192)
    return 0;
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
  const isp::SplitResult r = isp::SplitWords(text);
  if (r.ok && r.words.size() > text.size())
    std::abort();
  if (!r.ok && r.error.isEmpty())
    std::abort();
  return 0;
}
