/*
 * Reads and writes single parameter sets over the link and finds out which board answers on it. A
 * request goes out as a frame, and the wait that follows keeps checking flags and sets that the
 * dispatcher's callbacks fill in ParamReplies. ParamStop is shared with the signal handling, so
 * the same waits also end when a stop is requested. Subscribe has to run before a session's first
 * request, or no reply reaches these waits. WriteBankChecked builds on this with a read, a backup,
 * a write and a second read.
 */
#include "app/ParamBanks.h"

#include "core/Dialogs.h"
#include "core/SignalNotifier.h"
#include "core/Waiter.h"
#include "link/ComLink.h"
#include "link/ReceiveDispatcher.h"
#include "params/ParameterBackup.h"
#include "params/ParameterDiff.h"

#include <QFileInfo>
#include <QStringList>

// The callbacks keep this and d by reference, so both must still exist whenever a packet is
// dispatched.
void ParamReplies::Subscribe(ReceiveDispatcher& d)
{
  using Reply = ReceiveDispatcher::Reply;
  d.subscribe('Q', [this](const Reply& r) {
    ParameterSet s;
    s.assign(r.payload, ParameterSet::kSize);
    set = s;
  });
  d.subscribeIncompatibleParameterSet([this, &d](uint8_t, const QString& text) {
    incompatible = text;
    // Taken from the dispatcher's payload because this callback is handed only the text, not the
    // reply.
    ParameterSet s;
    s.assign(d.RxPayload(), ParameterSet::kSize);
    incompatibleSet = s;
  });
  d.subscribe('S', [this](const Reply&) { written = true; });
}

// With writeSent false, the first signal sets requested at once. With it true, the first signal
// sets only finishing and returns, and the second falls through to requested.
void ParamStop::onSignal(int sig)
{
  // Once a stop is requested, signal keeps the number of the signal that caused it.
  if (requested)
    return;
  signal = sig;
  if (writeSent && !finishing) {
    finishing = true;
    if (batch)
      out.info(
          QString("%1: finishing writing back the parameter sets (a few seconds), Ctrl-C again to stop now")
              .arg(SignalNotifier::Name(sig)));
    else
      out.info(
          QString("%1: finishing the write of parameter set %2 (a few seconds), Ctrl-C again to stop now")
              .arg(SignalNotifier::Name(sig))
              .arg(bank));
    return;
  }
  requested = true;
}

ParamSession::ParamSession(ComLink& link, ParamReplies& replies, const ParamStop& stop, ParamReport& out)
    : m_link(link), m_replies(replies), m_stop(stop), out(out)
{
  QObject::connect(&link.port(), &ComPort::portLost, [this](const QString& why) { m_lostReason = why; });
}

bool ParamSession::lineGone() const
{
  return !m_link.port().isOpen();
}

void ParamSession::failLineGone(const QString& consequence) const
{
  const QString port = m_link.port().portName();
  out.fail((m_lostReason.isEmpty()
                ? QString("Connection lost: %1 is closed.").arg(port)
                : QString("Connection lost: %1 was unplugged or closed by the other side, so the port was "
                          "closed (%2).")
                      .arg(port, m_lostReason)) +
           "\n" + consequence);
}

// Sends up to three requests and waits up to 1000 ms for each. A stop returns nullopt without a
// message, so the caller cannot take every nullopt as a reported failure.
std::optional<ParameterSet> ParamSession::read(int bank, bool acceptIncompatible)
{
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (lineGone()) {
      failLineGone(QString("Parameter set %1 could not be read.").arg(bank));
      return std::nullopt;
    }
    // Cleared for each attempt, so that the wait cannot be satisfied by a reply left from an
    // earlier request.
    m_replies.set.reset();
    m_replies.incompatible.clear();
    m_replies.incompatibleSet.reset();
    m_link.SendFrame('q', BoardAddr::Pilotra, QByteArray(1, char(bank)));
    const bool answered = m_link.waiter().WaitUntil(
        [&] {
          // A set counts only if its first byte is the bank asked for: while waiting for bank 3, a
          // late set of bank 2 does not end the wait.
          return (m_replies.set && (*m_replies.set)[0] == bank) || !m_replies.incompatible.isEmpty() ||
                 m_stop.requested || lineGone();
        },
        1000);
    // Checked before the replies: a stop wins even if the set has arrived.
    if (m_stop.requested)
      return std::nullopt;
    if (answered && lineGone() && !(m_replies.set && (*m_replies.set)[0] == bank))
      continue; // said at the top of the loop
    if (!m_replies.incompatible.isEmpty()) {
      if (acceptIncompatible && m_replies.incompatibleSet)
        return m_replies.incompatibleSet;
      out.fail(m_replies.incompatible);
      return std::nullopt;
    }
    // Only a matching set gets here with answered true; the other reasons for the wait to end were
    // handled above.
    if (answered)
      return m_replies.set;
  }
  out.fail(QString::fromUtf8(kNoDataReceived) + QString("\n(no parameter set %1 within three seconds; is the "
                                                        "flight controller on the line?)")
                                                    .arg(bank));
  return std::nullopt;
}

