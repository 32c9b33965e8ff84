/*
 * Fits a window's size and position to the screen it is on, and raises a window that is already
 * open. The size is settled first, because the position limits depend on the framed size.
 */
#include "widgets/WindowFit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

void FitWindowToScreen(QWidget* window, QSize need)
{
  QRect frame = window->frameGeometry();
  // No screen is found when the frame's centre lies off them all, for instance after a monitor was
  // removed.
  QScreen* screen = QGuiApplication::screenAt(frame.center());
  if (!screen)
    screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (!screen)
    return;
  // Before the window manager has framed the window its frame is unknown;
  // leave room for a title bar and a border all the same.
  const QMargins margins(std::max(4, window->geometry().left() - frame.left()),
                         std::max(30, window->geometry().top() - frame.top()),
                         std::max(4, frame.right() - window->geometry().right()),
                         std::max(4, frame.bottom() - window->geometry().bottom()));
  const QRect area = screen->availableGeometry();
  const QSize room = area.size().shrunkBy(margins);

  QSize size = window->size().expandedTo(window->minimumSizeHint()).expandedTo(need);
  // The order sets the priority: the room on the screen limits the wish, but the window's own
  // minimum and maximum override the room.
  size = size.boundedTo(room).expandedTo(window->minimumSize()).boundedTo(window->maximumSize());
  if (size != window->size())
    window->resize(size);

  const QSize outer = size.grownBy(margins);
  QPoint at = window->frameGeometry().topLeft();
  // QRect's right edge is left + width - 1, hence the + 1: 800 px on a 1920 px area may start at
  // 1120 at most. The inner maximum keeps the clamp's bounds in order when the window is wider
  // than the area, which then starts at the left edge.
  at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - outer.width())));
  at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - outer.height())));
  if (at != window->frameGeometry().topLeft())
    window->move(at);
}

bool BringForwardIfOpen(QWidget* window)
{
  if (!window || !window->isVisible())
    return false;
  window->raise();
  window->activateWindow();
  return true;
}
