#include "app/HeadlessFlash.h"

#include "app/CliOutput.h"
#include "app/HeadlessStart.h"
#include "app/KeepParams.h"
#include "app/ParamBanks.h"
#include "app/Simulate.h"
#include "app/TerminalLines.h"
#include "core/Dialogs.h"
#include "core/SignalNotifier.h"
#include "core/Waiter.h"
#include "firmware/BootHost.h"
#include "firmware/Bootloader.h"
#include "firmware/FirmwareImage.h"
#include "firmware/LinkRouting.h"
#include "link/ComLink.h"
#include "link/ReceiveDispatcher.h"
#include "params/ParameterBackup.h"
#include "params/ParameterDiff.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonObject>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <array>
#include <csignal>
#include <memory>
#include <optional>
#include <vector>

namespace {

// A line still open after this long is shown as far as it goes.
constexpr int kPendingLineMs = 1000;

// No windows: no buttons, no debug window; the ticks come from the command line.
class HeadlessHost : public BootHost
{
public:
  void SetBootButtonsEnabled(bool) override {}
  bool UpdateInProgress() const override { return m_update; }
  void SetUpdateInProgress(bool on) override { m_update = on; }
  void SetDisplayLine(int, const QString&) override {}
  bool StrxSpeedUp() const override { return strxSpeedUp; }
  bool Verify() const override { return verify; }
  BoardAddr BoardAddress() const override { return m_address; }
  void SetBoardAddress(BoardAddr a) override { m_address = a; }
  qint32 SavedBaudRate() const override { return savedBaud; }
  bool ApplicationClosing() const override { return false; }
  void ShowAndClearTerminal() override {}
  void ResumeDebugWindow() override {}
  bool Confirm(const QString&, const QString&) override { return false; }

  bool verify = true;
  bool strxSpeedUp = false;
  qint32 savedBaud = 57600;

private:
  bool m_update = false;
  BoardAddr m_address = BoardAddr::None;
};

// Boxes are diagnostics: a line on standard error each, the last one kept
// for the final line when the terminal named no reason.
class HeadlessDialogs : public StderrDialogs
{
public:
  HeadlessDialogs(CliOutput& out, TerminalLines& lines) : m_out(out), m_lines(lines) {}
  MsgResult MsgBox(const QString& caption, const QString& text, MsgIcon, MsgButtons buttons) override
  {
    // What the terminal has so far comes first, as in the window.
    for (const QString& l : m_lines.finish())
      m_out.info(l);
    lastBox = QString(text).replace("\n\r", " ").trimmed();
    m_out.info(caption + ": " + QString(text).replace("\n\r", "\n"));
    if (buttons == MsgButtons::YesNo)
      return questionAnswer;
    return buttons == MsgButtons::OkCancel ? MsgResult::Cancel : MsgResult::Ok;
  }
  QString lastBox;

private:
  CliOutput& m_out;
  TerminalLines& m_lines;
};

const char* PhaseName(Bootloader::Phase phase)
{
  switch (phase) {
  case Bootloader::Phase::Idle:
    return "idle";
  case Bootloader::Phase::Connecting:
    return "connecting";
  case Bootloader::Phase::Erasing:
    return "erasing";
  case Bootloader::Phase::Writing:
    return "writing";
  case Bootloader::Phase::Verifying:
    return "verifying";
  case Bootloader::Phase::Finished:
    return "finished";
  case Bootloader::Phase::Failed:
    return "failed";
  }
  return "idle";
}

// The update's progress as NDJSON events: each phase as it starts, its
// percent every 10 % or once a second.
class JsonProgress
{
public:
  explicit JsonProgress(CliOutput& out) : m_out(out) {}
  void show(Bootloader::Phase phase, int percent)
  {
    if (phase == Bootloader::Phase::Idle || phase == Bootloader::Phase::Finished ||
        phase == Bootloader::Phase::Failed)
      return;
    const bool newPhase = phase != m_phase;
    if (!newPhase && (percent == m_percent ||
                      (percent / 10 == m_percent / 10 && percent != 100 && m_clock.elapsed() < 1000)))
      return;
    m_phase = phase;
    m_percent = percent;
    m_clock.start();
    m_out.json(QJsonObject{{"event", "progress"}, {"phase", PhaseName(phase)}, {"percent", percent}});
  }

private:
  CliOutput& m_out;
  Bootloader::Phase m_phase = Bootloader::Phase::Idle;
  int m_percent = -1;
  QElapsedTimer m_clock;
};

} // namespace

