#include "app/Application.h"

#include "core/Dialogs.h"
#include "widgets/AccessibleNames.h"
#include "widgets/WindowFit.h"

#include <QShowEvent>
#include <QWidget>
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

VlApplication::VlApplication(int& argc, char** argv) : QApplication(argc, argv)
{
  UseCheckedScrollAreaAccessible();
}

bool VlApplication::notify(QObject* receiver, QEvent* event)
{
  const bool done = DeliverGuarded([&] { return QApplication::notify(receiver, event); }, m_dialogs);
  // After the window's own show handler (which may restore a stored size)
  // and before it is mapped: every window opens at least at the size its
  // content needs and within its screen.
  if (event->type() == QEvent::Show && !event->spontaneous() && receiver->isWidgetType()) {
    auto* w = static_cast<QWidget*>(receiver);
    if (w->isWindow() && (w->windowType() == Qt::Window || w->windowType() == Qt::Dialog))
      FitWindowToScreen(w);
  }
  return done;
}
