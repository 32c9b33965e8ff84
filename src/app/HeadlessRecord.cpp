#include "app/HeadlessRecord.h"

#include "app/CliOutput.h"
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
  void SendFrame(char command, uint8_t address, const QByteArray& data) override
  {
    m_link.SendFrame(command, address, data);
  }
  uint8_t BoardAddress() const override { return m_dispatcher ? m_dispatcher->BoardAddress() : 255; }
  uint8_t LabelBoardAddress() const override
  {
    return m_dispatcher ? m_dispatcher->LabelBoardAddress() : 255;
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

} // namespace

int RunHeadlessRecord(int argc, char* argv[], const CommandLine& cl)
{
  QCoreApplication app(argc, argv);
  SetProgramIdentity();
  CliOutput out(cl);
  QString portName;
  if (!ChoosePort(cl, &app, &portName))
    return exitcode::kFailed;

  Waiter waiter;
  ComLink link(waiter);
  TerminalLines lines;
  QObject::connect(&link, &ComLink::terminalText, [&](const QString& text, TermColour) {
    for (const QString& l : lines.feed(text))
      out.info(l);
  });

  // A replay stands in for the port; a session recording goes beside the CSV file.
  SessionControl session(link);
  bool replayDone = false;
  QObject::connect(&session, &SessionControl::replayFinished, [&replayDone] { replayDone = true; });
  if (!cl.replayFile.isEmpty() && !session.startReplay(cl.replayFile, cl.replaySpeed, false))
    return out.fail(session.error());
  if (cl.replayFile.isEmpty() && !UseHeadlessPort(link, portName, "--record-csv"))
    return exitcode::kUsage;
  if (cl.prefix)
    out.setPrefix(link.port().portName());
  QSettings stored;

  CheckedAppend file;
  const auto writeError = [&] {
    return QString("cannot write \"%1\": %2").arg(cl.recordFile, file.reason());
  };
  if (!file.open(partName(cl.recordFile)))
    return out.fail(writeError());
  if (!cl.sessionFile.isEmpty() && !session.startRecording(cl.sessionFile)) {
    file.remove();
    return out.fail(session.error());
  }
  if (!link.port().open()) {
    file.remove();
    return out.fail(link.port().errorText());
  }

  Recorder rec(link, file, cl.recordFile, out);
  rec.replaying = !cl.replayFile.isEmpty();
  // The debug window's settings: the interval and the target address.
  DebugSettings s;
  s.REDebugIntervall = stored.value("Debug/REDebugIntervall.Value", s.REDebugIntervall).toInt();
  s.SEAdresse = stored.value("Debug/SEAdresse.Value", s.SEAdresse).toInt();
  s.clamp();
  rec.monitor.Settings() = s;
  ReceiveDispatcher dispatcher;
  rec.Subscribe(dispatcher);
  QObject::connect(&link.packetReader(), &TComDataPacket::packetReceived,
                   [&dispatcher](const QByteArray& p) { dispatcher.Dispatch(p); });

  QTimer poll;
  poll.setInterval(50);
  rec.timer = &poll;
  QObject::connect(&poll, &QTimer::timeout, [&rec] { rec.monitor.PollTick(); });
  rec.monitor.ChannelPaintDone();
  rec.monitor.FormShow();

  // Ctrl-C, kill or a closed terminal end the recording; the file is complete either way.
  SignalNotifier stopSignals;
  bool stopRequested = false;
  QObject::connect(&stopSignals, &SignalNotifier::received,
                   [&stopRequested](int, int) { stopRequested = true; });

  QString failure;
  // A session recording beside the CSV file that broke (a full disk) fails the run.
  QObject::connect(&session, &SessionControl::recordingFailed, [&failure, &app](const QString& why) {
    if (failure.isEmpty())
      failure = "Session recording stopped: " + why;
    app.quit();
  });
  // The reason the line went away (an unplugged adapter), for the message.
  QString lostReason;
  QObject::connect(&link.port(), &ComPort::portLost, [&lostReason](const QString& why) { lostReason = why; });
  QElapsedTimer clock;
  clock.start();
  // --seconds counts from the first sample: the link and the names come first.
  const qint64 limitMs = cl.recordSeconds > 0 ? qint64(cl.recordSeconds * 1000.0) : -1;
  const auto timeIsUp = [&] {
    if (limitMs < 0)
      return false;
    const qint64 since = rec.sinceFirstSample();
    return since >= 0 ? since >= limitMs : clock.elapsed() >= limitMs + kNoSampleGraceMs;
  };
  QTimer watch;
  watch.setInterval(50);
  qint64 lastFlush = 0;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!link.port().isOpen() && failure.isEmpty()) {
      const QString why = lostReason.isEmpty() ? link.port().errorText() : lostReason;
      failure = why.isEmpty() ? QString("the port was closed") : "the port was closed: " + why;
    }
    if (stopRequested || timeIsUp() || !failure.isEmpty() || replayDone) {
      app.quit();
      return;
    }
    if (clock.elapsed() - lastFlush >= kFlushMs) {
      lastFlush = clock.elapsed();
      if (!rec.flush(false))
        app.quit();
    }
  });
  watch.start();
  app.exec();
  watch.stop();

  // The board stops its stream, as when the debug window closes.
  poll.stop();
  link.SendFrame('d', 0, QByteArray(1, '\0'));
  link.port().close();
  session.stopRecording();

  for (const QString& l : lines.finish())
    out.info(l);
  // The file's name first (with the header, when the replay outran the
  // names), then the end of the replay, then what was written.
  if (!file.failed())
    rec.flush(true);
  if (file.failed() && failure.isEmpty())
    failure = writeError();
  if (replayDone) {
    out.info(session.replayFinishedText());
    const SessionReplay* r = session.replay();
    if (r && !r->truncated() && !r->errorText().isEmpty())
      out.warn(r->errorText());
  }
  if (!rec.headerWritten()) {
    // Nothing under the file's name: an older file of that name stays.
    file.remove();
    return out.fail(failure.isEmpty() ? QString("no debug data from the board; nothing written")
                                      : failure + "; nothing written");
  }
  file.close();
  out.summary(QString("%1 samples written to %2").arg(rec.samplesOnDisk()).arg(cl.recordFile));
  if (!failure.isEmpty())
    return out.fail(failure);
  return exitcode::kOk;
}
