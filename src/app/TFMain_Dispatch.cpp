// The receive dispatcher: every packet the reader cuts out goes through here.
#include "app/TFMain.h"
#include "core/Dialogs.h"
#include "debug/TFDebug.h"
#include "gps/TFGPS.h"
#include "link/ComLink.h"
#include "link/ReceiveDispatcher.h"
#include "nav/TFNav.h"
#include "params/TFVL_Config.h"
#include "view3d/TOpenGL_Form.h"

#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>

namespace {

// Hands each reply to the window that owns it; windows that do not exist
// (yet) simply do not get it.
class MainReplyConsumer : public ReplyConsumer
{
public:
  // Only the main window's reference is kept, and each handler looks up its target window afresh,
  // so a window created later gets replies without new wiring.
  explicit MainReplyConsumer(TFMain& main) : m(main) {}

  // False without a debug window, the same answer as when that window is not recording.
  bool ChartRecording() override { return m.FDebug && m.FDebug->Recording(); }
  void AddSample() override
  {
    if (m.FDebug)
      m.FDebug->AddSample();
  }
  void ShowDebugValues(const uint8_t* p, int n) override
  {
    if (m.FDebug)
      m.FDebug->ShowDebugValues(p, n);
  }
  void ShowLabel(uint8_t index, const uint8_t* text, int n) override
  {
    if (m.FDebug)
      m.FDebug->ShowLabel(index, text, n);
  }
  void OnAttitudeReply(const uint8_t* p, int n) override
  {
    if (m.FDebug)
      m.FDebug->OnAttitudeReply(p, n);
  }
  void ShowDisplayLine(int line, const uint8_t* chars, int n) override
  {
    if (m.FDebug)
      m.FDebug->ShowDisplayLine(line, chars, n);
  }
  void OnLinkReply() override
  {
    if (m.FDebug)
      m.FDebug->OnLinkReply();
  }
  // The payload is dropped here: the debug window is told only that a version reply came.
  void OnVersionReply(const uint8_t*, int) override
  {
    if (m.FDebug)
      m.FDebug->OnVersionReply();
  }
  void ResetSilentTicks() override
  {
    if (m.FDebug)
      m.FDebug->ResetSilentTicks();
  }
  void MixerTableRead(const uint8_t* p, int n) override
  {
    if (m.FVL_Config)
      m.FVL_Config->MixerTableRead(p, n);
  }
  void MixerTableWritten(const uint8_t* p, int n) override
  {
    if (m.FVL_Config)
      m.FVL_Config->MixerTableWritten(p, n);
  }
  void ShowReceiverChannels(const uint8_t* p, int n) override
  {
    if (m.FVL_Config)
      m.FVL_Config->ShowReceiverChannels(p, n);
  }
  void ParameterSetWritten(const uint8_t* p, int n) override
  {
    if (m.FVL_Config)
      m.FVL_Config->ParameterSetWritten(p, n);
  }
  void ParameterSetAccepted(uint8_t setNumber, const uint8_t* p, int n) override
  {
    if (!m.FVL_Config)
      return;
    m.FVL_Config->ParameterSetAccepted(setNumber, p, n);
  }
  // Neither the set number nor the payload is passed on; the parameter window learns only that the
  // set did not fit, and the user reads the text.
  void ParameterSetIncompatible(uint8_t, const QString& text) override
  {
    // Timer1 drives the firmware file watch; left running, its tick could start an update while
    // the warning is open.
    if (m.Timer1)
      m.Timer1->stop();
    // Before the box, which lets further frames and timers run while it is open.
    if (m.FVL_Config)
      m.FVL_Config->ParameterSetIncompatible();
    m.link().dialogs().MsgBox("WARNUNG", text, MsgIcon::Error);
  }
  void ShowOsdData(const uint8_t* p, int n) override
  {
    if (m.FNav)
      m.FNav->ShowOsdData(p, n);
  }

private:
  TFMain& m;
};

} // namespace

// Works in two halves: the dispatcher is made once, while the debug window's peers are filled anew
// on each call. Call it again after creating a window, or the peers keep the pointers of the
// earlier call.
void TFMain::SetupDispatch()
{
  if (!m_dispatcher) {
    // Made before the dispatcher, whose constructor takes it by reference.
    m_replyConsumer = std::make_shared<MainReplyConsumer>(*this);
    m_dispatcher = std::make_shared<ReceiveDispatcher>(m_link.RxPayload, BoardAddress, LabelBoardAddress,
                                                       *m_replyConsumer);
    // Unique: the main window may connect the same handler itself.
    connect(&m_link, &ComLink::packetReceived, this, &TFMain::ComDataPacket1Packet, Qt::UniqueConnection);
  }
  // Without a debug window there is nobody to give peers to, but the dispatcher above already
  // handles packets.
  if (!FDebug)
    return;
  TFDebugPeers peers;
  peers.mainWindow = this;
  peers.paramWindow = FVL_Config;
  peers.view3D = OpenGL_Form;
  peers.navWindow = FNav;
  peers.gpsWindow = FGPS;
  // Addresses of the members, not their values, so a board change after this call is visible
  // through them.
  peers.boardAddress = &BoardAddress;
  peers.labelBoardAddress = &LabelBoardAddress;
  if (OpenGL_Form) {
    peers.redraw3D = [this] { OpenGL_Form->Redraw(); };
    // Reads the monitor at each request, so the 3D view gets the current angles; FDebug must still
    // exist then.
    OpenGL_Form->setAttitudeSource([this] {
      const DebugMonitor& m = FDebug->monitor();
      return TOpenGL_Form::Attitude{m.Nick, m.Roll, m.Gier};
    });
  }
  if (FVL_Config)
    peers.setMixerTabVisible = [this](bool on) { FVL_Config->SetMixerTabVisible(on); };
  // Asked when needed, so a later change of the flag counts.
  peers.closeComportOnExit = [this] { return CBCloseComport; };
  FDebug->setPeers(peers);
}

void TFMain::ComDataPacket1Packet(const QByteArray& packet)
{
  // Covers a packet that arrives before any explicit set-up; once the dispatcher exists, packets
  // no longer refresh the peers.
  if (!m_dispatcher)
    SetupDispatch();
  m_dispatcher->Dispatch(packet);
}
