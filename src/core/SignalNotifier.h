#pragma once
#include <QObject>
#include <QString>

class QSocketNotifier;

// The signals that ask the program to end (SIGINT from Ctrl-C, SIGTERM from
// kill or a logout, SIGHUP when the terminal goes away) as a Qt signal on
// the thread that made the notifier, so that a front end can stop at a safe
// point instead of dying half-way through a write to a board.
//
// The C handler only writes the signal's number into a pipe (the one thing a
// handler may safely do); a socket notifier on the other end of the pipe
// turns it into received() as soon as the event loop runs, also inside the
// program's waits. A signal that comes while no event loop runs waits in the
// pipe until the next one.
//
// SIGPIPE is ignored for the whole process: a reader that closed standard
// output (`vl-tool --flash F | head -1`) must not end an update; the write
// fails and is ignored instead.
//
// A SIGHUP that was ignored when the program started (nohup) stays ignored:
// whoever started it that way wants it to outlive the terminal.
//
// One notifier at a time in a process; the destructor puts the handlers
// back as they were.
class SignalNotifier : public QObject
{
  Q_OBJECT
public:
  // The exit status of a run that ended early on one of these signals.
  static constexpr int kInterruptedExit = 130;

  explicit SignalNotifier(QObject* parent = nullptr);
  ~SignalNotifier() override;
  SignalNotifier(const SignalNotifier&) = delete;
  SignalNotifier& operator=(const SignalNotifier&) = delete;

  // False when the pipe or a handler could not be set up (the reason in
  // errorText()); the signals then keep their default action.
  bool isActive() const { return m_active; }
  QString errorText() const { return m_error; }

  // How many signals were delivered so far, and the last one (0 before any).
  int count() const { return m_count; }
  int lastSignal() const { return m_last; }

  // "SIGINT", "SIGTERM", "SIGHUP" (or "signal N").
  static QString Name(int signal);
  // Ignores SIGPIPE for the whole process; safe to call more than once.
  static void IgnoreBrokenPipe();

Q_SIGNALS:
  // One of the signals arrived; count is how many so far, this one included.
  void received(int signal, int count);

private:
  void drain();

  QSocketNotifier* m_notifier = nullptr;
  bool m_active = false;
  QString m_error;
  int m_count = 0;
  int m_last = 0;
};
