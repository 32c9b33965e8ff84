#include "app/HeadlessParams.h"

#include "app/CliOutput.h"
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

// Only the parameter set replies matter here.
class ParamReplies
{
public:
  void Subscribe(ReceiveDispatcher& d)
  {
    using Reply = ReceiveDispatcher::Reply;
    d.subscribe('Q', [this](const Reply& r) {
      ParameterSet s;
      s.assign(r.payload, ParameterSet::kSize);
      set = s;
    });
    d.subscribeIncompatibleParameterSet([this](uint8_t, const QString& text) { incompatible = text; });
    d.subscribe('S', [this](const Reply&) { written = true; });
  }

  std::optional<ParameterSet> set;
  QString incompatible;
  bool written = false;
};

// Ctrl-C, kill and a closed terminal. Before the set goes to the board the
// run stops at once and nothing is written. Once it has gone out, the first
// signal lets the run finish (the board's confirmation and the read-back
// take a few seconds) and a second one stops it there.
struct ParamStop
{
  CliOutput& out;
  bool requested = false;
  bool finishing = false;
  bool writeSent = false;
  int signal = 0;
  int bank = -1;

  void onSignal(int sig)
  {
    if (requested)
      return;
    signal = sig;
    if (writeSent && !finishing) {
      finishing = true;
      out.info(
          QString("%1: finishing the write of parameter set %2 (a few seconds), Ctrl-C again to stop now")
              .arg(SignalNotifier::Name(sig))
              .arg(bank));
      return;
    }
    requested = true;
  }
};

class Session
{
public:
  Session(ComLink& link, ParamReplies& replies, const ParamStop& stop, CliOutput& out)
      : m_link(link), m_replies(replies), m_stop(stop), out(out)
  {
    QObject::connect(&link.port(), &ComPort::portLost, [this](const QString& why) { m_lostReason = why; });
  }

  // The port went away (an adapter pulled, the far end of a pty closed):
  // said as such, not as a board that does not answer.
  bool lineGone() const { return !m_link.port().isOpen(); }
  void failLineGone(const QString& consequence) const
  {
    const QString port = m_link.port().portName();
    out.fail((m_lostReason.isEmpty()
                  ? QString("Connection lost: %1 is closed.").arg(port)
                  : QString("Connection lost: %1 was unplugged or closed by the other side, so the port was "
                            "closed (%2).")
                        .arg(port, m_lostReason)) +
             "\n" + consequence);
  }

  // Asks for a bank until its set arrives; a few tries, a second each, as
  // the line may drop a frame.
  std::optional<ParameterSet> read(int bank)
  {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (lineGone()) {
        failLineGone(QString("Parameter set %1 could not be read.").arg(bank));
        return std::nullopt;
      }
      m_replies.set.reset();
      m_link.SendFrame('q', 1, QByteArray(1, char(bank)));
      const bool answered = m_link.waiter().WaitUntil(
          [&] {
            return (m_replies.set && (*m_replies.set)[0] == bank) || !m_replies.incompatible.isEmpty() ||
                   m_stop.requested || lineGone();
          },
          1000);
      if (m_stop.requested)
        return std::nullopt;
      if (answered && lineGone() && !(m_replies.set && (*m_replies.set)[0] == bank))
        continue; // said at the top of the loop
      if (!m_replies.incompatible.isEmpty()) {
        out.fail(m_replies.incompatible);
        return std::nullopt;
      }
      if (answered)
        return m_replies.set;
    }
    out.fail(QString::fromUtf8(kNoDataReceived) +
             QString("\n(no parameter set %1 within three seconds; is the "
                     "flight controller on the line?)")
                 .arg(bank));
    return std::nullopt;
  }

  bool write(const ParameterSet& set, ParamStop& stop)
  {
    m_replies.written = false;
    if (lineGone()) {
      failLineGone(QString("Parameter set %1 was not written.").arg(int(set[ParameterSet::kBank])));
      return false;
    }
    // The last point where a signal leaves the board as it was.
    m_link.waiter().ProcessMessages();
    if (stop.requested)
      return false;
    stop.writeSent = true;
    m_link.SendFrame('s', 1, set.bytes.data(), ParameterSet::kSize);
    m_link.waiter().WaitUntil([&] { return m_replies.written || m_stop.requested || lineGone(); }, 2000);
    if (m_replies.written)
      return true;
    if (m_stop.requested)
      return false;
    if (lineGone())
      failLineGone(QString("The flight controller did not confirm parameter set %1; read it back once the "
                           "line is there again to see what it holds.")
                       .arg(int(set[ParameterSet::kBank])));
    else
      out.fail("The flight controller did not confirm the parameter set ('S').");
    return false;
  }

