#include "app/HeadlessFlash.h"

#include "app/CliOutput.h"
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
#include <QTimer>
#include <array>
#include <csignal>
#include <memory>
#include <optional>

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
  uint8_t BoardAddress() const override { return m_address; }
  void SetBoardAddress(uint8_t a) override { m_address = a; }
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
  uint8_t m_address = 255;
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

private:
  void onSignal(int sig)
  {
    if (m_bootloader.stopRequested())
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
  int m_signal = 0;
};
} // namespace

namespace {

// --keep-params: the flight controller's five banks around the update. The
// sets are read on the flight controller itself, behind the navigation
// board where the line ends there, as --read-params does.
class KeptBanks
{
public:
  static constexpr int kBanks = 5;

  KeptBanks(ComLink& link, CliOutput& out, ParamStop& stop) : m_link(link), m_out(out), m_stop(stop)
  {
    m_replies.Subscribe(m_dispatcher);
    QObject::connect(&link.packetReader(), &TComDataPacket::packetReceived,
                     [this](const QByteArray& p) { m_dispatcher.Dispatch(p); });
  }

  QString folder() const { return m_folder.folder(); }

  // Every bank read and saved as a dated backup; false when one could not
  // be (then nothing may be updated).
  bool backUp()
  {
    m_out.setFailureNote("The firmware was not updated: --keep-params updates only with a backup of every "
                         "parameter set.");
    return onFlightController([&](ParamSession& s) {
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
    const bool done = onFlightController([&](ParamSession& s) {
      std::array<std::optional<ParameterSet>, kBanks + 1> after;
      bool otherRevision = false;
      for (int bank = 1; bank <= kBanks; ++bank) {
        after[bank] = s.read(bank, true);
        if (!after[bank]) {
          rc = exitcode::kFailed;
          return false;
        }
        otherRevision = otherRevision || (*after[bank])[ParameterSet::kVersionByte] != ParameterSet::kVersion;
      }
      if (otherRevision) {
        // The new firmware's layout cannot take the old bytes: nothing is
        // written, the differences are shown for setting up by hand.
        for (int bank = 1; bank <= kBanks; ++bank)
          m_out.result(QString("Parameter set %1:\n").arg(bank) +
                       ParameterDiff::Of(m_before[bank], *after[bank])
                           .text(QFileInfo(m_paths[bank]).fileName(), "board"));
        m_out.setFailureNote({});
        m_out.fail(QString("The new firmware's parameter sets have revision %1, not %2: the backups cannot "
                           "be written to it, so nothing was written. The board holds the new firmware's "
                           "sets; the backups are in %3.")
                       .arg(int((*after[1])[ParameterSet::kVersionByte]))
                       .arg(int(ParameterSet::kVersion))
                       .arg(folder()));
        rc = exitcode::kFailed;
        return false;
      }
      int restored = 0;
      for (int bank = 1; bank <= kBanks; ++bank) {
        if (after[bank]->bytes == m_before[bank].bytes)
          continue;
        m_out.info(QString("Parameter set %1 changed with the update: writing back %2.")
                       .arg(bank)
                       .arg(m_paths[bank]));
        m_stop.bank = bank;
        const ParameterSet kept = m_before[bank];
        if (WriteBankChecked(s, bank, m_paths[bank], m_stop, [&](const ParameterSet&, ParameterSet& set) {
              set = kept;
              return true;
            }) != 0) {
          rc = m_stop.requested ? exitcode::kInterrupted : exitcode::kFailed;
          return false;
        }
        m_stop.writeSent = false;
        ++restored;
      }
      m_out.summary(restored == 0
                        ? QString("The parameter sets are as they were before the update.")
                        : QString("%1 of %2 parameter sets changed with the update and were written "
                                  "back from the backups.")
                              .arg(restored)
                              .arg(kBanks));
      return true;
    });
    if (!done && rc == exitcode::kOk)
      rc = exitcode::kFailed;
    return rc;
  }

private:
  template <typename F> bool onFlightController(F work)
  {
    const uint8_t onTheLine = BoardOnTheLine(m_link, m_dispatcher, m_stop);
    const bool routed = onTheLine == kNavigationBoardAddress && !m_stop.requested;
    if (routed) {
      m_out.info("The line ends at the navigation board: switching it through to the flight controller.");
      RouteLinkToFlightController(m_link);
      m_out.holdFailure();
    }
    ParamSession session(m_link, m_replies, m_stop, m_out);
    const bool ok = !m_stop.requested && work(session);
    if (routed) {
      TakeLinkBack(m_link);
      m_out.info("The line is back at the navigation board.");
      m_out.releaseFailure();
    }
    return ok;
  }

  ComLink& m_link;
  CliOutput& m_out;
  ParamStop& m_stop;
  ReceiveDispatcher m_dispatcher;
  ParamReplies m_replies;
  ParameterBackup m_folder{ParameterBackup::DefaultFolder()};
  std::array<ParameterSet, kBanks + 1> m_before;
  std::array<QString, kBanks + 1> m_paths;
};

} // namespace

int RunHeadlessFlash(int argc, char* argv[], const CommandLine& cl)
{
  QCoreApplication app(argc, argv);
  SignalNotifier stopSignals;
  SetProgramIdentity();
  CliOutput out(cl);
  QString portName;
  if (!ChoosePort(cl, &app, &portName))
    return exitcode::kFailed;

  Waiter waiter;
  TerminalLines lines;
  HeadlessDialogs dialogs(out, lines);
  ComLink link(waiter);
  // The link's failures as the window shows them.
  QObject::connect(&link, &ComLink::writeFailed, [&dialogs](const QString& caption, const QString& text) {
    dialogs.MsgBox(caption, text, MsgIcon::Error, MsgButtons::Ok);
  });

  if (!UseHeadlessPort(link, portName, "--flash"))
    return exitcode::kUsage;
  const QString port = link.port().portName();
  if (cl.prefix)
    out.setPrefix(port);

  // The terminal's lines as diagnostics, each whole; a line that waits
  // long for its end is shown as far as it goes.
  QTimer pending;
  pending.setSingleShot(true);
  pending.setInterval(kPendingLineMs);
  QObject::connect(&pending, &QTimer::timeout, [&] {
    for (const QString& l : lines.takePending())
      out.info(l);
  });
  QObject::connect(&link, &ComLink::terminalText, [&](const QString& text, TermColour) {
    const QStringList done = lines.feed(text);
    for (const QString& l : done)
      out.info(l);
    // Counted from the start of the open line: dots that keep coming do
    // not hold it back.
    if (!done.isEmpty() || !pending.isActive())
      pending.start();
  });

  HeadlessHost host;
  host.verify = !cl.noVerify;
  host.strxSpeedUp = cl.fast;
  host.savedBaud = link.port().baudRate();
  // 256 KiB: not on the stack.
  const auto image = std::make_unique<FirmwareImage>();
  Bootloader bootloader(link, host, *image);
  // The same boxes as the window shows, in the same order.
  QObject::connect(&bootloader, &Bootloader::failed, [&dialogs](const QString& caption, const QString& text) {
    dialogs.MsgBox(caption, text, MsgIcon::Error, MsgButtons::Ok);
  });
  JsonProgress jsonProgress(out);
  QObject::connect(&bootloader, &Bootloader::progressChanged, [&](Bootloader::Phase phase, int percent) {
    if (cl.json)
      jsonProgress.show(phase, percent);
    if (phase == Bootloader::Phase::Writing)
      out.progress("Transmitting data...", percent);
    else if (phase == Bootloader::Phase::Verifying)
      out.progress("Verifying data...", percent);
    else
      out.endProgress();
  });

  const QString file = QFileInfo(cl.flashFile).fileName();
  const auto result = [&](bool ok, const QString& error) {
    if (!cl.json)
      return;
    QJsonObject r{{"event", "result"}, {"ok", ok}, {"file", cl.flashFile}};
    if (!cl.prefix)
      r.insert("port", port);
    r.insert("error", ok ? QJsonValue() : QJsonValue(error));
    out.json(r);
  };
  StopOnSignal stop(stopSignals, bootloader, out);

  if (!link.port().open()) {
    const QString why = QString("cannot open %1: %2").arg(port, link.port().errorText());
    result(false, why);
    return out.fail(why);
  }
  // --keep-params: no backup of every bank, no update.
  std::optional<KeptBanks> kept;
  ParamStop paramStop{out};
  if (cl.keepParams) {
    QObject::connect(&stopSignals, &SignalNotifier::received,
                     [&paramStop](int sig, int) { paramStop.onSignal(sig); });
    kept.emplace(link, out, paramStop);
    if (!kept->backUp()) {
      link.port().close();
      if (paramStop.requested) {
        out.setFailureNote({});
        return out.fail(QString("interrupted by %1: the firmware was not updated; the board is unchanged.")
                            .arg(SignalNotifier::Name(paramStop.signal)),
                        exitcode::kInterrupted);
      }
      return exitcode::kFailed;
    }
    // Whatever becomes of the update, the sets are safe.
    out.setFailureNote(
        QString("The parameter sets from before the update are backed up in %1.").arg(kept->folder()));
  }
  out.detail(QString("Updating the board on %1 from %2").arg(port, file));
  const bool ok = bootloader.FirmwareUpdate(cl.flashFile);
  for (const QString& l : lines.finish())
    out.info(l);
  out.endProgress();
  const QString name = SignalNotifier::Name(stop.signal());
  if (bootloader.stoppedOnRequest()) {
    link.port().close();
    const QString why = "interrupted by " + name + ": " + bootloader.StopReport() +
                        (bootloader.flashChanged() ? " Run the same command again to recover it." : "");
    result(false, why);
    return out.fail(why, exitcode::kInterrupted);
  }
  if (ok && stop.signal() != 0) {
    link.port().close();
    // The update went on to its end after the signal: only an image that
    // was also checked counts as done.
    const bool checked = !cl.noVerify || bootloader.controller() == Bootloader::Controller::Str91x ||
                         Bootloader::IsPackedImage(cl.flashFile);
    if (checked) {
      out.info(name + ": the update was finished first: the board holds " + file +
               ", written and checked, and runs it.");
      if (kept)
        out.info("The parameter sets were not compared after the update; those from before it are backed up "
                 "in " +
                 kept->folder() + ".");
      result(true, {});
      out.summary("Update finished.");
      return exitcode::kOk;
    }
    const QString why = name +
                        ": the update was finished first, but not verified (--no-verify): the board holds " +
                        file + " and runs it; run the command again without --no-verify to check it.";
    result(false, why);
    return out.fail(why, exitcode::kInterrupted);
  }
  if (ok && kept) {
    out.summary("Update finished.");
    int rc = kept->restore();
    link.port().close();
    if (rc == exitcode::kInterrupted)
      rc = out.fail(QString("interrupted by %1 while the parameter sets were compared or written back.")
                        .arg(SignalNotifier::Name(paramStop.signal)),
                    exitcode::kInterrupted);
    // With --json the result covers the parameter sets as well.
    result(rc == exitcode::kOk, out.lastFailure());
    return rc;
  }
  link.port().close();
  if (ok) {
    result(true, {});
    out.summary("Update finished.");
    return exitcode::kOk;
  }
  // The terminal's own reason ("Controllertype mismatch !"), else the box's.
  QString why = lines.firstError();
  if (why.isEmpty() || why == "ERROR")
    why = dialogs.lastBox.isEmpty() ? QString("the firmware update failed")
                                    : "the firmware update failed: " + dialogs.lastBox;
  result(false, why);
  return out.fail(why);
}
