/*
 * Turns what a run has to say into text on two descriptors, filtered by the quiet, verbose and
 * JSON flags. Results, notes and failures meet in writeLines, which adds the port's prefix and
 * hands one buffer to writeAll. Progress keeps its label, percent, clock and an open-line flag
 * between calls, and text for the error stream first closes a line left open there. The boxes of a
 * run without windows take the same way through info.
 */
#include "app/CliOutput.h"

#include "app/CommandLine.h"

#include <QJsonDocument>
#include <cerrno>
#include <unistd.h>

namespace {
constexpr int kProgressStep = 10;
constexpr qint64 kProgressEveryMs = 1000;
} // namespace

CliOutput::CliOutput(const CommandLine& cl)
    : CliOutput(cl.quiet, cl.verbose, cl.json, ::isatty(STDOUT_FILENO) == 1, ::isatty(STDERR_FILENO) == 1)
{
}

CliOutput::CliOutput(bool quiet, bool verbose, bool json, bool outTty, bool errTty, int outFd, int errFd)
    : m_quiet(quiet), m_verbose(verbose), m_json(json), m_outTty(outTty), m_errTty(errTty), m_outFd(outFd),
      m_errFd(errFd)
{
}

void CliOutput::setPrefix(const QString& port)
{
  m_port = port;
  m_prefixed = !port.isEmpty();
}

void CliOutput::writeAll(int fd, const QByteArray& bytes)
{
  const char* p = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, size_t(left));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return; // a closed pipe: nobody reads it any more
    p += n;
    left -= n;
  }
}

void CliOutput::writeLines(int fd, const QString& text)
{
  if (fd == m_errFd)
    closeProgressLine();
  // All lines of one text in one write: a reader of a shared pipe sees
  // them together, and no line is ever split.
  QByteArray out;
  // One trailing newline is dropped, no more: "a\n" gives one line, "a\n\n" gives "a" and an empty
  // line.
  QString t = text;
  if (t.endsWith('\n'))
    t.chop(1);
  for (const QString& line : t.split('\n')) {
    if (m_prefixed)
      out += (m_port + ": ").toUtf8();
    out += line.toUtf8();
    out += '\n';
  }
  writeAll(fd, out);
}

void CliOutput::result(const QString& text)
{
  writeLines(m_outFd, text);
}

void CliOutput::summary(const QString& text)
{
  if (!m_quiet && !m_json)
    writeLines(m_outFd, text);
}

void CliOutput::info(const QString& text)
{
  if (!m_quiet)
    writeLines(m_errFd, text);
}

void CliOutput::detail(const QString& text)
{
  if (m_verbose)
    writeLines(m_errFd, text);
}

int CliOutput::fail(const QString& reason, int code)
{
  // One line, whatever the reason's text brought.
  QString r = m_failureNote.isEmpty() ? reason : reason + " " + m_failureNote;
  r.replace("\n\r", " ").replace("\r\n", " ").replace('\n', ' ').replace('\r', ' ');
  // Holds the failure note as well, with runs of white space collapsed, but not the program's
  // name.
  m_lastFailure = r.simplified();
  // A second failure while held replaces the first, so releaseFailure writes the latest one.
  if (m_holdFailure)
    m_heldFailure = "vl-tool: " + r.simplified();
  else
    writeLines(m_errFd, "vl-tool: " + r.simplified());
  return code;
}

void CliOutput::releaseFailure()
{
  m_holdFailure = false;
  if (!m_heldFailure.isEmpty())
    writeLines(m_errFd, m_heldFailure);
  m_heldFailure.clear();
}

void CliOutput::warn(const QString& text)
{
  if (!m_quiet)
    writeLines(m_errFd, text);
}

void CliOutput::progress(const QString& label, int percent)
{
  if (m_quiet)
    return;
  const bool newLabel = label != m_progressLabel;
  if (newLabel)
    endProgress();
  // A repeated percent is dropped, except on a terminal where other text has closed the line:
  // there it is drawn again.
  if (!newLabel && percent == m_progressShown && (m_progressOpen || !m_errTty))
    return;
  const QString text = QString("%1 %2%").arg(label).arg(percent);
  if (m_errTty) {
    // In place: the terminal shows one line that counts up.
    QByteArray out = "\r\x1b[K";
    if (m_prefixed)
      out += (m_port + ": ").toUtf8();
    out += text.toUtf8();
    writeAll(m_errFd, out);
    m_progressOpen = true;
  } else {
    // A step starts at its first tenth: its 0 % says nothing a log needs.
    if (newLabel && percent == 0) {
      // The start is noted without a line, so 5 % is still the same tenth and waits for the clock
      // (unless verbose), while 10 % is a new step.
      m_progressLabel = label;
      m_progressShown = 0;
      m_progressClock.start();
      return;
    }
    // Integer division finds the tenth: from 19 to 20 it goes from 1 to 2 and prints, from 20 to
    // 29 it stays 2. The comparison is with the percent last recorded, not with the last call's.
    const bool step = newLabel || percent / kProgressStep != m_progressShown / kProgressStep;
    const bool late = m_progressClock.isValid() && m_progressClock.elapsed() >= kProgressEveryMs;
    if (!m_verbose && !step && !late)
      return;
    QByteArray out;
    if (m_prefixed)
      out += (m_port + ": ").toUtf8();
    out += text.toUtf8() + '\n';
    writeAll(m_errFd, out);
  }
  m_progressLabel = label;
  m_progressShown = percent;
  m_progressClock.start();
}

void CliOutput::closeProgressLine()
{
  if (m_progressOpen) {
    m_progressOpen = false;
    writeAll(m_errFd, "\n");
  }
}

void CliOutput::endProgress()
{
  closeProgressLine();
  m_progressLabel.clear();
  m_progressShown = -1;
}

void CliOutput::json(QJsonObject object)
{
  if (m_prefixed)
    object.insert("port", m_port);
  writeAll(m_outFd, QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

MsgResult CliDialogs::MsgBox(const QString& caption, const QString& text, MsgIcon, MsgButtons buttons)
{
  m_out.info(caption + ": " + QString(text).replace("\n\r", "\n"));
  if (buttons == MsgButtons::YesNo)
    return questionAnswer;
  // With nobody to confirm, a box with OK and Cancel counts as cancelled.
  return buttons == MsgButtons::OkCancel ? MsgResult::Cancel : MsgResult::Ok;
}
