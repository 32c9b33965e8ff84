#include "app/Application.h"

#include "core/Dialogs.h"

#include <cstdio>
#include <exception>

bool DeliverGuarded(const std::function<bool()>& deliver, Dialogs* dialogs)
{
  QString what;
  try {
    return deliver();
  } catch (const std::exception& e) {
    what = QString::fromLocal8Bit(e.what());
  } catch (...) {
    what = QStringLiteral("Unknown error");
  }
  if (dialogs)
    dialogs->MsgBox("Error", what, MsgIcon::Error);
  else
    std::fprintf(stderr, "vl-tool: %s\n", qPrintable(what));
  return false;
}

bool VlApplication::notify(QObject* receiver, QEvent* event)
{
  return DeliverGuarded([&] { return QApplication::notify(receiver, event); }, m_dialogs);
}
