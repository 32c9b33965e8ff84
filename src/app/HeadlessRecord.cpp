#include "app/HeadlessRecord.h"

#include "app/CliOutput.h"
#include "app/HeadlessStart.h"
#include "app/Simulate.h"
#include "app/TerminalLines.h"
#include "core/CheckedFile.h"
#include "core/Dialogs.h"
#include "core/SignalNotifier.h"
#include "core/Waiter.h"
#include "debug/CsvFile.h"
#include "debug/DebugMonitor.h"
#include "debug/SampleStore.h"
#include "link/ComLink.h"
#include "link/ReceiveDispatcher.h"
#include "link/SessionControl.h"
#include "link/SessionReplay.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTimer>

namespace {

// Without the names the header waits for them this long after the first
// sample; then it takes the names it has.
constexpr int kLabelWaitMs = 15000;
// With --seconds, a board that sends no sample at all is given up on this
// long after the time asked for.
constexpr qint64 kNoSampleGraceMs = 5000;
// Samples go to the file at least this often.
constexpr int kFlushMs = 1000;

// The recording is written to FILE.part until its header and first samples
// are on the disk; then it takes its name (an older file of that name is
// replaced only then) and grows line by line under it. A kill, a crash or a
// full disk leave a CSV file that ends after its last whole line.
QString partName(const QString& path)
{
  return path + ".part";
}

// The debug monitor's surroundings without a window, and the receiver of the
// replies: the poll runs as in the debug window, every sample goes to the file.
class Recorder : public DebugHost
{
public:
  Recorder(ComLink& link, CheckedAppend& file, const QString& name, CliOutput& out)
      : m_link(link), m_file(file), m_name(name), m_cli(out), monitor(*this)
  {
    m_buffer.Clear(0);
  }

  // DebugHost
  void SendFrame(char command, BoardAddr address, const QByteArray& data) override
  {
    m_link.SendFrame(command, address, data);
  }
  BoardAddr BoardAddress() const override
  {
    return m_dispatcher ? m_dispatcher->BoardAddress() : BoardAddr::None;
  }
  BoardAddr LabelBoardAddress() const override
  {
    return m_dispatcher ? m_dispatcher->LabelBoardAddress() : BoardAddr::None;
  }
  void SetTimerRunning(bool running) override
  {
    if (timer)
      running ? timer->start() : timer->stop();
  }
  void LabelsComplete() override { m_labelsComplete = true; }
  bool ChartRecording() const override { return true; }
  void ChartPoint(int channel, int16_t value) override
  {
    m_values[channel] = value;
    m_valid |= 1u << channel;
  }

  // The replies the recording needs: every 'D' is a sample of all channels
  // it carries; the labels name the columns; the rest keeps the poll going.
  void Subscribe(ReceiveDispatcher& d)
  {
    using Reply = ReceiveDispatcher::Reply;
    m_dispatcher = &d;
    d.subscribe('D', [this](const Reply& r) {
      m_valid = 0;
      monitor.ShowDebugValues(r.payload, r.length);
      takeSample();
      monitor.ResetSilentTicks();
    });
    d.subscribe('A', [this](const Reply& r) {
      if (r.length >= 1)
        monitor.ShowLabel(r.payload[0], r.payload + 1, r.length - 1);
    });
    d.subscribe('G', [this](const Reply&) { monitor.OnLinkReply(); });
    d.subscribe('V', [this](const Reply&) { monitor.OnVersionReply(); });
    d.subscribe('H', [this](const Reply&) { monitor.ResetSilentTicks(); });
    d.subscribe('I', [this](const Reply&) { monitor.ResetSilentTicks(); });
  }

  // Writes what is waiting; the header first, once there is a sample and
  // the names are there or have been waited for long enough (or now, when
  // final). False when the file could not take it (the file's reason()).
  bool flush(bool final)
  {
    if (!m_headerWritten) {
      const bool waitedEnough = m_firstSample.isValid() && m_firstSample.elapsed() > kLabelWaitMs;
      if (m_buffer.Count() == 0 || (!final && !m_labelsComplete && !waitedEnough))
        return true;
      QStringList titles;
      for (int i = 0; i < DebugMonitor::kChannels; ++i)
        titles << monitor.SeriesTitle(i);
      m_out = csv::HeaderLine(titles, SampleStore::kAllValid, true);
      int16_t v[SampleStore::kChannels];
      for (qint64 j = 0; j < m_buffer.Count(); ++j) {
        for (int c = 0; c < SampleStore::kChannels; ++c)
          v[c] = m_buffer.Value(j, c);
        csv::AppendLine(m_out, j, v, m_buffer.ValidMask(j), SampleStore::kAllValid, m_buffer.TimeMs(j));
      }
      m_outSamples = m_buffer.Count();
      m_buffer.Clear(0);
      if (!writeOut() || !m_file.sync() || !m_file.renameTo(m_name))
        return false;
      m_headerWritten = true;
      // A replay ends by itself.
      m_cli.info(QString("Recording to %1%2.").arg(m_name, replaying ? "" : " (Ctrl-C ends)"));
      return true;
    }
    return writeOut();
  }

