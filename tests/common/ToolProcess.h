#pragma once
// The real vl-tool as a script runs it: no display, its settings, caches and
// data under a folder of the test's own, while this process's event loop
// runs (the simulated boards of the test answer from it). What it writes is
// collected as it comes, so a full pipe never holds it up.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <signal.h>

struct ToolProcess
{
  // home holds config/, cache/ and data/ (dataHome, when set, instead of data/).
  explicit ToolProcess(QString home) : home(std::move(home)) {}
  ~ToolProcess()
  {
    if (p.state() != QProcess::NotRunning) {
      p.kill();
      p.waitForFinished(3000);
    }
  }
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  QString home;
  QString dataHome;
  QString simOptions; // VL_SIM_OPTIONS, for --simulate
  QProcess p;
  QString out, err;

  void start(const QStringList& args)
  {
    out.clear();
    err.clear();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("XDG_CACHE_HOME", home + "/cache");
    env.insert("XDG_DATA_HOME", dataHome.isEmpty() ? home + "/data" : dataHome);
    env.remove("DISPLAY"); // needs none
    env.insert("QT_QPA_PLATFORM", "none-such");
    if (!simOptions.isEmpty())
      env.insert("VL_SIM_OPTIONS", simOptions);
    p.setProcessEnvironment(env);
    p.start(VL_TOOL_PATH, args);
    EXPECT_TRUE(p.waitForStarted(5000));
  }
  // Lets the events run until done() holds (true) or the program has
  // ended or ms have passed (false).
  bool waitFor(const std::function<bool()>& done, int ms = 30000)
  {
    QDeadlineTimer deadline(ms);
    for (;;) {
      out += QString::fromUtf8(p.readAllStandardOutput());
      err += QString::fromUtf8(p.readAllStandardError());
      if (done())
        return true;
      if (p.state() == QProcess::NotRunning || deadline.hasExpired())
        return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      p.waitForFinished(1);
    }
  }
  // Waits for the end: the exit code, -1 when it did not end normally in time.
  int finish(int ms = 30000)
  {
    waitFor([] { return false; }, ms);
    return p.state() == QProcess::NotRunning && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  }
  void signal(int sig) { ASSERT_EQ(::kill(pid_t(p.processId()), sig), 0); }

  // Runs it to its end.
  struct Run
  {
    int exitCode = -1;
    QString out, err;
  };
  Run run(const QStringList& args, int ms = 30000)
  {
    start(args);
    Run r;
    r.exitCode = finish(ms);
    r.out = out;
    r.err = err;
    return r;
  }
};