namespace {

// Ctrl-C, kill and a terminal that went away end the update at a safe point
// (at once before the erase; after the block on its way once the board was
// erased). The first Ctrl-C after the erase lets the update finish instead:
// a board with the whole image beats a half-written one, and a second
// Ctrl-C still stops it.
class StopOnSignal
{
public:
  StopOnSignal(SignalNotifier& notifier, Bootloader& bootloader, CliOutput& out)
      : m_bootloader(bootloader), m_out(out)
  {
    QObject::connect(&notifier, &SignalNotifier::received, [this](int sig, int) { onSignal(sig); });
  }
  // The signal that stopped the run or that it finished despite; 0 for none.
  int signal() const { return m_signal; }
  // From here on the signals are no longer the update's (--keep-params
  // handles them while it writes the sets back).
  void updateEnded() { m_ended = true; }

private:
  void onSignal(int sig)
  {
    if (m_ended || m_bootloader.stopRequested())
      return;
    m_signal = sig;
    const QString name = SignalNotifier::Name(sig);
    if (!m_bootloader.flashChanged()) {
      m_bootloader.RequestStop();
      return;
    }
    if (sig == SIGINT && !m_finishing) {
      m_finishing = true;
      m_out.info(name + ": finishing the update, Ctrl-C again to stop after this block");
      return;
    }
    m_bootloader.RequestStop();
    m_out.info(name + ": stopping the update after this block");
  }

  Bootloader& m_bootloader;
  CliOutput& m_out;
  bool m_finishing = false;
  bool m_ended = false;
  int m_signal = 0;
};
} // namespace

namespace {

// --keep-params: the flight controller's five banks around the update, kept
// as dated backups before it and written back after it where it changed them.
class KeptBanks
{
public:
  static constexpr int kBanks = FlightControllerBanks::kBanks;

  KeptBanks(ComLink& link, CliOutput& out, ParamStop& stop)
      : m_out(out), m_stop(stop), m_banks(link, out, stop)
  {
  }

  QString folder() const { return m_folder.folder(); }

  // Every bank read and saved as a dated backup; false when one could not
  // be (then nothing may be updated).
  bool backUp()
  {
    m_out.setFailureNote("The firmware was not updated: --keep-params updates only with a backup of every "
                         "parameter set.");
    return m_banks.onFlightController([&](ParamSession& s) {
      for (int bank = 1; bank <= kBanks; ++bank) {
        const auto set = s.read(bank);
        if (!set)
          return false;
        const BackupResult b = m_folder.saveSet(*set, bank);
        if (!b.ok) {
          m_out.fail(b.error + "\nNo backup of parameter set " + QString::number(bank) + ".");
          return false;
        }
        m_before[bank] = *set;
        m_paths[bank] = b.path;
        m_out.info(
            QString("Backup of parameter set %1 \"%2\" saved to %3.").arg(bank).arg(set->name(), b.path));
      }
      return true;
    });
  }

  // After the update: each bank compared with its backup, the changed ones
  // written back. Returns the exit status.
  int restore()
  {
    int rc = exitcode::kOk;
    m_out.setFailureNote(QString("The board runs the new firmware; its parameter sets from before the update "
                                 "are backed up in %1.")
                             .arg(folder()));
    const bool done = m_banks.onFlightController([&](ParamSession& s) { return restoreOn(s, rc); });
    if (!done && rc == exitcode::kOk)
      rc = m_stop.requested ? exitcode::kInterrupted : exitcode::kFailed;
    if (rc == exitcode::kInterrupted && m_stopped.isEmpty())
      m_stopped = QString("interrupted by %1 after the update: nothing was written back; the parameter "
                          "sets are as the update left them.")
                      .arg(SignalNotifier::Name(m_stop.signal));
    return rc;
  }

  // What a stopped run says last (the failure note adds where the backups are).
  const QString& stopped() const { return m_stopped; }
  // How many banks are backed up so far.
  int backedUp() const
  {
    return int(std::count_if(m_paths.begin(), m_paths.end(), [](const QString& p) { return !p.isEmpty(); }));
  }

private:
  // On the flight controller: the banks compared with the sets as they were
  // read before the update, every byte, and the changed ones written back.
  // False when that could not be done; rc then says a failure that is final.
  bool restoreOn(ParamSession& s, int& rc)
  {
    const auto comparison = FlightControllerBanks::Compare(s, [&](int bank, const ParameterSet&) {
      return std::optional<FlightControllerBanks::Backup>({m_before[bank], m_paths[bank]});
    });
    if (!comparison)
      return false;
    if (comparison->otherRevision) {
      refuseOtherRevision(*comparison);
      rc = exitcode::kFailed;
      return false;
    }
    return writeBackChanged(s, comparison->banks, rc);
  }

