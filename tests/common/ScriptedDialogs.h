#pragma once
#include "core/Dialogs.h"

#include <QList>
#include <QStringList>

// Records every box it is asked to show and answers from a script; for tests.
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
};
