// The avrdude settings file read from arbitrary bytes, and its "Parameter"
// split into words: every file gives settings (defaults where it says
// nothing usable), and the split never yields more words than characters.
#include "FuzzFile.h"
#include "firmware/IspCommand.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const isp::Settings s = isp::ReadSettings(fuzz_file::Write(data, size, ".txt"), "/dev/ttyUSB0");
  if (s.Programmer.isNull() && s.Port.isNull())
    std::abort();
  const isp::SplitResult words = isp::SplitWords(s.Parameter);
  if (words.ok && words.words.size() > s.Parameter.size())
    std::abort();
  if (!words.ok && words.error.isEmpty())
    std::abort();
  return 0;
}