// The marks are set on stop but the wait watches m_stop, so both must be the same object for a
// second signal to end the wait.
bool ParamSession::write(const ParameterSet& set, ParamStop& stop)
{
  // Reset before sending, so that only a confirmation arriving from here on counts.
  m_replies.written = false;
  if (lineGone()) {
    failLineGone(QString("Parameter set %1 was not written.").arg(int(set[ParameterSet::kBank])));
    return false;
  }
  // The last point where a signal leaves the board as it was.
  m_link.waiter().ProcessMessages();
  if (stop.requested)
    return false;
  // Set before the frame goes out, so that a signal during sending or waiting is already treated
  // as one that lets the write finish.
  stop.writeSent = true;
  stop.sentBank = set[ParameterSet::kBank];
  m_link.SendFrame('s', BoardAddr::Pilotra, set.bytes.data(), ParameterSet::kSize);
  m_link.waiter().WaitUntil([&] { return m_replies.written || m_stop.requested || lineGone(); }, 2000);
  // Tested before the stop: a confirmed write is a success even if a signal came in as well.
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

int WriteBankChecked(ParamSession& s, int bank, const QString& source, ParamStop& stop,
                     const std::function<bool(const ParameterSet& board, ParameterSet& set)>& make)
{
  if (bank <= 0) {
    s.out.fail(QString::fromUtf8(kBankZeroRefused));
    return 1;
  }
  // The bank as the board has it first: the bytes no file holds (orientation
  // and the board's own 79..82) go back as they were, as in the window, where
  // a set is read before a file is loaded over it.
  auto board = s.read(bank);
  // No message here: read has reported the failure, or a stop was requested.
  if (!board)
    return 1;
  ParameterSet set = *board;
  if (!make(*board, set))
    return 1;
  // Set after make, which may have changed these bytes: if it leaves 2 in the bank byte and bank
  // is 4, the set still goes out as 4.
  set[ParameterSet::kBank] = uint8_t(bank);
  set[ParameterSet::kVersionByte] = ParameterSet::kVersion;
  // What the board had, kept before the first byte of the write; no backup, no write.
  const BackupResult backup = ParameterBackup(ParameterBackup::DefaultFolder()).saveSet(*board, bank);
  if (!backup.ok) {
    s.out.fail(backup.error + "\nNo backup of parameter set " + QString::number(bank) +
               ", so nothing was written.");
    return 1;
  }
  // The two texts go into one arg call, which fills both places in a single pass; a "%3" inside
  // the set's name is then left alone.
  s.out.summary(
      QString("Backup of parameter set %1 \"%2\" saved to %3.").arg(bank).arg(board->name(), backup.path));
  s.out.summary(ParameterDiff::Of(*board, set).text("board", QFileInfo(source).fileName()));
  if (!s.write(set, stop))
    return 1;
  const auto back = s.read(bank);
  if (!back)
    return 1;
  QStringList differ;
  // Compares every byte, the bank and version bytes included. If 10 was sent at offset 5 and 12
  // came back, the entry is "5 (sent 10, read 12)".
  for (int i = 0; i < ParameterSet::kSize; ++i)
    if ((*back)[i] != set[i])
      differ << QString("%1 (sent %2, read %3)").arg(i).arg(set[i]).arg((*back)[i]);
  if (!differ.isEmpty()) {
    s.out.fail(QString("Parameter set %1 read back differs at offsets %2.").arg(bank).arg(differ.join(", ")));
    return 1;
  }
  s.out.summary(QString("Parameter set %1 \"%2\" written from %3 and read back unchanged.")
                    .arg(bank)
                    .arg(set.name(), source));
  return 0;
}

// Asks up to three times, 500 ms each, so silence costs about 1.5 seconds. None can also mean that
// a stop came first.
BoardAddr BoardOnTheLine(ComLink& link, ReceiveDispatcher& dispatcher, const ParamStop& stop)
{
  // Forgets the address of an earlier reply, which would otherwise end the first wait at once.
  dispatcher.SetBoardAddress(BoardAddr::None);
  for (int attempt = 0; attempt < 3 && !stop.requested; ++attempt) {
    link.SendFrame('v', BoardAddr::Attached, QByteArray());
    if (link.waiter().WaitUntil(
            [&] { return dispatcher.BoardAddress() != BoardAddr::None || stop.requested; }, 500))
      break;
  }
  return dispatcher.BoardAddress();
}
