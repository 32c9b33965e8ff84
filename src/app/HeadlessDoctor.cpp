/*
 * Settles on a port, has DiagnosePort examine it and prints the report, then ends a run whose port
 * does not work with a failure line naming the causes.
 */
#include "app/HeadlessDoctor.h"

#include "app/CliOutput.h"
#include "app/Simulate.h"
#include "core/Waiter.h"
#include "link/ComPort.h"
#include "link/PortDoctor.h"

#include <QCoreApplication>
#include <QSettings>
#include <QStringList>
#include <cstdio>

int RunHeadlessDoctor(int argc, char* argv[], const CommandLine& cl)
{
  QCoreApplication app(argc, argv);
  SetProgramIdentity();
  QString port = cl.doctorPort;
  if (port.isEmpty() && !ChoosePort(cl, &app, &port))
    return 1;
  // ChoosePort can succeed and still leave the name empty; the stored port is used then, or the
  // default name if none is stored.
  if (port.isEmpty())
    port = QSettings().value("Setup/ComPort1_Port", ComPort::defaultPortName()).toString();

  Waiter waiter;
  CliOutput out(cl);
  const DoctorReport report = DiagnosePort(port, nullptr, waiter, ProgramDoctorOptions());
  if (cl.json)
    out.json(report.toJsonObject());
  else
    out.result(report.toText());
  if (report.works())
    return exitcode::kOk;
  QStringList causes;
  for (const DoctorFinding& f : report.findings)
    causes << f.cause;
  return out.fail(QString("%1 does not work: %2")
                      .arg(port, causes.isEmpty() ? QString("no board answered") : causes.join(", ")),
                  exitcode::kFailed);
}
