#include "app/Program.h"

#include "app/TFMain.h"
#include "core/Dialogs.h"
#include "core/SignalNotifier.h"
#include "debug/ScopePanel.h"
#include "debug/TFDebug.h"
#include "firmware/Bootloader.h"
#include "gps/TFGPS.h"
#include "link/ComLink.h"
#include "link/ReceiveDispatcher.h"
#include "link/ReplugWatcher.h"
#include "link/SessionControl.h"
#include "nav/TFGeoTag.h"
#include "nav/TFNav.h"
#include "params/ParamDiffDialog.h"
#include "params/TFVL_Config.h"
#include "update/TFUpdate.h"
#include "view3d/TOpenGL_Form.h"
#include "widgets/AccessibleNames.h"

#include <QApplication>
#include <QEvent>
#include <QLocale>
#include <QTimer>
#include <cstdio>

namespace {
// Names each window's controls for screen readers as the window is shown,
// so that controls a window builds later (pages, rows) are named too.
class ControlNamer : public QObject
{
public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override
  {
    if (event->type() == QEvent::Show && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow())
      NameUnnamedControls(static_cast<QWidget*>(watched));
    return false;
  }
};
} // namespace

Program::Program(Waiter& waiter, Dialogs& dialogs, const CommandLine& cl)
    : m_ownLink(std::make_unique<ComLink>(waiter)), m_link(*m_ownLink), m_dialogs(dialogs), m_cl(cl)
{
  build();
}

Program::Program(ComLink& link, Dialogs& dialogs, const CommandLine& cl)
    : m_link(link), m_dialogs(dialogs), m_cl(cl)
{
  build();
}

void Program::build()
{
  // Numbers the program formats or reads use '.', from the start.
  QLocale::setDefault(QLocale::c());
  // Every packet the reader cuts out goes straight to the dispatcher.
  m_dispatcher = std::make_unique<ReceiveDispatcher>();
  m_toDispatcher =
      QObject::connect(&m_link.packetReader(), &TComDataPacket::packetReceived,
                       [d = m_dispatcher.get()](const QByteArray& packet) { d->Dispatch(packet); });
  m_session = std::make_unique<SessionControl>(m_link);
  // Before the main window's box about it, which waits for the user: a
  // script learns at once that the recording broke, and the exit status says so.
  QObject::connect(m_session.get(), &SessionControl::recordingFailed, [this](const QString& why) {
    m_sessionFailed = true;
    std::fprintf(stderr, "vl-tool: Session recording stopped: %s\n", qPrintable(why));
    std::fflush(stderr);
  });
  m_main = std::make_unique<TFMain>(m_link, m_dialogs, *m_dispatcher, m_cl);
  m_built << m_main->metaObject()->className();
  m_main->SessionSetup(m_session.get());
  m_main->setWindows(WindowRef<TFDebug>([this](bool b) { return debugWindow(b); }),
                     WindowRef<TFUpdate>([this](bool b) { return updateWindow(b); }));
  // Before the EEPROM is re-initialised the parameter window keeps every set.
  m_main->setEepromBackup([this](QString* why) { return FVL_Config().BackupAllBanks(why); });
  m_namer = std::make_unique<ControlNamer>();
  qApp->installEventFilter(m_namer.get());
  wireReplug();
}

Program::~Program()
{
  // The windows go with the main window; no packet may reach them meanwhile.
  QObject::disconnect(m_toDispatcher);
}

bool Program::startSession(const CommandLine& cl, QString* error)
{
  // Recording from the start: the port opens with the window's set-up.
  bool ok = true;
  if (!cl.sessionFile.isEmpty())
    ok = m_session->startRecording(cl.sessionFile);
  else if (!cl.replayFile.isEmpty())
    ok = m_session->startReplay(cl.replayFile, cl.replaySpeed, m_link.port().isOpen());
  if (!ok && error)
    *error = m_session->error();
  return ok;
}

template <class Window, class Make> Window* Program::reach(Window*& window, bool build, Make make)
{
  if (!window && build) {
    window = make();
    m_built << window->metaObject()->className();
  }
  return window;
}

TFDebug* Program::debugWindow(bool build)
{
  return reach(m_debug, build, [this] {
    auto* w = new TFDebug(m_link, m_dialogs, m_main.get());
    w->Subscribe(*m_dispatcher);
    w->setPeers(debugPeers());
    // The chart's comparison shows two parameter sets' differences as the
    // parameter window's diff does.
    w->scope().SetParameterDiffView([](const QByteArray& first, const QByteArray& second, QWidget* parent) {
      ParameterSet a, b;
      a.assign(reinterpret_cast<const uint8_t*>(first.constData()), int(first.size()));
      b.assign(reinterpret_cast<const uint8_t*>(second.constData()), int(second.size()));
      auto* view = new ParamDiffView(parent);
      view->setDiff(ParameterDiff::Of(a, b),
                    "1: set " + QString::number(a[ParameterSet::kBank]) + " " + a.name(),
                    "2: set " + QString::number(b[ParameterSet::kBank]) + " " + b.name());
      return view;
    });
    return w;
  });
}

