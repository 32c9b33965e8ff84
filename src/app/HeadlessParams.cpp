#include "app/HeadlessParams.h"

#include "app/Simulate.h"
#include "core/Dialogs.h"
#include "core/SignalNotifier.h"
#include "core/Waiter.h"
#include "link/ComLink.h"
#include "link/ReceiveDispatcher.h"
#include "params/ParameterBackup.h"
#include "params/ParameterDiff.h"
#include "params/ParameterFile.h"
#include "params/ParameterSet.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <csignal>
#include <cstdio>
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

void fail(const QString& text)
{
  std::fprintf(stderr, "vl-tool: %s\n", qPrintable(QString(text).replace("\n\r", "\n")));
}

// Ctrl-C, kill and a closed terminal. Before the set goes to the board the
// run stops at once and nothing is written. Once it has gone out, the first
// signal lets the run finish (the board's confirmation and the read-back
// take a few seconds) and a second one stops it there.
struct ParamStop
{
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
      fail(QString("%1: finishing the write of parameter set %2 (a few seconds), Ctrl-C again to stop now")
               .arg(SignalNotifier::Name(sig))
               .arg(bank));
      std::fflush(stderr);
      return;
    }
    requested = true;
  }
};

class Session
{
public:
  Session(ComLink& link, ParamReplies& replies, const ParamStop& stop)
      : m_link(link), m_replies(replies), m_stop(stop)
  {
    QObject::connect(&link.port(), &ComPort::portLost, [this](const QString& why) { m_lostReason = why; });
  }

  // The port went away (an adapter pulled, the far end of a pty closed):
  // said as such, not as a board that does not answer.
  bool lineGone() const { return !m_link.port().isOpen(); }
  void failLineGone(const QString& consequence) const
  {
    const QString port = m_link.port().portName();
    fail((m_lostReason.isEmpty()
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
        fail(m_replies.incompatible);
        return std::nullopt;
      }
      if (answered)
        return m_replies.set;
    }
    fail(QString::fromUtf8(kNoDataReceived) + QString("\n(no parameter set %1 within three seconds; is the "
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
      fail("The flight controller did not confirm the parameter set ('S').");
    return false;
  }

private:
  ComLink& m_link;
  ParamReplies& m_replies;
  const ParamStop& m_stop;
  QString m_lostReason;
};

int readParams(Session& s, int bank, const QString& file)
{
  const auto set = s.read(bank);
  if (!set)
    return 1;
  const ParameterFileResult r = SaveParameterFile(file, *set);
  if (!r.ok()) {
    fail(r.error);
    return 1;
  }
  std::printf("Parameter set %d \"%s\" saved to %s.\n", bank, qPrintable(set->name()), qPrintable(file));
  return 0;
}

int writeParams(Session& s, const QString& file, int bank, ParamStop& stop)
{
  if (bank <= 0) {
    fail(QString::fromUtf8(kBankZeroRefused));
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
    fail(r.status == ParameterFileResult::Status::Incompatible ? r.error + " (" + file + ")" : r.error);
    return 1;
  }
  set[ParameterSet::kBank] = uint8_t(bank);
  set[ParameterSet::kVersionByte] = ParameterSet::kVersion;
  // What the board had, kept before the first byte of the write; no backup, no write.
  const BackupResult backup = ParameterBackup(ParameterBackup::DefaultFolder()).saveSet(*board, bank);
  if (!backup.ok) {
    fail(backup.error + "\nNo backup of parameter set " + QString::number(bank) +
         ", so nothing was written.");
    return 1;
  }
  std::printf("Backup of parameter set %d \"%s\" saved to %s.\n", bank, qPrintable(board->name()),
              qPrintable(backup.path));
  std::printf("%s", qPrintable(ParameterDiff::Of(*board, set).text("board", QFileInfo(file).fileName())));
  std::fflush(stdout);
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
    fail(QString("Parameter set %1 read back differs at offsets %2.").arg(bank).arg(differ.join(", ")));
    return 1;
  }
  std::printf("Parameter set %d \"%s\" written from %s and read back unchanged.\n", bank,
              qPrintable(set.name()), qPrintable(file));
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
      fail(QString("%1: the write was finished first.").arg(name));
    return rc;
  }
  if (reading)
    fail(QString("interrupted by %1: nothing was saved; the board is unchanged.").arg(name));
  else if (!stop.writeSent)
    fail(QString("interrupted by %1: nothing was written; parameter set %2 on the board is unchanged.")
             .arg(name)
             .arg(stop.bank));
  else
    fail(QString("interrupted by %1 after the set was sent: parameter set %2 on the board is either the one "
                 "from %3 or the one it had (saved in the backup above). Run the same command again to be "
                 "sure which.")
             .arg(name)
             .arg(stop.bank)
             .arg(cl.writeParamsFile));
  return SignalNotifier::kInterruptedExit;
}

} // namespace

