#pragma once
#include <QApplication>
#include <functional>

class Dialogs;

// Runs one event delivery; an exception that escapes a handler is shown in an
// error box (caption "Error", its message) and the program goes on.
bool DeliverGuarded(const std::function<bool()>& deliver, Dialogs* dialogs);

// The application object: every event goes through DeliverGuarded, so a
// failing handler never takes the whole program down.
class VlApplication : public QApplication
{
public:
  VlApplication(int& argc, char** argv);
  void setDialogs(Dialogs* dialogs) { m_dialogs = dialogs; }
  bool notify(QObject* receiver, QEvent* event) override;

private:
  Dialogs* m_dialogs = nullptr;
};
