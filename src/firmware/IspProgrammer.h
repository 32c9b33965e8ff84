#pragma once
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

class ComLink;

// Runs avrdude as a child process: a program path and an argument list, no
// shell in between, so nothing in a file name or a setting can start anything
// else. Its diagnostics (avrdude writes everything to standard error) go live
// into the terminal; its standard output is dropped.
class IspProgrammer : public QObject
{
  Q_OBJECT
public:
  explicit IspProgrammer(ComLink& link, QObject* parent = nullptr);
  ~IspProgrammer() override;

  // Starts the programmer in workDir, shows its error output in green as it
  // arrives and waits, handling window events, until it has ended or was
  // stopped. Returns everything it wrote to standard error. When it cannot
  // be started, reports "Datei '<name>' nicht gefunden!" captioned "FEHLER"
  // through failed() and returns an empty text.
  QString RunProgrammer(const QString& program, const QStringList& arguments, const QString& workDir);

  bool running() const;
  // Ends the running programmer at once (it gets no chance to tidy up, as
  // when its console is closed). Safe to call when nothing runs.
  void Stop();
  bool stopped() const { return m_stopped; }
  // Process id of the last programmer started, 0 before the first.
  qint64 lastProcessId() const { return m_lastPid; }

  // Name shown in the "not found" box.
  void setProgramName(const QString& name) { m_programName = name; }

Q_SIGNALS:
  void programmerStarted();
  void programmerFinished();
  // A box for the user, without an icon, shown at once: caption and text.
  void failed(const QString& caption, const QString& text);

private:
  void readErrorOutput();
  // False when the program could not be started.
  bool startProcess(QProcess& process, const QString& program);
  void waitForEnd(QProcess& process);

  ComLink& m_link;
  QProcess* m_process = nullptr;
  QString m_collected;
  QString m_programName;
  bool m_stopped = false;
  qint64 m_lastPid = 0;
};