  // The new firmware's layout cannot take the old bytes: nothing is
  // written, the differences are shown for setting up by hand.
  void refuseOtherRevision(const FlightControllerBanks::Comparison& comparison)
  {
    for (const FlightControllerBanks::Bank& b : comparison.banks)
      m_out.result(QString("Parameter set %1:\n").arg(b.bank) +
                   ParameterDiff::Of(b.backup, b.board).text(QFileInfo(b.backupPath).fileName(), "board"));
    m_out.setFailureNote({});
    m_out.fail(QString("The new firmware's parameter sets have revision %1, not %2: the backups cannot "
                       "be written to it, so nothing was written. The board holds the new firmware's "
                       "sets; the backups are in %3.")
                   .arg(comparison.revision)
                   .arg(int(ParameterSet::kVersion))
                   .arg(folder()));
  }

  // Each bank the update changed written back from its backup, one after
  // the other; a stop while writing says which banks were written back.
  bool writeBackChanged(ParamSession& s, const std::vector<FlightControllerBanks::Bank>& banks, int& rc)
  {
    std::vector<int> changed, written;
    for (const FlightControllerBanks::Bank& b : banks)
      if (b.changed())
        changed.push_back(b.bank);
    m_stop.batch = true;
    for (const FlightControllerBanks::Bank& b : banks) {
      if (!b.changed())
        continue;
      m_out.info(QString("Parameter set %1 changed with the update: writing back %2.")
                     .arg(b.bank)
                     .arg(b.backupPath));
      if (FlightControllerBanks::WriteBack(s, b, m_stop) != 0) {
        if (m_stop.requested)
          m_stopped = stoppedWhileWriting(changed, written, b.bank);
        else
          rc = exitcode::kFailed;
        return false;
      }
      written.push_back(b.bank);
    }
    if (m_stop.signal != 0 && !written.empty())
      m_out.info(SignalNotifier::Name(m_stop.signal) + ": the parameter sets were written back first.");
    sayRestored(int(written.size()));
    return true;
  }

  void sayRestored(int restored)
  {
    m_out.summary(restored == 0 ? QString("The parameter sets are as they were before the update.")
                                : QString("%1 of %2 parameter sets changed with the update and were written "
                                          "back from the backups.")
                                      .arg(restored)
                                      .arg(kBanks));
  }

  // Which banks were written back, which one may be either, which were not.
  QString stoppedWhileWriting(const std::vector<int>& changed, const std::vector<int>& written, int at) const
  {
    // "parameter set 2", "parameter sets 2 and 4", "parameter sets 1, 2 and 4".
    const auto list = [](const std::vector<int>& banks) {
      QStringList s;
      for (int b : banks)
        s << QString::number(b);
      const QString last = s.takeLast();
      return s.isEmpty() ? "parameter set " + last : "parameter sets " + s.join(", ") + " and " + last;
    };
    std::vector<int> notWritten;
    for (int b : changed)
      if (std::find(written.begin(), written.end(), b) == written.end() &&
          !(b == at && m_stop.sentBank == at))
        notWritten.push_back(b);
    QStringList parts;
    if (!written.empty())
      parts << list(written) + " written back and read back unchanged";
    if (m_stop.sentBank == at)
      parts
          << QString("parameter set %1 on the board is either its backup or the set the update left").arg(at);
    if (!notWritten.empty())
      parts << list(notWritten) + " not written back";
    return QString("interrupted by %1 while the parameter sets were written back: %2.")
        .arg(SignalNotifier::Name(m_stop.signal), parts.join("; "));
  }

  CliOutput& m_out;
  ParamStop& m_stop;
  QString m_stopped;
  FlightControllerBanks m_banks;
  ParameterBackup m_folder{ParameterBackup::DefaultFolder()};
  std::array<ParameterSet, kBanks + 1> m_before;
  std::array<QString, kBanks + 1> m_paths;
};

} // namespace

