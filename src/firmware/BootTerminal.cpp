/*
 * Passes the bootloader's text to the terminal and its status to the host's display. While a Batch
 * lives, print gathers text and flush sends it on; otherwise print writes straight through.
 */
#include "firmware/BootTerminal.h"

#include "firmware/BootHost.h"
#include "link/ComLink.h"

#include <QElapsedTimer>

namespace {
constexpr qint64 kTextFlushMs = 250;

qint64 nowMs()
{
  static QElapsedTimer clock;
  if (!clock.isValid())
    clock.start();
  return clock.elapsed();
}
} // namespace

BootTerminal::BootTerminal(ComLink& link, BootHost& host) : m_link(link), m_host(host) {}

void BootTerminal::flush()
{
  if (!m_pendingText.isEmpty())
    m_link.WriteTerminal(m_pendingText, m_pendingColour);
  m_pendingText.clear();
  m_lastFlushMs = nowMs();
}

void BootTerminal::Notice(const QString& text, TermColour colour)
{
  flush();
  m_link.WriteTerminal(text, colour);
}

void BootTerminal::print(const QString& text, TermColour colour)
{
  if (!m_batching) {
    m_link.WriteTerminal(text, colour);
    return;
  }
  // The pending text has a single colour, so a change of colour sends the old text first.
  if (!m_pendingText.isEmpty() && colour != m_pendingColour)
    flush();
  m_pendingText += text;
  m_pendingColour = colour;
  // No timer runs here: text printed 100 ms after a flush waits for a print at 250 ms or later, or
  // for another flush.
  if (nowMs() - m_lastFlushMs >= kTextFlushMs)
    flush();
}

bool BootTerminal::portUsable() const
{
  return m_link.port().isOpen() && !m_link.writeDisabled();
}

void BootTerminal::printIfOpen(const QString& text, TermColour colour)
{
  if (portUsable())
    print(text, colour);
}

void BootTerminal::showLine(int line, const QString& text)
{
  m_host.SetDisplayLine(line, text);
}

void BootTerminal::showProgress(const QString& text)
{
  // forgetProgress empties the stored text, so a new run's first figure is painted even if it
  // repeats the last one.
  if (text == m_progressLine)
    return;
  m_progressLine = text;
  m_host.SetDisplayLine(3, text);
}
