#include "app/Simulate.h"

QString StartSimulator(QObject* owner, QString* error)
{
  Q_UNUSED(owner);
  if (error)
    *error = "The board simulator is not built into this version.";
  return {};
}
