// The main window's part in recording and replaying sessions: two items in
// the terminal's menu and the title that names a running replay.
#include "app/TFMain.h"
#include "core/Dialogs.h"
#include "link/ComLink.h"
#include "link/SessionControl.h"
#include "link/SessionReplay.h"

#include <QActionGroup>
#include <QFileInfo>
#include <QMenu>

namespace {
constexpr double kSpeeds[] = {0.5, 1, 2, 5, 10};

QString speedText(double speed)
{
  // The double is formatted without trailing zeros: 0.5 gives "0.5x" and 2 gives "2x".
  return QString("%1x").arg(speed);
}
} // namespace

void TFMain::SessionSetup(SessionControl* session)
{
  m_session = session;
  // A speed from the command line replaces the default; zero or less leaves m_replaySpeed as it
  // is.
  if (m_cl.replaySpeed > 0)
    m_replaySpeed = m_cl.replaySpeed;
  PopupMenu1->addSeparator();
  RecordSession1 = PopupMenu1->addAction("Record session…");
  RecordSession1->setObjectName("RecordSession1");
  RecordSession1->setToolTip("Every byte to and from the board, with its time, into a file");
  ReplaySession1 = PopupMenu1->addAction("Replay…");
  ReplaySession1->setObjectName("ReplaySession1");
  ReplaySession1->setToolTip("A recorded session in place of the board: what it sent, as it sent it");
  ReplaySpeed1 = PopupMenu1->addMenu("Replay speed");
  ReplaySpeed1->setObjectName("ReplaySpeed1");
  auto* speeds = new QActionGroup(ReplaySpeed1);
  QList<double> list(std::begin(kSpeeds), std::end(kSpeeds));
  // A speed outside the fixed list gets its own entry, so that the current speed can be ticked: 3
  // gives 0.5, 1, 2, 3, 5, 10 once sorted. The exact comparison holds because the appended value
  // is the same double.
  if (!list.contains(m_replaySpeed))
    list.append(m_replaySpeed);
  std::sort(list.begin(), list.end());
  for (double s : list) {
    QAction* a = ReplaySpeed1->addAction(speedText(s));
    a->setCheckable(true);
    a->setChecked(s == m_replaySpeed);
    speeds->addAction(a);
    // Only stores the speed, which the next ReplaySession1Click passes on; a replay already
    // running is not told of it.
    connect(a, &QAction::triggered, this, [this, s] { m_replaySpeed = s; });
  }
  connect(RecordSession1, &QAction::triggered, this, &TFMain::RecordSession1Click);
  connect(ReplaySession1, &QAction::triggered, this, &TFMain::ReplaySession1Click);
  connect(m_session, &SessionControl::stateChanged, this, &TFMain::ShowSessionState);
  // Connected before ShowReplayFinished: Qt calls slots in the order of connection, so the caption
  // and menu are updated before the closing lines go to the terminal.
  connect(m_session, &SessionControl::replayFinished, this, &TFMain::ShowSessionState);
  connect(m_session, &SessionControl::recordingFailed, this,
          [this](const QString& text) { m_dialogs.MsgBox("Record session", text, MsgIcon::Error); });
  connect(m_session, &SessionControl::replayFinished, this, &TFMain::ShowReplayFinished);
  ShowSessionState();
}

void TFMain::RecordSession1Click()
{
  if (!m_session)
    return;
  if (m_session->recording()) {
    m_session->stopRecording();
    return;
  }
  QString path = m_dialogs.SaveFileName("Record session…", m_sessionFolder, session::kFilter);
  if (path.isEmpty())
    return;
  // Only a name with no suffix at all gets one: "flight" is completed, while "flight.v2" already
  // counts as having one and is kept.
  if (QFileInfo(path).suffix().isEmpty())
    path += QString(".") + session::kSuffix;
  m_sessionFolder = QFileInfo(path).absolutePath();
  if (!m_session->startRecording(path))
    m_dialogs.MsgBox("Record session", m_session->error(), MsgIcon::Error);
}

void TFMain::ReplaySession1Click()
{
  if (!m_session)
    return;
  if (m_session->replaying()) {
    m_session->stopReplay();
    return;
  }
  const QString path = m_dialogs.OpenFileName("Replay…", m_sessionFolder, session::kFilter);
  if (path.isEmpty())
    return;
  m_sessionFolder = QFileInfo(path).absolutePath();
  if (!m_session->startReplay(path, m_replaySpeed))
    m_dialogs.MsgBox("Replay", m_session->error(), MsgIcon::Error);
}

void TFMain::ShowSessionState()
{
  if (!m_session || !RecordSession1)
    return;
  const bool recording = m_session->recording();
  const bool replaying = m_session->replaying();
  RecordSession1->setText(recording ? "Stop recording" : "Record session…");
  // Each item is greyed out while the other activity runs, so this menu cannot start a recording
  // during a replay or the reverse.
  RecordSession1->setEnabled(!replaying);
  ReplaySession1->setText(replaying ? "Stop replay" : "Replay…");
  ReplaySession1->setEnabled(!recording);

  QString title = windowTitle();
  // The old suffix is cut off first, or each state change would add another. A title set anew
  // elsewhere no longer ends with it and is taken whole as the base.
  if (!m_titleSuffix.isEmpty() && title.endsWith(m_titleSuffix))
    title.chop(m_titleSuffix.size());
  m_titleSuffix.clear();
  const SessionReplay* replay = m_session->replay();
  // A replay that has played to its end can still count as replaying, so finished() has to be
  // asked first; otherwise the caption would go on naming it as running.
  if (replaying && replay->finished())
    // The debug window covers the terminal's "Replay finished" line: the
    // caption, which it shows too, says so as well.
    m_titleSuffix = QString(" - Replay finished: %1").arg(QFileInfo(replay->path()).fileName());
  else if (replaying)
    m_titleSuffix =
        QString(" - Replay: %1 (%2)").arg(QFileInfo(replay->path()).fileName(), speedText(replay->speed()));
  else if (recording)
    m_titleSuffix = QString(" - Recording: %1").arg(QFileInfo(m_session->recordingPath()).fileName());
  setWindowTitle(title + m_titleSuffix);
}

void TFMain::ShowReplayNote()
{
  if (m_session && m_session->replaying())
    m_link.WriteTerminal(
        QString("Replay of %1 (%2): the recorded board; nothing is sent.\n\r")
            .arg(QFileInfo(m_session->replay()->path()).fileName(), speedText(m_session->replay()->speed())),
        term::kYellow);
}

void TFMain::ShowReplayFinished()
{
  const SessionReplay* r = m_session ? m_session->replay() : nullptr;
  if (!r)
    return;
  // The time is converted from milliseconds and shown with one decimal: 12340 gives 12.3 s.
  m_link.WriteTerminal(QString("\n\rReplay finished: %1 records, %2 bytes, %3 s as recorded.\n\r")
                           .arg(r->recordsPlayed())
                           .arg(r->bytesPlayed())
                           .arg(double(r->lastRecordMs()) / 1000.0, 0, 'f', 1),
                       term::kGreen);
  // A file cut off in its last record is told apart from other errors and comes first: an error
  // text set as well is then not shown.
  if (r->truncated())
    m_link.WriteTerminal("The file ends inside a record: replayed up to its last whole record.\n\r",
                         term::kYellow);
  else if (!r->errorText().isEmpty())
    m_link.WriteTerminal(r->errorText() + "\n\r", term::kLightRed);
}
