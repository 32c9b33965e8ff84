#pragma once
#include "core/Dialogs.h"

#include <QList>
#include <QStringList>
#include <functional>

// Records every box it is asked to show and answers from a script; for tests.
//
// By default a box returns at once. A real box runs its own event loop, so
// port events, timers and reply handlers go on while it is open; with
// holdBoxOpen set a box does the same: it stays open, running events, until
// holdBoxOpen says it may close (or holdLimitMs has passed).
class ScriptedDialogs : public Dialogs
{
public:
  struct Shown
  {
    QString caption;
    QString text;
    MsgIcon icon;
    MsgButtons buttons;
  };

  MsgResult MsgBox(const QString& caption, const QString& text, MsgIcon icon,
                   MsgButtons buttons = MsgButtons::Ok) override;
  QString OpenFileName(const QString& title, const QString& dir, const QString& filter) override;
  QString SaveFileName(const QString& title, const QString& dir, const QString& filter) override;

  QList<Shown> shown;
  QList<MsgResult> answers; // taken front first; Ok/Yes when empty
  QStringList fileAnswers;  // taken front first; "" (cancel) when empty

  // Returns true when the box may close; empty: boxes close at once.
  std::function<bool()> holdBoxOpen;
  int holdLimitMs = 5000;
  int boxesOpen() const { return m_open; }

private:
  int m_open = 0;
};
