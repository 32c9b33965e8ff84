/*
 * Notes each message box, can keep it open while events run, then answers from the front of a
 * queue; the file dialogs take their paths from a second queue.
 */
#include "common/ScriptedDialogs.h"

#include "core/Waiter.h"

MsgResult ScriptedDialogs::MsgBox(const QString& caption, const QString& text, MsgIcon icon,
                                  MsgButtons buttons)
{
  shown.append({caption, text, icon, buttons});
  if (holdBoxOpen) {
    // Counted only during the wait, so a handler that runs meanwhile sees this box in boxesOpen().
    ++m_open;
    Waiter().WaitUntil(holdBoxOpen, holdLimitMs);
    --m_open;
  }
  if (!answers.isEmpty())
    return answers.takeFirst();
  return buttons == MsgButtons::YesNo || buttons == MsgButtons::YesNoDefaultNo ? MsgResult::Yes
                                                                               : MsgResult::Ok;
}

QString ScriptedDialogs::OpenFileName(const QString&, const QString&, const QString&)
{
  return fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst();
}

QString ScriptedDialogs::SaveFileName(const QString&, const QString&, const QString&)
{
  return fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst();
}
