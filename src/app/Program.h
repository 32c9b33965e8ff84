#pragma once
#include "app/CommandLine.h"

#include <memory>

class ComLink;
class QObject;
class Dialogs;
class ReceiveDispatcher;
class ReplugWatcher;
class SessionControl;
class TFDebug;
class TFGPS;
class TFGeoTag;
class TFMain;
class TFNav;
class TFUpdate;
class TFVL_Config;
class TOpenGL_Form;
class Waiter;

// The one place that wires the program: it builds the board link, the
// windows in their fixed order and who hears which reply, once, for main()
// and the tests alike. A window that handles replies subscribes to them in
// its own code (TFDebug::Subscribe) or, while it has no such code, here.
//
// Adding a window that consumes a reply: the window's own files, and one
// line in Program's constructor and one in wireReplies().
class Program
{
public:
  Program(Waiter& waiter, Dialogs& dialogs, const CommandLine& cl);
  // On a link that already exists (a test's link on its pty).
  Program(ComLink& link, const CommandLine& cl);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  ComLink& link() { return m_link; }
  ReceiveDispatcher& dispatcher();
  // Session recording and replay on the link ("Record session...", "Replay...").
  SessionControl& session() { return *m_session; }
  // What --record and --replay ask for, before the windows show. False with
  // the reason in error when the file cannot be written or replayed.
  bool startSession(const CommandLine& cl, QString* error);
  // A session recording broke during the run (a full disk).
  bool sessionFailed() const { return m_sessionFailed; }

  // The program-wide windows. All of them live as long as the main window.
  TFMain& FMain() { return *m_main; }
  TFDebug& FDebug() { return *m_debug; }
  TFVL_Config& FVL_Config() { return *m_params; }
  TFUpdate& FUpdate() { return *m_update; }
  TOpenGL_Form& OpenGL_Form() { return *m_view3d; }
  TFGPS& FGPS() { return *m_gps; }
  TFGeoTag& FGeoTag() { return *m_geoTag; }
  TFNav& FNav();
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
  void build(const CommandLine& cl);
  void wireReplies();
  void wirePeers();
  void wireReplug();
  void closeMain();

  std::unique_ptr<ComLink> m_ownLink;
  ComLink& m_link;
  std::unique_ptr<SessionControl> m_session;
  std::unique_ptr<TFMain> m_main;
  std::unique_ptr<ReplugWatcher> m_replug;
  std::unique_ptr<QObject> m_namer; // names controls for screen readers
  // Children of the main window.
  TFDebug* m_debug = nullptr;
  TFVL_Config* m_params = nullptr;
  TFUpdate* m_update = nullptr;
  TOpenGL_Form* m_view3d = nullptr;
  TFGPS* m_gps = nullptr;
  TFGeoTag* m_geoTag = nullptr;
  int m_stopSignal = 0;
};
