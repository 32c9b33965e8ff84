// The packed image reader fed arbitrary files (named .vlx): it must stop or
// finish on every input, never write past the image, and never report a
// program size beyond it.
#include "FuzzFile.h"
#include "firmware/FirmwareImage.h"

#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  auto image = std::make_unique<FirmwareImage>();
  const FirmwareRead r = ReadFirmwareFile(fuzz_file::Write(data, size, ".vlx"), *image);
  if (image->ProgramSize > FirmwareImage::kSize)
    std::abort();
  if (r.lines.isEmpty())
    std::abort();
  return 0;
}