int RunHeadlessParams(int argc, char* argv[], const CommandLine& cl)
{
  QCoreApplication app(argc, argv);
  SignalNotifier stopSignals;
  SetProgramIdentity();
  QString portName;
  if (!ChoosePort(cl, &app, &portName))
    return 1;

  Waiter waiter;
  StderrDialogs dialogs;
  ComLink link(waiter, dialogs);

  if (!UseHeadlessPort(link, portName, cl.readParamsBank >= 0 ? "--read-params" : "--write-params"))
    return 2;

  ParamReplies replies;
  ReceiveDispatcher dispatcher;
  replies.Subscribe(dispatcher);
  QObject::connect(&link, &ComLink::packetReceived, [&](const QByteArray& p) { dispatcher.Dispatch(p); });

  if (!link.port().open()) {
    fail(link.port().errorText());
    return 1;
  }
  ParamStop stop;
  stop.bank = cl.readParamsBank >= 0 ? cl.readParamsBank : cl.writeParamsBank;
  QObject::connect(&stopSignals, &SignalNotifier::received, [&stop](int sig, int) { stop.onSignal(sig); });
  Session session(link, replies, stop);
  const int rc = cl.readParamsBank >= 0 ? readParams(session, cl.readParamsBank, cl.readParamsFile)
                                        : writeParams(session, cl.writeParamsFile, cl.writeParamsBank, stop);
  std::fflush(stdout);
  link.port().close();
  return interruptedExit(stop, rc, cl);
}

int RunDiffParams(int argc, char* argv[], const CommandLine& cl)
{
  QCoreApplication app(argc, argv);
  const QString& a = cl.diffParams[0];
  if (cl.diffDefaults) {
    if (QFileInfo(a).suffix().compare("vlm", Qt::CaseInsensitive) == 0) {
      fail(QString("%1: a mixer file has no defaults to compare with; --defaults takes a .vlp file.").arg(a));
      return 2;
    }
    ParameterSet set;
    const ParameterFileResult r = LoadParameterFile(a, set);
    if (!r.ok()) {
      fail(r.status == ParameterFileResult::Status::Incompatible ? r.error + " (" + a + ")" : r.error);
      return 2;
    }
    const ParameterDiff diff = ParameterDiff::Of(ParameterDefaults(set), set);
    std::printf("%s", qPrintable(diff.text("defaults", QFileInfo(a).fileName())));
    std::fflush(stdout);
    return diff.isEmpty() ? 0 : 1;
  }
  const QString& b = cl.diffParams[1];
  const bool mixerA = QFileInfo(a).suffix().compare("vlm", Qt::CaseInsensitive) == 0;
  const bool mixerB = QFileInfo(b).suffix().compare("vlm", Qt::CaseInsensitive) == 0;
  if (mixerA != mixerB) {
    fail(QString("%1 and %2: a mixer file (.vlm) compares only with another one.").arg(a, b));
    return 2;
  }
  ParameterDiff diff;
  if (mixerA) {
    MixerTable ta, tb;
    MixerGrid ga, gb;
    for (auto [path, table, grid] : {std::tuple{a, &ta, &ga}, std::tuple{b, &tb, &gb}}) {
      const MixerFileResult r = LoadMixerFile(path, *table, *grid);
      if (!r.ok()) {
        fail(r.status == MixerFileResult::Status::Incompatible ? r.error + " (" + path + ")" : r.error);
        return 2;
      }
    }
    diff = ParameterDiff::Of(ga, gb);
  } else {
    ParameterSet sa, sb;
    for (auto [path, set] : {std::pair{a, &sa}, std::pair{b, &sb}}) {
      const ParameterFileResult r = LoadParameterFile(path, *set);
      if (!r.ok()) {
        fail(r.status == ParameterFileResult::Status::Incompatible ? r.error + " (" + path + ")" : r.error);
        return 2;
      }
    }
    diff = ParameterDiff::Of(sa, sb);
  }
  std::printf("%s", qPrintable(diff.text(QFileInfo(a).fileName(), QFileInfo(b).fileName())));
  std::fflush(stdout);
  return diff.isEmpty() ? 0 : 1;
}