namespace {

HeadlessHost HostFor(const CommandLine& cl, ComLink& link)
{
  HeadlessHost host;
  host.verify = !cl.noVerify;
  host.strxSpeedUp = cl.fast;
  host.savedBaud = link.port().baudRate();
  return host;
}

// One run of --flash: the update with the same boxes and terminal lines as
// in the window, as diagnostics; with --keep-params the parameter sets
// around it.
class FlashRun
{
public:
  FlashRun(HeadlessStart& start, const CommandLine& cl, TerminalLines& lines, HeadlessDialogs& dialogs)
      : m_cl(cl), m_out(start.out), m_link(start.link), m_lines(lines), m_dialogs(dialogs),
        m_notifier(*start.stopSignals), m_port(start.link.port().portName()),
        m_file(QFileInfo(cl.flashFile).fileName()), m_host(HostFor(cl, start.link)),
        m_image(std::make_unique<FirmwareImage>()), m_bootloader(start.link, m_host, *m_image),
        m_jsonProgress(start.out), m_stop(*start.stopSignals, m_bootloader, start.out)
  {
    // The link's failures as the window shows them.
    QObject::connect(&m_link, &ComLink::writeFailed, [this](const QString& caption, const QString& text) {
      m_dialogs.MsgBox(caption, text, MsgIcon::Error, MsgButtons::Ok);
    });
    showTerminalLines();
    // The same boxes as the window shows, in the same order.
    QObject::connect(&m_bootloader, &Bootloader::failed, [this](const QString& caption, const QString& text) {
      m_dialogs.MsgBox(caption, text, MsgIcon::Error, MsgButtons::Ok);
    });
    QObject::connect(&m_bootloader, &Bootloader::progressChanged,
                     [this](Bootloader::Phase phase, int percent) { showProgress(phase, percent); });
  }

  int run()
  {
    if (!m_link.port().open()) {
      const QString why = QString("cannot open %1: %2").arg(m_port, m_link.port().errorText());
      result(false, why);
      return m_out.fail(why);
    }
    if (m_cl.keepParams)
      if (const auto rc = backUp())
        return *rc;
    m_out.detail(QString("Updating the board on %1 from %2").arg(m_port, m_file));
    const bool ok = m_bootloader.FirmwareUpdate(m_cl.flashFile);
    m_stop.updateEnded();
    for (const QString& l : m_lines.finish())
      m_out.info(l);
    m_out.endProgress();
    if (m_bootloader.stoppedOnRequest())
      return interrupted();
    if (ok && m_stop.signal() != 0)
      return finishedDespiteSignal();
    if (ok && m_kept)
      return restoreKept();
    m_link.port().close();
    if (ok) {
      result(true, {});
      m_out.summary("Update finished.");
      return exitcode::kOk;
    }
    return failed();
  }

private:
  // The terminal's lines as diagnostics, each whole; a line that waits
  // long for its end is shown as far as it goes.
  void showTerminalLines()
  {
    m_pending.setSingleShot(true);
    m_pending.setInterval(kPendingLineMs);
    QObject::connect(&m_pending, &QTimer::timeout, [this] {
      for (const QString& l : m_lines.takePending())
        m_out.info(l);
    });
    QObject::connect(&m_link, &ComLink::terminalText, [this](const QString& text, TermColour) {
      const QStringList done = m_lines.feed(text);
      for (const QString& l : done)
        m_out.info(l);
      // Counted from the start of the open line: dots that keep coming do
      // not hold it back.
      if (!done.isEmpty() || !m_pending.isActive())
        m_pending.start();
    });
  }

  void showProgress(Bootloader::Phase phase, int percent)
  {
    if (m_cl.json)
      m_jsonProgress.show(phase, percent);
    if (phase == Bootloader::Phase::Writing)
      m_out.progress("Transmitting data...", percent);
    else if (phase == Bootloader::Phase::Verifying)
      m_out.progress("Verifying data...", percent);
    else
      m_out.endProgress();
  }

  // With --json, the run's result as its last event.
  void result(bool ok, const QString& error)
  {
    if (!m_cl.json)
      return;
    QJsonObject r{{"event", "result"}, {"ok", ok}, {"file", m_cl.flashFile}};
    if (!m_cl.prefix)
      r.insert("port", m_port);
    r.insert("error", ok ? QJsonValue() : QJsonValue(error));
    m_out.json(r);
  }

