#pragma once
#include "app/CommandLine.h"

#include <QObject>
#include <QStringList>
#include <memory>

class ComLink;
class Dialogs;
class ReceiveDispatcher;
class ReplugWatcher;
class SessionControl;
class TFDebug;
struct TFDebugPeers;
class TFGPS;
class TFGeoTag;
class TFMain;
class TFNav;
class TFUpdate;
class TFVL_Config;
class TOpenGL_Form;
class Waiter;

// The one place that wires the program, for main() and the tests alike: it
// owns the board link, the receive dispatcher the packet reader feeds, and
// every window. The main window is built with the program; every other
// window the first time it is opened (or asked for here), each window that
// it relies on before it: the debug window before the windows it opens.
// Each window subscribes to the replies it handles in its own code
// (Subscribe) as it is built; what it needs to ask the user comes from here.
//
// Adding a window that consumes a reply: its own folder and CMake list, and
// here one member, its accessor and its builder.
class Program
{
public:
  Program(Waiter& waiter, Dialogs& dialogs, const CommandLine& cl);
  // On a link that already exists (a test's link on its pty).
  Program(ComLink& link, Dialogs& dialogs, const CommandLine& cl);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  ComLink& link() { return m_link; }
  ReceiveDispatcher& dispatcher() { return *m_dispatcher; }
  // Session recording and replay on the link ("Record session...", "Replay...").
  SessionControl& session() { return *m_session; }
  // What --record and --replay ask for, before the windows show. False with
  // the reason in error when the file cannot be written or replayed.
  bool startSession(const CommandLine& cl, QString* error);
  // A session recording broke during the run (a full disk).
  bool sessionFailed() const { return m_sessionFailed; }

  // The program-wide windows, built when first asked for; all of them live
  // as long as the main window.
  TFMain& FMain() { return *m_main; }
  TFDebug& FDebug() { return *debugWindow(true); }
  TFVL_Config& FVL_Config() { return *paramWindow(true); }
  TFUpdate& FUpdate() { return *updateWindow(true); }
  TOpenGL_Form& OpenGL_Form() { return *view3DWindow(true); }
  TFGPS& FGPS() { return *gpsWindow(true); }
  TFGeoTag& FGeoTag() { return *geoTagWindow(true); }
  TFNav& FNav() { return *navWindow(true); }
  // The class names of the windows built so far, in the order they were built.
  const QStringList& builtWindows() const { return m_built; }
  // Follows an unplugged adapter and opens it again when it comes back.
  ReplugWatcher& replug() { return *m_replug; }

  // SIGINT, SIGTERM or SIGHUP (a logout, a closed terminal): a running
  // firmware update or maintenance command stops at its next safe point and
  // says on the terminal and on standard error what the board holds; then
  // the main window closes as when the user closes it (the settings are
  // written, the port is closed). Further signals change nothing.
  void StopForSignal(int signal);
  // The signal that ended the program, 0 when none did.
  int endedBySignal() const { return m_stopSignal; }

private:
  bool m_sessionFailed = false;
  void build();
  void wireReplug();
  void closeMain();
  // Each window: build true makes it if it is not there yet; false only looks.
  TFDebug* debugWindow(bool build);
  TFVL_Config* paramWindow(bool build);
  TFUpdate* updateWindow(bool build);
  TOpenGL_Form* view3DWindow(bool build);
  TFGPS* gpsWindow(bool build);
  TFGeoTag* geoTagWindow(bool build);
  TFNav* navWindow(bool build);
  template <class Window, class Make> Window* reach(Window*& window, bool build, Make make);
  TFDebugPeers debugPeers();

  std::unique_ptr<ComLink> m_ownLink;
  ComLink& m_link;
  Dialogs& m_dialogs;
  CommandLine m_cl;
  std::unique_ptr<ReceiveDispatcher> m_dispatcher;
  QMetaObject::Connection m_toDispatcher; // the packet reader's packets
  std::unique_ptr<SessionControl> m_session;
  std::unique_ptr<TFMain> m_main;
  std::unique_ptr<ReplugWatcher> m_replug;
  std::unique_ptr<QObject> m_namer; // names controls for screen readers
  // Children of the main window, null until built.
  TFDebug* m_debug = nullptr;
  TFVL_Config* m_params = nullptr;
  TFUpdate* m_update = nullptr;
  TOpenGL_Form* m_view3d = nullptr;
  TFGPS* m_gps = nullptr;
  TFGeoTag* m_geoTag = nullptr;
  TFNav* m_nav = nullptr;
  QStringList m_built;
  int m_stopSignal = 0;
};
