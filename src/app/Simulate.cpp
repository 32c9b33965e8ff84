#include "app/Simulate.h"

#include "app/CommandLine.h"
#include "link/ComLink.h"
#include "sim/SimBoardSet.h"
#include "sim/SimOptions.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QLocale>
#include <QObject>
#include <QSettings>
#include <cstdio>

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
  return sim->devicePath();
}

void SetProgramIdentity()
{
  QCoreApplication::setOrganizationName("Velkaro");
  QCoreApplication::setApplicationName("VL-Tool");
  QLocale::setDefault(QLocale::c());
  // The desktop learns the program's name and icon from its desktop entry
  // (vl-tool.desktop), WM_CLASS and the window icon; an application display
  // name would be appended to every window title.
  if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    QGuiApplication::setDesktopFileName("vl-tool");
    gui->setWindowIcon(QIcon(":/vl-tool.svg"));
  }
}

bool ChoosePort(const CommandLine& cl, QCoreApplication* app, QString* portName)
{
  *portName = cl.port;
  if (!cl.simulate)
    return true;
  QString why;
  *portName = StartSimulator(app, &why);
  if (portName->isEmpty()) {
    std::fprintf(stderr, "vl-tool: cannot start the simulator: %s\n", qPrintable(why));
    return false;
  }
  // The user may want to reach the same boards with a terminal program.
  if (!cl.quiet)
    std::fprintf(stderr, "Board simulator on %s\n", qPrintable(*portName));
  return true;
}

bool UseHeadlessPort(ComLink& link, const QString& portName, const QString& option)
{
  QSettings stored;
  stored.beginGroup("Setup");
  const QString port = portName.isEmpty() ? stored.value("ComPort1_Port").toString() : portName;
  const int baud = stored.value("ComPort1_BaudRate", 57600).toInt();
  link.port().setBaudRate(ComLink::BaudRateNumber(baud) ? baud : 57600);
  if (port.isEmpty()) {
    std::fprintf(stderr, "vl-tool: %s needs a port: give --port NAME.\n", qPrintable(option));
    return false;
  }
  link.port().setPortName(port);
  return true;
}
