/*
 * Reads a parameter set from the board into a file, writes one from a file to the board, and
 * compares parameter or mixer files without a board. For a board run, packets go from the link
 * through the dispatcher to the replies object, and the session built on it does the reading or
 * writing. A stop object shared by the signal handler, the board query and the session records an
 * interruption, from which the exit status is worked out last. If the line had to be switched
 * through to the flight controller, it is taken back before the port closes. A comparison loads
 * both sides first, then reports the rows.
 */
#include "app/HeadlessParams.h"

#include "app/CliOutput.h"
#include "app/HeadlessStart.h"
#include "app/ParamBanks.h"
#include "app/Simulate.h"
#include "core/Dialogs.h"
#include "core/SignalNotifier.h"
#include "core/Waiter.h"
#include "firmware/LinkRouting.h"
#include "link/ComLink.h"
#include "link/ReceiveDispatcher.h"
#include "params/ParameterBackup.h"
#include "params/ParameterDiff.h"
#include "params/ParameterFile.h"
#include "params/ParameterSet.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <csignal>
#include <optional>

namespace {

int readParams(ParamSession& s, int bank, const QString& file)
{
  // A folder is no file to save into (the save would first try to read it).
  if (QFileInfo(file).isDir()) {
    s.out.fail(QString("%1 cannot be written: it is a folder").arg(QFileInfo(file).absoluteFilePath()));
    return 1;
  }
  // The file is written only once a whole set is in hand, so a failed or stopped read leaves an
  // existing file as it was.
  const auto set = s.read(bank);
  if (!set)
    return 1;
  const ParameterFileResult r = SaveParameterFile(file, *set);
  if (!r.ok()) {
    s.out.fail(r.error);
    return 1;
  }
  s.out.summary(QString("Parameter set %1 \"%2\" saved to %3.").arg(bank).arg(set->name(), file));
  return 0;
}

int writeParams(ParamSession& s, const QString& file, int bank, ParamStop& stop)
{
  // The callback fills the set to be written from the file; false tells the caller that there is
  // nothing usable to write. The first set it is handed is not needed, as the file alone decides
  // the contents.
  return WriteBankChecked(s, bank, file, stop, [&](const ParameterSet&, ParameterSet& set) {
    const ParameterFileResult r = LoadParameterFileAsShown(file, set);
    if (r.ok())
      return true;
    s.out.fail(r.status == ParameterFileResult::Status::Incompatible ? r.error + " (" + file + ")" : r.error);
    return false;
  });
}

// The run's end after a signal: what the board holds, and the exit status.
int interruptedExit(const ParamStop& stop, int rc, const CommandLine& cl)
{
  // The checks go from the least to the most that may have happened on the board: no signal, a
  // signal that stopped nothing, a read, a write not yet sent, a write sent. Each message promises
  // only what its case allows, so a new case has to go in at its right place.
  if (stop.signal == 0)
    return rc;
  const QString name = SignalNotifier::Name(stop.signal);
  const bool reading = cl.readParamsBank >= 0;
  if (!stop.requested) {
    // Finished first: the run's own result stands, and said so already.
    if (rc == 0)
      stop.out.info(QString("%1: the write was finished first.").arg(name));
    return rc;
  }
  if (reading)
    return stop.out.fail(QString("interrupted by %1: nothing was saved; the board is unchanged.").arg(name),
                         exitcode::kInterrupted);
  if (!stop.writeSent)
    return stop.out.fail(
        QString("interrupted by %1: nothing was written; parameter set %2 on the board is unchanged.")
            .arg(name)
            .arg(stop.bank),
        exitcode::kInterrupted);
  // Once the set has been sent, a stop leaves open whether the board took it, so neither outcome
  // is claimed.
  return stop.out.fail(
      QString("interrupted by %1 after the set was sent: parameter set %2 on the board is either the one "
              "from %3 or the one it had (saved in the backup above). Run the same command again to be "
              "sure which.")
          .arg(name)
          .arg(stop.bank)
          .arg(cl.writeParamsFile),
      exitcode::kInterrupted);
}

} // namespace

int RunHeadlessParams(int argc, char* argv[], const CommandLine& cl)
{
  HeadlessStart start(argc, argv, cl, HeadlessStart::Signals::Caught);
  if (const auto rc = start.usePort(cl.readParamsBank >= 0 ? "--read-params" : "--write-params"))
    return *rc;
  CliOutput& out = start.out;
  ComLink& link = start.link;

  ParamReplies replies;
  ReceiveDispatcher dispatcher;
  // Subscribed and connected before the port opens, so that no early packet goes past the replies
  // object.
  replies.Subscribe(dispatcher);
  QObject::connect(&link.packetReader(), &TComDataPacket::packetReceived,
                   [&](const QByteArray& p) { dispatcher.Dispatch(p); });

  if (!link.port().open())
    return out.fail(link.port().errorText());
  ParamStop stop{out};
  stop.bank = cl.readParamsBank >= 0 ? cl.readParamsBank : cl.writeParamsBank;
  QObject::connect(&*start.stopSignals, &SignalNotifier::received,
                   [&stop](int sig, int) { stop.onSignal(sig); });

  // The sets live on the flight controller; where the line ends at the
  // navigation board it is switched through to it, and back at the end.
  const BoardAddr onTheLine = BoardOnTheLine(link, dispatcher, stop);
  out.detail(onTheLine == BoardAddr::None
                 ? QString("No board answered the version request; asking for the set all the same.")
                 : QString("Board %1 answers on the line.").arg(onTheLine.value()));
  // A stop requested during the board query leaves the line unswitched, and then nothing has to be
  // taken back below. The same flag decides both ends, which keeps the switching and the holding
  // of failures paired.
  const bool routed = onTheLine == BoardAddr::Routra && !stop.requested;
  if (routed) {
    out.info("The line ends at the navigation board: switching it through to the flight controller.");
    RouteLinkToFlightController(link);
    out.holdFailure();
  }
  ParamSession session(link, replies, stop, out);
  // The result is kept instead of returned, because a failed run must also pass through the steps
  // below that give the line back.
  const int rc = cl.readParamsBank >= 0 ? readParams(session, cl.readParamsBank, cl.readParamsFile)
                                        : writeParams(session, cl.writeParamsFile, cl.writeParamsBank, stop);
  if (routed) {
    TakeLinkBack(link);
    out.info("The line is back at the navigation board.");
    // Released after the last information line, and before interruptedExit may add a failure of
    // its own.
    out.releaseFailure();
  }
  link.port().close();
  return interruptedExit(stop, rc, cl);
}

