#include "app/HeadlessDoctor.h"

#include "app/Simulate.h"
#include "core/Waiter.h"
#include "link/ComPort.h"
#include "link/PortDoctor.h"

#include <QCoreApplication>
#include <QSettings>
#include <QStringList>
#include <cstdio>

namespace {

void print(const QByteArray& b)
{
  std::fwrite(b.constData(), 1, size_t(b.size()), stdout);
  std::fflush(stdout);
}

} // namespace

int RunHeadlessDoctor(int argc, char* argv[], const CommandLine& cl)
{
  QCoreApplication app(argc, argv);
  SetProgramIdentity();
  QString port = cl.doctorPort;
  if (port.isEmpty() && !ChoosePort(cl, &app, &port))
    return 1;
  if (port.isEmpty())
    port = QSettings().value("Setup/ComPort1_Port", ComPort::defaultPortName()).toString();

  Waiter waiter;
  const DoctorReport report = DiagnosePort(port, nullptr, waiter, ProgramDoctorOptions());
  print(cl.json ? report.toJson() : report.toText().toUtf8());
  if (report.works())
    return 0;
  QStringList causes;
  for (const DoctorFinding& f : report.findings)
    causes << f.cause;
  std::fprintf(stderr, "vl-tool: %s does not work: %s\n", qPrintable(port),
               qPrintable(causes.isEmpty() ? QString("no board answered") : causes.join(", ")));
  return 1;
}
