#pragma once
#include "app/ParamReport.h"
#include "core/Dialogs.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>

struct CommandLine;

// How every form without windows speaks. Results go to standard output,
// progress and diagnostics to standard error, and a failure ends with one
// line "vl-tool: REASON" on standard error. Each line goes out whole in one
// write, so runs side by side on one terminal or into one log never cut
// into each other's lines.
class CliOutput : public ParamReport
{
public:
  explicit CliOutput(const CommandLine& cl);
  // For tests and for the streams a run was started with.
  CliOutput(bool quiet, bool verbose, bool json, bool outTty, bool errTty, int outFd = 1, int errFd = 2);

  // --prefix: every line starts with "NAME: " (JSON gets a "port" field).
  void setPrefix(const QString& port);
  const QString& port() const { return m_port; }

  // What the form was asked for (a list, values, a path): always shown.
  void result(const QString& text) override;
  // The summary of a run that went well ("Update finished."); not with --quiet.
  void summary(const QString& text) override;
  // Progress and diagnostics on standard error; not with --quiet.
  void info(const QString& text) override;
  // More detail, only with --verbose.
  void detail(const QString& text);
  // The final line of a failure; returns code, to end the run with.
  int fail(const QString& reason, int code = 1) override;
  // The last failure's reason as fail() got it (without "vl-tool: "); empty for none.
  const QString& lastFailure() const { return m_lastFailure; }
  // Said after the reason of every failure from now on: where the run
  // leaves things ("the backups are in ..."); empty for none.
  void setFailureNote(const QString& note) { m_failureNote = note; }
  // While held, the final line waits until released: what a run still
  // does after a failure (taking the line back) is said before it.
  void holdFailure() override { m_holdFailure = true; }
  void releaseFailure() override;
  // A warning that does not end the run, on standard error; not with --quiet.
  void warn(const QString& text);

  // A running step's percent on standard error: on a terminal in place,
  // in a pipe or file at most every 10 % or once a second (every change
  // with --verbose). A new label starts a new line.
  void progress(const QString& label, int percent);
  // Ends a progress line in place, so the next text starts on its own line.
  void endProgress();

  // One JSON object as one line on standard output (with "port" when prefixed).
  void json(QJsonObject object);

  bool quiet() const { return m_quiet; }
  bool verbose() const { return m_verbose; }
  bool jsonMode() const { return m_json; }
  bool errTty() const { return m_errTty; }

private:
  void writeLines(int fd, const QString& text);
  void closeProgressLine();
  void writeAll(int fd, const QByteArray& bytes);

  bool m_quiet = false;
  bool m_verbose = false;
  bool m_json = false;
  bool m_outTty = false;
  bool m_errTty = false;
  int m_outFd = 1;
  int m_errFd = 2;
  QString m_port;
  bool m_prefixed = false;
  bool m_holdFailure = false;
  QString m_failureNote;
  QString m_lastFailure;
  QString m_heldFailure;
  // The progress line: what it shows and when it was last shown.
  QString m_progressLabel;
  int m_progressShown = -1;
  bool m_progressOpen = false;
  QElapsedTimer m_progressClock;
};

// The boxes of a run without windows: a line each on standard error, by the
// same convention (the port's prefix, nothing with --quiet); questions get
// questionAnswer, as there is nobody to ask.
class CliDialogs : public StderrDialogs
{
public:
  explicit CliDialogs(CliOutput& out) : m_out(out) {}
  MsgResult MsgBox(const QString& caption, const QString& text, MsgIcon icon,
                   MsgButtons buttons = MsgButtons::Ok) override;

private:
  CliOutput& m_out;
};
