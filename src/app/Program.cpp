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

namespace {
using Reply = ReceiveDispatcher::Reply;
} // namespace

Program::Program(Waiter& waiter, Dialogs& dialogs, const CommandLine& cl)
    : m_ownLink(std::make_unique<ComLink>(waiter, dialogs)), m_link(*m_ownLink)
{
  build(cl);
}

Program::Program(ComLink& link, const CommandLine& cl) : m_link(link)
{
  build(cl);
}

void Program::build(const CommandLine& cl)
{
  m_session = std::make_unique<SessionControl>(m_link);
  // Before the main window's box about it, which waits for the user: a
  // script learns at once that the recording broke, and the exit status says so.
  QObject::connect(m_session.get(), &SessionControl::recordingFailed, [this](const QString& why) {
    m_sessionFailed = true;
    std::fprintf(stderr, "vl-tool: Session recording stopped: %s\n", qPrintable(why));
    std::fflush(stderr);
  });
  // The windows in their fixed order; the main window's constructor makes
  // the navigation window.
  m_main = std::make_unique<TFMain>(m_link, cl);
  m_main->SessionSetup(m_session.get());
  m_debug = new TFDebug(m_link, m_main.get());
  m_params = new TFVL_Config(m_link, m_main.get());
  m_params->NoVl = cl.noVl;
  m_update = new TFUpdate(m_link, m_main.get());
  m_view3d = new TOpenGL_Form(m_link, m_main.get());
  m_gps = new TFGPS(m_link, m_main.get());
  m_geoTag = new TFGeoTag(m_link, m_main.get());
  m_main->setWindows(m_debug, m_update);
  m_namer = std::make_unique<ControlNamer>();
  qApp->installEventFilter(m_namer.get());
  wireReplies();
  wirePeers();
  wireReplug();
}

Program::~Program() = default;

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

ReceiveDispatcher& Program::dispatcher()
{
  return m_main->dispatcher();
}

TFNav& Program::FNav()
{
  return *m_main->navWindow();
}

void Program::wireReplies()
{
  ReceiveDispatcher& d = m_main->dispatcher();
  // The debug window first: 'D', 'A', 'C', 'H', 'G', 'V', 'I'.
  m_debug->Subscribe(d);

  TFVL_Config* params = m_params;
  d.subscribe('N', [params](const Reply& r) { params->MixerTableRead(r.payload, r.length); });
  d.subscribe('M', [params](const Reply& r) { params->MixerTableWritten(r.payload, r.length); });
  d.subscribe('P', [params](const Reply& r) { params->ShowReceiverChannels(r.payload, r.length); });
  d.subscribe('S', [params](const Reply& r) { params->ParameterSetWritten(r.payload, r.length); });
  d.subscribe('Q',
              [params](const Reply& r) { params->ParameterSetAccepted(r.payload[0], r.payload, r.length); });
  TFMain* main = m_main.get();
  d.subscribeIncompatibleParameterSet([main, params](uint8_t, const QString& text) {
    // The firmware file watch stops and the parameter pages go before the
    // box, which lets further frames and timers run while it is open.
    main->StopFileWatch();
    params->ParameterSetIncompatible();
    main->link().dialogs().MsgBox("WARNUNG", text, MsgIcon::Error);
  });

  TFNav* nav = main->navWindow();
  d.subscribe('O', [nav](const Reply& r) { nav->ShowOsdData(r.payload, r.length); });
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

void Program::wirePeers()
{
  TFMain* main = m_main.get();
  TOpenGL_Form* view3d = m_view3d;
  TFVL_Config* params = m_params;
  TFDebugPeers peers;
  peers.mainWindow = main;
  peers.paramWindow = params;
  peers.view3D = view3d;
  peers.navWindow = main->navWindow();
  peers.gpsWindow = m_gps;
  peers.redraw3D = [view3d] { view3d->Redraw(); };
  // The 3D view draws the attitude the debug window keeps.
  TFDebug* attitude = m_debug;
  view3d->setAttitudeSource([attitude] {
    const DebugMonitor& m = attitude->monitor();
    return TOpenGL_Form::Attitude{m.Nick(), m.Roll(), m.Gier()};
  });
  peers.setMixerTabVisible = [params](bool on) { params->SetMixerTabVisible(on); };
  // Before the EEPROM is re-initialised the parameter window keeps every set.
  main->setEepromBackup([params](QString* why) { return params->BackupAllBanks(why); });
  peers.closeComportOnExit = [main] { return main->CBCloseComportChecked(); };
  peers.resetBoards = [main] { main->ResetBoards(); };
  peers.updateInProgress = [main] { return main->UpdateInProgress(); };
  m_debug->setPeers(peers);
  // The chart's comparison shows two parameter sets' differences as the
  // parameter window's diff does.
  m_debug->scope().SetParameterDiffView(
      [](const QByteArray& first, const QByteArray& second, QWidget* parent) {
        ParameterSet a, b;
        a.assign(reinterpret_cast<const uint8_t*>(first.constData()), int(first.size()));
        b.assign(reinterpret_cast<const uint8_t*>(second.constData()), int(second.size()));
        auto* view = new ParamDiffView(parent);
        view->setDiff(ParameterDiff::Of(a, b),
                      "1: set " + QString::number(a[ParameterSet::kBank]) + " " + a.name(),
                      "2: set " + QString::number(b[ParameterSet::kBank]) + " " + b.name());
        return view;
      });
  // The parameter window pauses the debug window's poll around its own requests.
  TFDebug* debug = m_debug;
  params->setPollTimer([debug](bool run) {
    if (run)
      debug->pollTimer()->start();
    else
      debug->pollTimer()->stop();
  });
  // The navigation window's waypoint frames pause it too, and restart it
  // only when it was running.
  TFNav* nav = main->navWindow();
  nav->setGeoTag(m_geoTag);
  nav->setPollPause({[debug] {
                       const bool running = debug->pollTimer()->isActive();
                       if (running)
                         debug->pollTimer()->stop();
                       return running;
                     },
                     [debug] { debug->pollTimer()->start(); }});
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