TFDebugPeers Program::debugPeers()
{
  TFMain* main = m_main.get();
  TFDebugPeers peers;
  peers.mainWindow = main;
  peers.paramWindow = WindowRef<TFVL_Config>([this](bool b) { return paramWindow(b); });
  peers.view3D = WindowRef<TOpenGL_Form>([this](bool b) { return view3DWindow(b); });
  peers.navWindow = WindowRef<TFNav>([this](bool b) { return navWindow(b); });
  peers.gpsWindow = WindowRef<TFGPS>([this](bool b) { return gpsWindow(b); });
  peers.redraw3D = [this] {
    if (TOpenGL_Form* view = view3DWindow(false))
      view->Redraw();
  };
  peers.setMixerTabVisible = [this](bool on) { FVL_Config().SetMixerTabVisible(on); };
  peers.closeComportOnExit = [main] { return main->CBCloseComportChecked(); };
  peers.resetBoards = [main] { main->ResetBoards(); };
  peers.updateInProgress = [main] { return main->UpdateInProgress(); };
  return peers;
}

TFVL_Config* Program::paramWindow(bool build)
{
  return reach(m_params, build, [this] {
    TFDebug* debug = &FDebug();
    auto* w = new TFVL_Config(m_link, m_dialogs, m_main.get());
    w->SetNoVl(m_cl.noVl);
    w->Subscribe(*m_dispatcher);
    // The parameter window pauses the debug window's poll around its own requests.
    w->setPollTimer([debug](bool run) {
      if (run)
        debug->pollTimer()->start();
      else
        debug->pollTimer()->stop();
    });
    return w;
  });
}

TFUpdate* Program::updateWindow(bool build)
{
  return reach(m_update, build, [this] { return new TFUpdate(m_link, m_dialogs, m_main.get()); });
}

TOpenGL_Form* Program::view3DWindow(bool build)
{
  return reach(m_view3d, build, [this] {
    TFDebug* debug = &FDebug();
    auto* w = new TOpenGL_Form(m_link, m_dialogs, m_main.get());
    // The 3D view draws the attitude the debug window keeps.
    w->setAttitudeSource([debug] {
      const DebugMonitor& m = debug->monitor();
      return TOpenGL_Form::Attitude{m.Nick(), m.Roll(), m.Gier()};
    });
    return w;
  });
}

TFGPS* Program::gpsWindow(bool build)
{
  return reach(m_gps, build, [this] {
    FDebug();
    return new TFGPS(m_link, m_main.get());
  });
}

TFGeoTag* Program::geoTagWindow(bool build)
{
  return reach(m_geoTag, build, [this] {
    FNav();
    return new TFGeoTag(m_link, m_main.get());
  });
}

TFNav* Program::navWindow(bool build)
{
  return reach(m_nav, build, [this] {
    TFDebug* debug = &FDebug();
    auto* w = new TFNav(m_link, m_dialogs, m_main.get());
    w->Subscribe(*m_dispatcher);
    w->setGeoTag(WindowRef<TFGeoTag>([this](bool b) { return geoTagWindow(b); }));
    // The navigation window's waypoint frames pause the poll too, and
    // restart it only when it was running.
    w->setPollPause({[debug] {
                       const bool running = debug->pollTimer()->isActive();
                       if (running)
                         debug->pollTimer()->stop();
                       return running;
                     },
                     [debug] { debug->pollTimer()->start(); }});
    return w;
  });
}

void Program::wireReplug()
{
  TFMain* main = m_main.get();
  m_replug = std::make_unique<ReplugWatcher>(m_link);
  // The update and avrdude own the port while they run; they report a loss
  // themselves and the adapter is taken back only once they have ended.
  m_replug->setBusy(
      [main] { return main->UpdateInProgress() || main->UpdateRunning() || main->IspRunning(); });
  m_replug->setEnabled(main->AutoReconnectChecked());
  QObject::connect(main, &TFMain::autoReconnectToggled, m_replug.get(), &ReplugWatcher::setEnabled);
}

void Program::closeMain()
{
  // Queued: the signal may arrive inside any wait, a box or the debug
  // window's modal loop; the close runs once that has handed back.
  QTimer::singleShot(0, m_main.get(), [main = m_main.get()] { main->close(); });
}

void Program::StopForSignal(int signal)
{
  if (m_stopSignal != 0)
    return;
  m_stopSignal = signal;
  const QString name = SignalNotifier::Name(signal);
  Bootloader* bl = m_main->bootloader();
  if (!bl || !bl->running()) {
    std::fprintf(stderr, "vl-tool: %s: closing; the settings are written and the port is closed\n",
                 qPrintable(name));
    std::fflush(stderr);
    closeMain();
    return;
  }
  bl->RequestStop();
  bl->Notice("\n\r" + name + ": the update stops at the next safe point, then VL-Tool closes.",
             term::kLightRed);
  std::fprintf(stderr, "vl-tool: %s: stopping the firmware update at the next safe point, then closing\n",
               qPrintable(name));
  std::fflush(stderr);
  // Queued: the update's caller unwinds first, and the window accepts the
  // close only once nothing holds the port.
  QObject::connect(
      bl, &Bootloader::runEnded, m_main.get(),
      [this, bl, name](bool ok) {
        if (bl->stoppedOnRequest())
          std::fprintf(
              stderr, "vl-tool: interrupted by %s: %s%s\n", qPrintable(name), qPrintable(bl->StopReport()),
              bl->flashChanged() ? " Start VL-Tool and run the same update again to recover it." : "");
        else
          std::fprintf(stderr, "vl-tool: %s: the firmware update had already %s.\n", qPrintable(name),
                       ok ? "finished" : "failed");
        std::fflush(stderr);
        closeMain();
      },
      Qt::QueuedConnection);
}
