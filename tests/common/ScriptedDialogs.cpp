#include "common/ScriptedDialogs.h"

MsgResult ScriptedDialogs::MsgBox(const QString& caption, const QString& text, MsgIcon icon,
                                  MsgButtons buttons)
{
  shown.append({caption, text, icon, buttons});
  if (!answers.isEmpty())
    return answers.takeFirst();
  return buttons == MsgButtons::YesNo ? MsgResult::Yes : MsgResult::Ok;
}

QString ScriptedDialogs::OpenFileName(const QString&, const QString&, const QString&)
{
  return fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst();
}

QString ScriptedDialogs::SaveFileName(const QString&, const QString&, const QString&)
{
  return fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst();
}