namespace {

// Goes by the last extension alone, in either case: "x.VLM" counts as a mixer file, "x.vlm.bak"
// does not. The contents are not looked at.
bool IsMixerFile(const QString& path)
{
  return QFileInfo(path).suffix().compare("vlm", Qt::CaseInsensitive) == 0;
}

// What the rows are shown under, and how a run ends: the same for two files
// and for a file against the defaults.
int ReportDiff(CliOutput& out, bool json, const ParameterDiff& diff, const QString& oldName,
               const QString& newName)
{
  if (json) {
    QJsonArray rows;
    // A change with a negative offset has no place to name and gets null there; offset 0 is a real
    // one.
    for (const ParameterDiff::Change& c : diff.changes)
      rows.append(QJsonObject{{"field", c.field},
                              {"label", c.label},
                              {"offset", c.offset >= 0 ? QJsonValue(c.offset) : QJsonValue()},
                              {"a", c.oldValue},
                              {"b", c.newValue}});
    out.json(QJsonObject{{"a", oldName}, {"b", newName}, {"differences", rows}});
  } else {
    // The text shows bare file names, the JSON above the paths as given. The word "defaults" has
    // no folder part and comes through unchanged.
    out.result(diff.text(QFileInfo(oldName).fileName(), QFileInfo(newName).fileName()));
  }
  // Differences give kFailed although the comparison itself worked, as with diff; files that
  // cannot be compared give kUsage instead.
  return diff.isEmpty() ? exitcode::kOk : exitcode::kFailed;
}

// A parameter file that could not be read, as the run says it.
QString LoadError(const ParameterFileResult& r, const QString& path)
{
  return r.status == ParameterFileResult::Status::Incompatible ? r.error + " (" + path + ")" : r.error;
}

// The differences of two files of one kind; nothing (the reason said) when
// one cannot be read.
std::optional<ParameterDiff> DiffFiles(CliOutput& out, const QString& a, const QString& b)
{
  // Looking at the first name is enough, since the caller has already refused a mixed pair.
  if (IsMixerFile(a)) {
    MixerTable ta, tb;
    MixerGrid ga, gb;
    // The tuples carry pointers, so each load fills the variables above. The first file that fails
    // ends the loop, and a second bad one is not reported.
    for (auto [path, table, grid] : {std::tuple{a, &ta, &ga}, std::tuple{b, &tb, &gb}}) {
      const MixerFileResult r = LoadMixerFile(path, *table, *grid);
      if (!r.ok()) {
        out.fail(r.status == MixerFileResult::Status::Incompatible ? r.error + " (" + path + ")" : r.error,
                 exitcode::kUsage);
        return std::nullopt;
      }
    }
    return ParameterDiff::Of(ga, gb);
  }
  ParameterSet sa, sb;
  for (auto [path, set] : {std::pair{a, &sa}, std::pair{b, &sb}}) {
    const ParameterFileResult r = LoadParameterFile(path, *set);
    if (!r.ok()) {
      out.fail(LoadError(r, path), exitcode::kUsage);
      return std::nullopt;
    }
  }
  return ParameterDiff::Of(sa, sb);
}

} // namespace

int RunDiffParams(int argc, char* argv[], const CommandLine& cl)
{
  QCoreApplication app(argc, argv);
  CliOutput out(cl);
  const QString& a = cl.diffParams[0];
  // With defaults only the first name is used; the second is read further down, after this branch
  // has returned.
  if (cl.diffDefaults) {
    if (IsMixerFile(a))
      return out.fail(
          QString("%1: a mixer file has no defaults to compare with; --defaults takes a .vlp file.").arg(a),
          exitcode::kUsage);
    ParameterSet set;
    const ParameterFileResult r = LoadParameterFile(a, set);
    if (!r.ok())
      return out.fail(LoadError(r, a), exitcode::kUsage);
    // The defaults are made from the loaded set, so the file must be read first. They stand on the
    // old side, the file's values on the new one.
    return ReportDiff(out, cl.json, ParameterDiff::Of(ParameterDefaults(set), set), "defaults", a);
  }
  const QString& b = cl.diffParams[1];
  if (IsMixerFile(a) != IsMixerFile(b))
    return out.fail(QString("%1 and %2: a mixer file (.vlm) compares only with another one.").arg(a, b),
                    exitcode::kUsage);
  const std::optional<ParameterDiff> diff = DiffFiles(out, a, b);
  // DiffFiles has already said the reason, so only the status is left to return.
  if (!diff)
    return exitcode::kUsage;
  return ReportDiff(out, cl.json, *diff, a, b);
}