  qint64 samples() const { return m_samples; }
  qint64 samplesOnDisk() const { return m_samplesOnDisk; }
  // Milliseconds since the first sample; -1 before it.
  qint64 sinceFirstSample() const { return m_firstSample.isValid() ? m_firstSample.elapsed() : -1; }
  bool headerWritten() const { return m_headerWritten; }

  QTimer* timer = nullptr;
  bool replaying = false; // the bytes come from a session recording

private:
  void takeSample()
  {
    // The time the port received the reply: a replay gives the recorded one,
    // so a replayed recording writes the same file as the live run did.
    const qint64 at = m_link.port().receivedAtUs();
    if (!m_firstSample.isValid()) {
      m_firstSample.start();
      m_firstUs = at;
    }
    if (m_headerWritten) {
      csv::AppendLine(m_out, m_samples, m_values, m_valid, SampleStore::kAllValid,
                      std::max<qint64>(at - m_firstUs, 0) / 1000);
      ++m_outSamples;
    } else {
      m_buffer.Append(m_values, m_valid, at);
    }
    ++m_samples;
  }

  // Whole lines only: a write the disk cannot take is cut back by the file.
  bool writeOut()
  {
    if (m_out.isEmpty())
      return true;
    if (!m_file.write(m_out))
      return false;
    m_out.clear();
    m_samplesOnDisk += m_outSamples;
    m_outSamples = 0;
    return true;
  }

  ComLink& m_link;
  CheckedAppend& m_file;
  const QString m_name;
  CliOutput& m_cli;
  const ReceiveDispatcher* m_dispatcher = nullptr;
  bool m_labelsComplete = false;
  bool m_headerWritten = false;
  int16_t m_values[SampleStore::kChannels] = {};
  quint32 m_valid = 0;
  qint64 m_samples = 0;
  qint64 m_samplesOnDisk = 0;
  qint64 m_outSamples = 0; // the samples in m_out
  SampleStore m_buffer;    // samples that came before the names
  QByteArray m_out;
  QElapsedTimer m_firstSample;
  qint64 m_firstUs = 0; // the port's receive time of the first sample

public:
  DebugMonitor monitor;
};

// The debug window's settings: the interval and the target address.
DebugSettings StoredDebugSettings()
{
  QSettings stored;
  DebugSettings s;
  s.REDebugIntervall = stored.value("Debug/REDebugIntervall.Value", s.REDebugIntervall).toInt();
  s.SEAdresse = stored.value("Debug/SEAdresse.Value", s.SEAdresse).toInt();
  s.clamp();
  return s;
}

// One run of --record-csv, from the port to the file's last line.
class RecordRun
{
public:
  RecordRun(HeadlessStart& start, const CommandLine& cl)
      : m_cl(cl), m_app(start.app), m_out(start.out), m_link(start.link), m_session(start.link)
  {
    QObject::connect(&m_link, &ComLink::terminalText, [this](const QString& text, TermColour) {
      for (const QString& l : m_lines.feed(text))
        m_out.info(l);
    });
    QObject::connect(&m_session, &SessionControl::replayFinished, [this] { m_replayDone = true; });
  }

  int run(HeadlessStart& start)
  {
    if (const auto rc = begin(start))
      return *rc;
    startPolling();
    // Ctrl-C, kill or a closed terminal end the recording; the file is complete either way.
    m_stopSignals.emplace();
    QObject::connect(&*m_stopSignals, &SignalNotifier::received,
                     [this](int, int) { m_stopRequested = true; });
    // A session recording beside the CSV file that broke (a full disk) fails the run.
    QObject::connect(&m_session, &SessionControl::recordingFailed, [this](const QString& why) {
      if (m_failure.isEmpty())
        m_failure = "Session recording stopped: " + why;
      m_app.quit();
    });
    // The reason the line went away (an unplugged adapter), for the message.
    QObject::connect(&m_link.port(), &ComPort::portLost, [this](const QString& why) { m_lostReason = why; });
    m_clock.start();
    QTimer watch;
    watch.setInterval(50);
    QObject::connect(&watch, &QTimer::timeout, [this] { watchTick(); });
    watch.start();
    m_app.exec();
    watch.stop();
    return finish();
  }

private:
  // A replay stands in for the port; a session recording goes beside the
  // CSV file; the file and the port opened. The exit status when one fails.
  std::optional<int> begin(HeadlessStart& start)
  {
    if (!m_cl.replayFile.isEmpty() && !m_session.startReplay(m_cl.replayFile, m_cl.replaySpeed, false))
      return m_out.fail(m_session.error());
    if (const auto rc = start.usePort("--record-csv", m_cl.replayFile.isEmpty()))
      return *rc;
    if (!m_file.open(partName(m_cl.recordFile)))
      return m_out.fail(writeError());
    if (!m_cl.sessionFile.isEmpty() && !m_session.startRecording(m_cl.sessionFile)) {
      m_file.remove();
      return m_out.fail(m_session.error());
    }
    if (!m_link.port().open()) {
      m_file.remove();
      return m_out.fail(m_link.port().errorText());
    }
    return std::nullopt;
  }

