/*
 * Builds the application, output and link in one object, then picks the port in a separate call
 * that tells the caller whether to go on.
 */
#include "app/HeadlessStart.h"

#include "app/CommandLine.h"
#include "app/Simulate.h"

HeadlessStart::HeadlessStart(int argc, char* argv[], const CommandLine& cl, Signals stop)
    : m_argc(argc), m_cl(cl), app(m_argc, argv), out(cl), link(waiter)
{
  if (stop == Signals::Caught)
    stopSignals.emplace();
  SetProgramIdentity();
}

std::optional<int> HeadlessStart::usePort(const QString& option, bool needsPort)
{
  QString portName;
  if (!ChoosePort(m_cl, &app, &portName))
    return exitcode::kFailed;
  if (needsPort && !UseHeadlessPort(link, portName, option))
    return exitcode::kUsage;
  // Comes last because the link knows its port's name only by now.
  if (m_cl.prefix)
    out.setPrefix(link.port().portName());
  return std::nullopt;
}

QString HeadlessStart::openFailure()
{
  return QString("cannot open %1: %2").arg(link.port().portName(), link.port().errorText());
}
