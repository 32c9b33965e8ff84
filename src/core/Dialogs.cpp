/*
 * Prints message boxes to standard error and answers them at once from the button set, without
 * waiting for anyone.
 */
#include "core/Dialogs.h"

#include <cstdio>

MsgResult StderrDialogs::MsgBox(const QString& caption, const QString& text, MsgIcon, MsgButtons buttons)
{
  std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(QString(text).replace("\n\r", "\n")));
  std::fflush(stderr);
  if (buttons == MsgButtons::YesNo || buttons == MsgButtons::YesNoDefaultNo)
    return questionAnswer;
  // OkWhy lands here too and answers Ok.
  return buttons == MsgButtons::OkCancel ? MsgResult::Cancel : MsgResult::Ok;
}
