#pragma once
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

// Runs the program as a script on a test rig would, without a display and
// with its settings in configDir, while this process's event loop runs: the
// simulated boards of the test answer from it. A run still going after
// timeoutMs is killed. Returns the exit code, -1 when it did not exit normally.
inline int RunHeadless(const QString& program, const QStringList& args, const QString& configDir,
                       int timeoutMs, QString* out, QString* err)
{
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_CONFIG_HOME", configDir);
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    env.remove(v);
  p.setProcessEnvironment(env);
  p.start(program, args);
  EXPECT_TRUE(p.waitForStarted());
  QDeadlineTimer deadline(timeoutMs);
  while (p.state() != QProcess::NotRunning && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    p.waitForFinished(1);
  }
  if (p.state() != QProcess::NotRunning) {
    p.kill();
    p.waitForFinished();
  }
  *out = QString::fromUtf8(p.readAllStandardOutput());
  *err = QString::fromUtf8(p.readAllStandardError());
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}