  // --keep-params: no backup of every bank, no update. The exit status
  // when the run ends here.
  std::optional<int> backUp()
  {
    QObject::connect(&m_notifier, &SignalNotifier::received,
                     [this](int sig, int) { m_paramStop.onSignal(sig); });
    m_kept.emplace(m_link, m_out, m_paramStop);
    if (!m_kept->backUp()) {
      m_link.port().close();
      if (m_paramStop.requested) {
        m_out.setFailureNote({});
        // The backups taken so far stay.
        const QString sofar = m_kept->backedUp() == 0
                                  ? QString()
                                  : QString(" The parameter sets backed up so far (%1 of %2) are in %3.")
                                        .arg(m_kept->backedUp())
                                        .arg(KeptBanks::kBanks)
                                        .arg(m_kept->folder());
        return m_out.fail(
            QString("interrupted by %1: the firmware was not updated; the board is unchanged.%2")
                .arg(SignalNotifier::Name(m_paramStop.signal), sofar),
            exitcode::kInterrupted);
      }
      return exitcode::kFailed;
    }
    // Whatever becomes of the update, the sets are safe.
    m_out.setFailureNote(
        QString("The parameter sets from before the update are backed up in %1.").arg(m_kept->folder()));
    return std::nullopt;
  }

  QString signalName() const { return SignalNotifier::Name(m_stop.signal()); }

  int interrupted()
  {
    m_link.port().close();
    const QString why = "interrupted by " + signalName() + ": " + m_bootloader.StopReport() +
                        (m_bootloader.flashChanged() ? " Run the same command again to recover it." : "");
    result(false, why);
    return m_out.fail(why, exitcode::kInterrupted);
  }

  // The update went on to its end after the signal: only an image that was
  // also checked counts as done.
  int finishedDespiteSignal()
  {
    m_link.port().close();
    const QString name = signalName();
    const bool checked = !m_cl.noVerify || m_bootloader.controller() == Bootloader::Controller::Str91x ||
                         Bootloader::IsPackedImage(m_cl.flashFile);
    if (checked) {
      m_out.info(name + ": the update was finished first: the board holds " + m_file +
                 ", written and checked, and runs it.");
      if (m_kept)
        m_out.info(
            "The parameter sets were not compared after the update; those from before it are backed up "
            "in " +
            m_kept->folder() + ".");
      result(true, {});
      m_out.summary("Update finished.");
      return exitcode::kOk;
    }
    const QString why = name +
                        ": the update was finished first, but not verified (--no-verify): the board holds " +
                        m_file + " and runs it; run the command again without --no-verify to check it.";
    result(false, why);
    return m_out.fail(why, exitcode::kInterrupted);
  }

  int restoreKept()
  {
    m_out.summary("Update finished.");
    int rc = m_kept->restore();
    m_link.port().close();
    if (rc == exitcode::kInterrupted)
      rc = m_out.fail(m_kept->stopped(), exitcode::kInterrupted);
    // With --json the result covers the parameter sets as well.
    result(rc == exitcode::kOk, m_out.lastFailure());
    return rc;
  }

  // The terminal's own reason ("Controllertype mismatch !"), else the box's.
  int failed()
  {
    QString why = m_lines.firstError();
    if (why.isEmpty() || why == "ERROR")
      why = m_dialogs.lastBox.isEmpty() ? QString("the firmware update failed")
                                        : "the firmware update failed: " + m_dialogs.lastBox;
    result(false, why);
    return m_out.fail(why);
  }

  const CommandLine& m_cl;
  CliOutput& m_out;
  ComLink& m_link;
  TerminalLines& m_lines;
  HeadlessDialogs& m_dialogs;
  SignalNotifier& m_notifier;
  const QString m_port;
  const QString m_file;
  QTimer m_pending;
  HeadlessHost m_host;
  // 256 KiB: not on the stack.
  const std::unique_ptr<FirmwareImage> m_image;
  Bootloader m_bootloader;
  JsonProgress m_jsonProgress;
  StopOnSignal m_stop;
  std::optional<KeptBanks> m_kept;
  ParamStop m_paramStop{m_out};
};

} // namespace

int RunHeadlessFlash(int argc, char* argv[], const CommandLine& cl)
{
  HeadlessStart start(argc, argv, cl, HeadlessStart::Signals::Caught);
  TerminalLines lines;
  HeadlessDialogs dialogs(start.out, lines);
  if (const auto rc = start.usePort("--flash"))
    return *rc;
  FlashRun run(start, cl, lines, dialogs);
  return run.run();
}