private:
  ComLink& m_link;
  ParamReplies& m_replies;
  const ParamStop& m_stop;
  QString m_lostReason;

public:
  CliOutput& out;
};

int readParams(Session& s, int bank, const QString& file)
{
  // A folder is no file to save into (the save would first try to read it).
  if (QFileInfo(file).isDir()) {
    s.out.fail(QString("%1 cannot be written: it is a folder").arg(QFileInfo(file).absoluteFilePath()));
    return 1;
  }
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

int writeParams(Session& s, const QString& file, int bank, ParamStop& stop)
{
  if (bank <= 0) {
    s.out.fail(QString::fromUtf8(kBankZeroRefused));
    return 1;
  }
  // The bank as the board has it first: the bytes no file holds (orientation
  // and the board's own 79..82) go back as they were, as in the window, where
  // a set is read before a file is loaded over it.
  auto board = s.read(bank);
  if (!board)
    return 1;
  ParameterSet set = *board;
  const ParameterFileResult r = LoadParameterFileAsShown(file, set);
  if (!r.ok()) {
    s.out.fail(r.status == ParameterFileResult::Status::Incompatible ? r.error + " (" + file + ")" : r.error);
    return 1;
  }
  set[ParameterSet::kBank] = uint8_t(bank);
  set[ParameterSet::kVersionByte] = ParameterSet::kVersion;
  // What the board had, kept before the first byte of the write; no backup, no write.
  const BackupResult backup = ParameterBackup(ParameterBackup::DefaultFolder()).saveSet(*board, bank);
  if (!backup.ok) {
    s.out.fail(backup.error + "\nNo backup of parameter set " + QString::number(bank) +
               ", so nothing was written.");
    return 1;
  }
  s.out.summary(
      QString("Backup of parameter set %1 \"%2\" saved to %3.").arg(bank).arg(board->name(), backup.path));
  s.out.summary(ParameterDiff::Of(*board, set).text("board", QFileInfo(file).fileName()));
  if (!s.write(set, stop))
    return 1;
  const auto back = s.read(bank);
  if (!back)
    return 1;
  QStringList differ;
  for (int i = 0; i < ParameterSet::kSize; ++i)
    if ((*back)[i] != set[i])
      differ << QString("%1 (sent %2, read %3)").arg(i).arg(set[i]).arg((*back)[i]);
  if (!differ.isEmpty()) {
    s.out.fail(QString("Parameter set %1 read back differs at offsets %2.").arg(bank).arg(differ.join(", ")));
    return 1;
  }
  s.out.summary(QString("Parameter set %1 \"%2\" written from %3 and read back unchanged.")
                    .arg(bank)
                    .arg(set.name(), file));
  return 0;
}

// The run's end after a signal: what the board holds, and the exit status.
int interruptedExit(const ParamStop& stop, int rc, const CommandLine& cl)
{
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

namespace {
// Who answers at the end of the line: the sender of the version reply to
// address 0; 255 when nobody answered.
uint8_t BoardOnTheLine(ComLink& link, const ReceiveDispatcher& dispatcher, const ParamStop& stop)
{
  for (int attempt = 0; attempt < 3 && !stop.requested; ++attempt) {
    link.SendFrame('v', 0, QByteArray());
    if (link.waiter().WaitUntil([&] { return dispatcher.BoardAddress() != 255 || stop.requested; }, 500))
      break;
  }
  return dispatcher.BoardAddress();
}
constexpr uint8_t kNavigationBoard = 2;
} // namespace

int RunHeadlessParams(int argc, char* argv[], const CommandLine& cl)
{
  QCoreApplication app(argc, argv);
  SignalNotifier stopSignals;
  SetProgramIdentity();
  CliOutput out(cl);
  QString portName;
  if (!ChoosePort(cl, &app, &portName))
    return exitcode::kFailed;

  Waiter waiter;
  CliDialogs dialogs(out);
  ComLink link(waiter, dialogs);

  if (!UseHeadlessPort(link, portName, cl.readParamsBank >= 0 ? "--read-params" : "--write-params"))
    return exitcode::kUsage;
  if (cl.prefix)
    out.setPrefix(link.port().portName());

  ParamReplies replies;
  ReceiveDispatcher dispatcher;
  replies.Subscribe(dispatcher);
  QObject::connect(&link, &ComLink::packetReceived, [&](const QByteArray& p) { dispatcher.Dispatch(p); });

  if (!link.port().open())
    return out.fail(link.port().errorText());
  ParamStop stop{out};
  stop.bank = cl.readParamsBank >= 0 ? cl.readParamsBank : cl.writeParamsBank;
  QObject::connect(&stopSignals, &SignalNotifier::received, [&stop](int sig, int) { stop.onSignal(sig); });

  // The sets live on the flight controller; where the line ends at the
  // navigation board it is switched through to it, and back at the end.
  const uint8_t onTheLine = BoardOnTheLine(link, dispatcher, stop);
  out.detail(onTheLine == 255
                 ? QString("No board answered the version request; asking for the set all the same.")
                 : QString("Board %1 answers on the line.").arg(onTheLine));
  const bool routed = onTheLine == kNavigationBoard && !stop.requested;
  if (routed) {
    out.info("The line ends at the navigation board: switching it through to the flight controller.");
    RouteLinkToFlightController(link);
    out.holdFailure();
  }
  Session session(link, replies, stop, out);
  const int rc = cl.readParamsBank >= 0 ? readParams(session, cl.readParamsBank, cl.readParamsFile)
                                        : writeParams(session, cl.writeParamsFile, cl.writeParamsBank, stop);
  if (routed) {
    TakeLinkBack(link);
    out.info("The line is back at the navigation board.");
    out.releaseFailure();
  }
  link.port().close();
  return interruptedExit(stop, rc, cl);
}

int RunDiffParams(int argc, char* argv[], const CommandLine& cl)
{
  QCoreApplication app(argc, argv);
  CliOutput out(cl);
  const QString& a = cl.diffParams[0];
  // What the rows are shown under, and how a run ends: the same for two
  // files and for a file against the defaults.
  const auto report = [&](const ParameterDiff& diff, const QString& oldName, const QString& newName) {
    if (cl.json) {
      QJsonArray rows;
      for (const ParameterDiff::Change& c : diff.changes)
        rows.append(QJsonObject{{"field", c.field},
                                {"label", c.label},
                                {"offset", c.offset >= 0 ? QJsonValue(c.offset) : QJsonValue()},
                                {"a", c.oldValue},
                                {"b", c.newValue}});
      out.json(QJsonObject{{"a", oldName}, {"b", newName}, {"differences", rows}});
    } else {
      out.result(diff.text(QFileInfo(oldName).fileName(), QFileInfo(newName).fileName()));
    }
    return diff.isEmpty() ? exitcode::kOk : exitcode::kFailed;
  };
  if (cl.diffDefaults) {
    if (QFileInfo(a).suffix().compare("vlm", Qt::CaseInsensitive) == 0)
      return out.fail(
          QString("%1: a mixer file has no defaults to compare with; --defaults takes a .vlp file.").arg(a),
          exitcode::kUsage);
    ParameterSet set;
    const ParameterFileResult r = LoadParameterFile(a, set);
    if (!r.ok())
      return out.fail(r.status == ParameterFileResult::Status::Incompatible ? r.error + " (" + a + ")"
                                                                            : r.error,
                      exitcode::kUsage);
    return report(ParameterDiff::Of(ParameterDefaults(set), set), "defaults", a);
  }
  const QString& b = cl.diffParams[1];
  const bool mixerA = QFileInfo(a).suffix().compare("vlm", Qt::CaseInsensitive) == 0;
  const bool mixerB = QFileInfo(b).suffix().compare("vlm", Qt::CaseInsensitive) == 0;
  if (mixerA != mixerB)
    return out.fail(QString("%1 and %2: a mixer file (.vlm) compares only with another one.").arg(a, b),
                    exitcode::kUsage);
  ParameterDiff diff;
  if (mixerA) {
    MixerTable ta, tb;
    MixerGrid ga, gb;
    for (auto [path, table, grid] : {std::tuple{a, &ta, &ga}, std::tuple{b, &tb, &gb}}) {
      const MixerFileResult r = LoadMixerFile(path, *table, *grid);
      if (!r.ok())
        return out.fail(r.status == MixerFileResult::Status::Incompatible ? r.error + " (" + path + ")"
                                                                          : r.error,
                        exitcode::kUsage);
    }
    diff = ParameterDiff::Of(ga, gb);
  } else {
    ParameterSet sa, sb;
    for (auto [path, set] : {std::pair{a, &sa}, std::pair{b, &sb}}) {
      const ParameterFileResult r = LoadParameterFile(path, *set);
      if (!r.ok())
        return out.fail(r.status == ParameterFileResult::Status::Incompatible ? r.error + " (" + path + ")"
                                                                              : r.error,
                        exitcode::kUsage);
    }
    diff = ParameterDiff::Of(sa, sb);
  }
  return report(diff, a, b);
}
