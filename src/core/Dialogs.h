#pragma once
#include <QList>
#include <QString>
#include <QStringList>

// The program's message boxes and file dialogs, behind one thin service so
// that tests can answer them and headless runs can print them.
enum class MsgIcon { None, Information, Warning, Error, Question };
// YesNoDefaultNo: the question of a step that cannot be undone; Enter (or a
// stray key press) answers No.
// OkWhy: an error with a "Why?" button beside OK, which answers Why.
enum class MsgButtons { Ok, YesNo, OkCancel, YesNoDefaultNo, OkWhy };
enum class MsgResult { Ok, Yes, No, Cancel, Why };

class Dialogs
{
public:
  virtual ~Dialogs() = default;
  virtual MsgResult MsgBox(const QString& caption, const QString& text, MsgIcon icon,
                           MsgButtons buttons = MsgButtons::Ok) = 0;
  // Returns the chosen file, or an empty string when the user cancelled.
  virtual QString OpenFileName(const QString& title, const QString& dir, const QString& filter) = 0;
  virtual QString SaveFileName(const QString& title, const QString& dir, const QString& filter) = 0;
};

// Message boxes go to standard error as "caption: text"; for headless runs.
class StderrDialogs : public Dialogs
{
public:
  MsgResult MsgBox(const QString& caption, const QString& text, MsgIcon icon,
                   MsgButtons buttons = MsgButtons::Ok) override;
  QString OpenFileName(const QString&, const QString&, const QString&) override { return {}; }
  QString SaveFileName(const QString&, const QString&, const QString&) override { return {}; }
  // Answer given to Yes/No questions (there is nobody to ask).
  MsgResult questionAnswer = MsgResult::No;
};
