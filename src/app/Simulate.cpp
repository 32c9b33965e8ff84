#include "app/Simulate.h"

#include <QObject>
#include <cstdio>

#include "sim/SimBoardSet.h"
#include "sim/SimOptions.h"

QString StartSimulator(QObject* owner, QString* error)
{
  // The same options as vl-sim, for trying a fault or another topology in
  // the program itself.
  SimOptions options;
  const QString extra = qEnvironmentVariable("VL_SIM_OPTIONS");
  QString why;
  if (!SimOptions::parse(extra.split(' ', Qt::SkipEmptyParts), options, &why)) {
    if (error)
      *error = "VL_SIM_OPTIONS: " + why;
    return {};
  }
  auto* sim = new SimBoardSet(options, owner);
  if (!sim->start()) {
    if (error)
      *error = sim->errorText();
    delete sim;
    return {};
  }
  // The user may want to reach the same boards with a terminal program.
  std::fprintf(stderr, "vl-tool: board simulator on %s\n", qPrintable(sim->devicePath()));
  return sim->devicePath();
}
