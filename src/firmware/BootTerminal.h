#pragma once
#include "core/TermColour.h"

#include <QString>

class BootHost;
class ComLink;

// The bootloader's lines in the main window's terminal and its short status
// on the debug window's display.
class BootTerminal
{
public:
  BootTerminal(ComLink& link, BootHost& host);

  void print(const QString& text, TermColour colour);
  // Written only while the port is open and writes are enabled.
  void printIfOpen(const QString& text, TermColour colour);
  bool portUsable() const;
  // What is batched goes out first, then this text.
  void Notice(const QString& text, TermColour colour);
  void flush();

  // The debug window's display lines (0..3).
  void showLine(int line, const QString& text);
  // Line 3 with the progress figure; repainted only when it changes.
  void showProgress(const QString& text);
  void forgetProgress() { m_progressLine.clear(); }

  // While blocks go out, the terminal gets the progress text in pieces a
  // few times a second: repainting it for every block would cost more time
  // than a small block takes on the wire. Nothing is dropped or reordered.
  class Batch
  {
  public:
    explicit Batch(BootTerminal& t) : m_t(t) { m_t.m_batching = true; }
    ~Batch()
    {
      m_t.flush();
      m_t.m_batching = false;
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

  private:
    BootTerminal& m_t;
  };

private:
  ComLink& m_link;
  BootHost& m_host;
  bool m_batching = false;
  QString m_pendingText;
  TermColour m_pendingColour = TermColour::White;
  qint64 m_lastFlushMs = 0;
  QString m_progressLine;
};
