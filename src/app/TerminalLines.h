#pragma once
#include <QString>
#include <QStringList>

// The terminal's text of a run without windows, as whole lines for a log.
// The bootloader writes its lines with the line end first ("\n\rText"), a
// progress figure that rewrites itself ("\r   \rTransmitting data... 42%")
// and dots as blocks go out. A line is handed on only once it has ended;
// the progress figures and the dots are left out (the run reports its
// progress itself), and escape sequences mean nothing in a log.
class TerminalLines
{
public:
  // The lines this text completed.
  QStringList feed(const QString& text);
  // What is left at the end of the run.
  QStringList finish();
  // The line begun so far, when it says something: for a line that waits
  // for its end ("Connecting...", then seconds later "OK"). The rest of it
  // then comes as a line of its own.
  QStringList takePending();

  // The first line that reported a failure, without its "ERROR: ": the
  // reason for the final line of a failed run. A bare "ERROR" gives way to
  // a later line that says more.
  const QString& firstError() const { return m_firstError; }

  // A line as it goes to the log: without progress figure and dots; empty
  // when nothing else was on it.
  static QString Clean(const QString& line);

private:
  void end(QStringList& out);

  QString m_line;
  QString m_firstError;
};
