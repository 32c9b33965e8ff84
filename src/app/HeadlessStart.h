#pragma once
#include "app/CliOutput.h"
#include "core/SignalNotifier.h"
#include "core/Waiter.h"
#include "link/ComLink.h"

#include <QCoreApplication>
#include <QString>
#include <optional>

struct CommandLine;

// How every form that talks to a board without windows begins: the
// application and the program's identity, the output, the stop signals
// where the form handles them, the port (the simulator's with --simulate,
// else --port, else the main window's stored one at its stored speed) and
// the link on it, with --prefix naming that port.
class HeadlessStart
{
public:
  enum class Signals { Default, Caught };

  HeadlessStart(int argc, char* argv[], const CommandLine& cl, Signals stop = Signals::Default);

  // Chooses the port for option (the form's switch, for the message that
  // it needs one) and points the link at it; with a replay no port is
  // needed. The exit status to end with when that fails.
  std::optional<int> usePort(const QString& option, bool needsPort = true);

  // "cannot open NAME: REASON", for a port that would not open.
  QString openFailure();

private:
  int m_argc;
  const CommandLine& m_cl;

public:
  QCoreApplication app;
  // Empty unless the form asked for them: the others end at Ctrl-C as any program does.
  std::optional<SignalNotifier> stopSignals;
  CliOutput out;
  Waiter waiter;
  ComLink link;
};
