#pragma once
#include <functional>
#include <utility>

// A window the program builds the first time somebody opens it. open()
// builds it then and hands it out; existing() only looks and is null while
// nobody has opened it, so "is it shown?" or "write this line into it"
// builds nothing. An empty reference (the default) stands for no window.
template <class Window> class WindowRef
{
public:
  // build true: the window, built now if need be; false: the window if it is built.
  using Reach = std::function<Window*(bool build)>;

  WindowRef() = default;
  explicit WindowRef(Reach reach) : m_reach(std::move(reach)) {}
  // A window already built (a test's own).
  static WindowRef Of(Window* window)
  {
    return window ? WindowRef([window](bool) { return window; }) : WindowRef();
  }
  // A reference to a derived window serves as one to its base class.
  template <class Derived>
  WindowRef(const WindowRef<Derived>& other)
      : m_reach(other ? Reach([other](bool build) -> Window* { return other.reach(build); }) : Reach())
  {
  }

  Window* open() const { return reach(true); }
  Window* existing() const { return reach(false); }
  Window* reach(bool build) const { return m_reach ? m_reach(build) : nullptr; }
  // Built and visible (needs the window's class).
  bool shown() const
  {
    Window* w = existing();
    return w && w->isVisible();
  }
  explicit operator bool() const { return bool(m_reach); }

private:
  Reach m_reach;
};
