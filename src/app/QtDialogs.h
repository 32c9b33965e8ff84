#pragma once
#include "core/Dialogs.h"

#include <QFileDialog>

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
  // A filter whose every entry already names its extensions before the
  // pattern list ("HEX-Datei (*.hex,*.hcx) (*.hex *.HEX)") is shown by its
  // name only, so the patterns do not appear a second time.
  static QFileDialog::Options FilterOptions(const QString& filter);

private:
  QWidget* owner() const;
  QWidget* m_parent = nullptr;
};