  // The poll runs as in the debug window, its replies to the recorder.
  void startPolling()
  {
    m_rec.emplace(m_link, m_file, m_cl.recordFile, m_out);
    m_rec->replaying = !m_cl.replayFile.isEmpty();
    m_rec->monitor.Settings() = StoredDebugSettings();
    m_rec->Subscribe(m_dispatcher);
    QObject::connect(&m_link.packetReader(), &TComDataPacket::packetReceived,
                     [this](const QByteArray& p) { m_dispatcher.Dispatch(p); });
    m_poll.setInterval(50);
    m_rec->timer = &m_poll;
    QObject::connect(&m_poll, &QTimer::timeout, [this] { m_rec->monitor.PollTick(); });
    m_rec->monitor.ChannelPaintDone();
    m_rec->monitor.FormShow();
  }

  // --seconds counts from the first sample: the link and the names come first.
  bool timeIsUp() const
  {
    const qint64 limitMs = m_cl.recordSeconds > 0 ? qint64(m_cl.recordSeconds * 1000.0) : -1;
    if (limitMs < 0)
      return false;
    const qint64 since = m_rec->sinceFirstSample();
    return since >= 0 ? since >= limitMs : m_clock.elapsed() >= limitMs + kNoSampleGraceMs;
  }

  void watchTick()
  {
    if (!m_link.port().isOpen() && m_failure.isEmpty()) {
      const QString why = m_lostReason.isEmpty() ? m_link.port().errorText() : m_lostReason;
      m_failure = why.isEmpty() ? QString("the port was closed") : "the port was closed: " + why;
    }
    if (m_stopRequested || timeIsUp() || !m_failure.isEmpty() || m_replayDone) {
      m_app.quit();
      return;
    }
    if (m_clock.elapsed() - m_lastFlush >= kFlushMs) {
      m_lastFlush = m_clock.elapsed();
      if (!m_rec->flush(false))
        m_app.quit();
    }
  }

  // The board stops its stream, as when the debug window closes; the file
  // gets what is left and its name, and the run says how it went.
  int finish()
  {
    m_poll.stop();
    m_link.SendFrame('d', BoardAddr::Attached, QByteArray(1, '\0'));
    m_link.port().close();
    m_session.stopRecording();

    for (const QString& l : m_lines.finish())
      m_out.info(l);
    // The file's name first (with the header, when the replay outran the
    // names), then the end of the replay, then what was written.
    if (!m_file.failed())
      m_rec->flush(true);
    if (m_file.failed() && m_failure.isEmpty())
      m_failure = writeError();
    if (m_replayDone) {
      m_out.info(m_session.replayFinishedText());
      const SessionReplay* r = m_session.replay();
      if (r && !r->truncated() && !r->errorText().isEmpty())
        m_out.warn(r->errorText());
    }
    if (!m_rec->headerWritten()) {
      // Nothing under the file's name: an older file of that name stays.
      m_file.remove();
      return m_out.fail(m_failure.isEmpty() ? QString("no debug data from the board; nothing written")
                                            : m_failure + "; nothing written");
    }
    m_file.close();
    m_out.summary(QString("%1 samples written to %2").arg(m_rec->samplesOnDisk()).arg(m_cl.recordFile));
    if (!m_failure.isEmpty())
      return m_out.fail(m_failure);
    return exitcode::kOk;
  }

  QString writeError() const
  {
    return QString("cannot write \"%1\": %2").arg(m_cl.recordFile, m_file.reason());
  }

  const CommandLine& m_cl;
  QCoreApplication& m_app;
  CliOutput& m_out;
  ComLink& m_link;
  TerminalLines m_lines;
  SessionControl m_session;
  CheckedAppend m_file;
  ReceiveDispatcher m_dispatcher;
  std::optional<Recorder> m_rec;
  QTimer m_poll;
  std::optional<SignalNotifier> m_stopSignals;
  bool m_replayDone = false;
  bool m_stopRequested = false;
  QString m_failure;
  QString m_lostReason;
  QElapsedTimer m_clock;
  qint64 m_lastFlush = 0;
};

} // namespace

int RunHeadlessRecord(int argc, char* argv[], const CommandLine& cl)
{
  HeadlessStart start(argc, argv, cl);
  RecordRun run(start, cl);
  return run.run(start);
}
