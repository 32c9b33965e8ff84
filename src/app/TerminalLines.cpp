#include "app/TerminalLines.h"

#include <QRegularExpression>

QString TerminalLines::Clean(const QString& line)
{
  static const QRegularExpression esc("\x1B\\[[0-9;?]*[ -/]*[@-~]|\x1B[@-Z\\\\-_]");
  static const QRegularExpression figure("\\.\\.\\. \\d+%");
  static const QRegularExpression dots("\\.{4,}");
  QString t = line;
  t.remove(esc);
  t.remove(figure);
  t.replace(dots, "...");
  // Without windows there is no LED to click.
  t.remove(" Click the LED to open it again.");
  t = t.trimmed();
  // The progress figure's line, or the dots alone: the run reports that itself.
  static const QRegularExpression progressOnly("^(Transmitting data|Verifying data)?\\.*$");
  if (progressOnly.match(t).hasMatch())
    return {};
  return t;
}

void TerminalLines::end(QStringList& out)
{
  const QString t = Clean(m_line);
  m_line.clear();
  if (t.isEmpty())
    return;
  out << t;
  const bool failure = t.contains("error", Qt::CaseInsensitive) || t.contains("FEHLER") ||
                       t.contains("Abort!") || t.contains(" != ") || t.contains("TIMEOUT");
  if (!failure)
    return;
  QString reason = t;
  if (reason.startsWith("ERROR: "))
    reason.remove(0, 7);
  // The first line that says what went wrong; what follows it is mostly
  // its consequence ("The file is no firmware image" after "Cannot open").
  if (m_firstError.isEmpty() || m_firstError == "ERROR")
    m_firstError = reason;
}

QStringList TerminalLines::feed(const QString& text)
{
  QStringList out;
  for (const QChar c : text) {
    if (c == '\n') {
      end(out);
    } else if (c == '\r') {
      // Back to the start of the line: a progress figure is rewritten, a
      // text before it has ended.
      if (!Clean(m_line).isEmpty())
        end(out);
      m_line.clear();
    } else {
      m_line.append(c);
    }
  }
  return out;
}

QStringList TerminalLines::finish()
{
  QStringList out;
  end(out);
  return out;
}

QStringList TerminalLines::takePending()
{
  if (Clean(m_line).isEmpty())
    return {};
  QStringList out;
  end(out);
  return out;
}
