/*
 * Reads, compares and writes back the flight controller's parameter banks over an open link. A
 * caller hands its work to onFlightController, which switches the line through if needed and lends
 * it a session; inside that work Compare pairs each bank with a backup and WriteBack writes one
 * bank. Replies reach the session through this object's own dispatcher for as long as the object
 * lives.
 */
#include "app/KeepParams.h"

#include "firmware/LinkRouting.h"
#include "link/ComDataPacket.h"
#include "link/ComLink.h"
#include "params/ParameterBackup.h"
#include "params/ParameterFile.h"

#include <QObject>

FlightControllerBanks::FlightControllerBanks(ComLink& link, ParamReport& out, ParamStop& stop,
                                             ReceiveDispatcher* divertFrom)
    : m_link(link), m_out(out), m_stop(stop), m_divertFrom(divertFrom)
{
  m_replies.Subscribe(m_dispatcher);
  // With another dispatcher already on the link, its packets are diverted here; otherwise this
  // object listens to the packet reader itself.
  if (m_divertFrom)
    m_divertFrom->divertTo(&m_dispatcher);
  else
    m_packets = QObject::connect(&link.packetReader(), &TComDataPacket::packetReceived,
                                 [d = &m_dispatcher](const QByteArray& p) { d->Dispatch(p); });
}

FlightControllerBanks::~FlightControllerBanks()
{
  // Both routes hold a pointer to m_dispatcher, so they must be cut before it is destroyed.
  if (m_divertFrom)
    m_divertFrom->divertTo(nullptr);
  QObject::disconnect(m_packets);
}

bool FlightControllerBanks::onFlightController(const std::function<bool(ParamSession&)>& work)
{
  const BoardAddr onTheLine = BoardOnTheLine(m_link, m_dispatcher, m_stop);
  const bool routed = onTheLine == BoardAddr::Routra && !m_stop.requested;
  if (routed) {
    m_out.info("The line ends at the navigation board: switching it through to the flight controller.");
    RouteLinkToFlightController(m_link);
    m_out.holdFailure();
  }
  ParamSession session(m_link, m_replies, m_stop, m_out);
  // A stop request skips the work but not the steps below: a line that was switched through is
  // taken back whatever the work returned.
  const bool ok = !m_stop.requested && work(session);
  if (routed) {
    TakeLinkBack(m_link);
    m_out.info("The line is back at the navigation board.");
    m_out.releaseFailure();
  }
  return ok;
}

std::optional<FlightControllerBanks::Comparison> FlightControllerBanks::Compare(ParamSession& s,
                                                                                const BackupOf& backupOf)
{
  Comparison c;
  // One slot more than there are banks, so the bank number is the index and slot 0 stays empty.
  std::array<std::optional<ParameterSet>, kBanks + 1> after;
  for (int bank = 1; bank <= kBanks; ++bank) {
    after[bank] = s.read(bank, true);
    // One unreadable bank ends the whole comparison; no partial result is returned, and no backup
    // is asked for until every bank is read.
    if (!after[bank])
      return std::nullopt;
    const int revision = (*after[bank])[ParameterSet::kVersionByte];
    // Only the first differing revision is kept for the message.
    if (revision != ParameterSet::kVersion && !c.otherRevision) {
      c.otherRevision = true;
      c.revision = revision;
    }
  }
  for (int bank = 1; bank <= kBanks; ++bank) {
    const auto backup = backupOf(bank, *after[bank]);
    // A bank without a backup is left out of the result and is no error.
    if (!backup)
      continue;
    Bank b;
    b.bank = bank;
    b.backupPath = backup->path;
    b.board = *after[bank];
    b.backup = backup->set;
    b.diff = ParameterDiff::Of(b.board, b.backup);
    c.banks.push_back(b);
  }
  return c;
}

int FlightControllerBanks::WriteBack(ParamSession& s, const Bank& b, ParamStop& stop,
                                     const std::optional<ParameterDiff>& chosen)
{
  stop.bank = b.bank;
  const int rc =
      WriteBankChecked(s, b.bank, b.backupPath, stop, [&](const ParameterSet& board, ParameterSet& set) {
        // The rows not chosen stay as the board holds them now.
        set = chosen ? chosen->applied(board, b.backup) : b.backup;
        return true;
      });
  // In a row of writes the row counts as one (ParamStop::batch).
  if (!stop.batch)
    stop.writeSent = false;
  return rc;
}

std::array<QString, FlightControllerBanks::kBanks + 1>
FlightControllerBanks::NewestBackups(const QString& folder)
{
  // Indexed by bank number; a bank without a backup keeps an empty path.
  std::array<QString, kBanks + 1> newest;
  // The list is newest first.
  for (const BackupEntry& e : ParameterBackup(folder).list(false))
    if (e.bank >= 1 && e.bank <= kBanks && newest[e.bank].isEmpty())
      newest[e.bank] = e.path;
  return newest;
}

std::optional<ParameterSet> FlightControllerBanks::LoadOver(const QString& path, const ParameterSet& board,
                                                            QString* why)
{
  // Loading starts from the board's own values. Afterwards the bank and version bytes are put
  // back, so a file saved from bank 2 and loaded over bank 3 still yields a set for bank 3.
  ParameterSet set = board;
  const ParameterFileResult r = LoadParameterFileAsShown(path, set);
  if (!r.ok()) {
    *why = r.error.isEmpty() ? QString::fromLatin1(kParameterFileIncompatible) : r.error;
    return std::nullopt;
  }
  set[ParameterSet::kBank] = board[ParameterSet::kBank];
  set[ParameterSet::kVersionByte] = board[ParameterSet::kVersionByte];
  return set;
}
