/*
 * Answers message boxes and file questions without a window: ScriptedDialogs records each message
 * box and takes its answers from lists, with a default once they are empty, while StderrDialogs
 * prints the text to standard error and answers by the kind of buttons.
 */
#include "app/core/Dialogs.h"

#include <cstdio>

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

MsgResult StderrDialogs::MsgBox(const QString& caption, const QString& text, MsgIcon,
                                MsgButtons buttons)
{
  std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(QString(text).replace("\n\r", "\n")));
  std::fflush(stderr);
  if (buttons == MsgButtons::YesNo)
    return questionAnswer;
  // An OK/Cancel question counts as declined, since nobody is there to confirm it.
  return buttons == MsgButtons::OkCancel ? MsgResult::Cancel : MsgResult::Ok;
}
