#pragma once
#include "app/core/Dialogs.h"

class QWidget;

// Message boxes and file dialogs of the running program.
class QtDialogs : public Dialogs
{
public:
  void setParent(QWidget* parent) { m_parent = parent; }
  MsgResult MsgBox(const QString& caption, const QString& text, MsgIcon icon,
                   MsgButtons buttons = MsgButtons::Ok) override;
  QString OpenFileName(const QString& title, const QString& dir, const QString& filter) override;
  QString SaveFileName(const QString& title, const QString& dir, const QString& filter) override;

private:
  QWidget* m_parent = nullptr;
};
