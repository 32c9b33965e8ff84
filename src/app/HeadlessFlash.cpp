#include "app/HeadlessFlash.h"

#include <cstdio>

int RunHeadlessFlash(const CommandLine& cl, const QString& portName)
{
  Q_UNUSED(portName);
  std::fprintf(stderr, "vl-tool: --flash %s: headless flashing is not built into this version.\n",
               qPrintable(cl.flashFile));
  return 1;
}
