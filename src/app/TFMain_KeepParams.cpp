// After an update of the flight controller: its parameter sets against their
// newest backups, and the offer to write the backups back.
#include "app/KeepParams.h"
#include "app/TFMain.h"
#include "core/Dialogs.h"
#include "debug/TFDebug.h"
#include "link/ComLink.h"
#include "params/ParamDiffDialog.h"
#include "params/ParameterBackup.h"

#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <array>
#include <optional>
#include <vector>

namespace {

// The routines' lines go to the terminal; the first failure is kept for the
// box at the end.
class TerminalReport : public ParamReport
{
public:
  explicit TerminalReport(ComLink& link) : m_link(link) {}
  // The differences are in the dialogs.
  void result(const QString&) override {}
  void summary(const QString& text) override { line(text, term::kGreen); }
  void info(const QString& text) override { line(text, term::kWhite); }
  // Hands the code back, so that a routine can report and return its error code in one statement.
  int fail(const QString& reason, int code = 1) override
  {
    if (failure.isEmpty())
      failure = reason;
    line(reason, term::kLightRed);
    return code;
  }
  void line(const QString& text, TermColour colour)
  {
    // Works on a copy, as replace() changes the string in place. The line end goes first, and each
    // inner one gets its carriage return: "a\nb" goes out as "\n\ra\n\rb".
    m_link.WriteTerminal("\n\r" + QString(text).replace("\n", "\n\r"), colour);
  }
  QString failure;

private:
  ComLink& m_link;
};

QString BankList(const std::vector<int>& banks)
{
  QStringList s;
  for (int b : banks)
    s << QString::number(b);
  return s.join(", ");
}

using Banks = FlightControllerBanks;

// Every bank of the board against its newest backup; the banks without one
// are listed in *without. nullopt when a bank could not be read.
std::optional<Banks::Comparison> CompareWithBackups(ComLink& link, ReceiveDispatcher& dispatcher,
                                                    TerminalReport& report, ParamStop& stop,
                                                    const std::array<QString, Banks::kBanks + 1>& newest,
                                                    std::vector<int>* without)
{
  // Declared outside the callback, which can only return a bool. It stays empty when the callback
  // never runs or Compare gives up, and the caller takes both as a failed comparison.
  std::optional<Banks::Comparison> cmp;
  Banks banks(link, report, stop, &dispatcher);
  banks.onFlightController([&](ParamSession& s) {
    cmp = Banks::Compare(s, [&](int bank, const ParameterSet& board) -> std::optional<Banks::Backup> {
      if (newest[bank].isEmpty()) {
        without->push_back(bank);
        return std::nullopt;
      }
      QString why;
      const auto set = Banks::LoadOver(newest[bank], board, &why);
      if (!set) {
        // The same nullopt as for a bank without a backup, but the bank does not go into *without:
        // its failure is reported instead, and OfferToRestoreParams shows the first such failure
        // in its closing box.
        report.fail(QString("Parameter set %1: %2").arg(bank).arg(why));
        return std::nullopt;
      }
      return Banks::Backup{*set, newest[bank]};
    });
    return bool(cmp);
  });
  return cmp;
}

// The old bytes do not fit the new layout: only what differs is shown, to
// set the banks up again by hand.
void ShowOtherRevision(const Banks::Comparison& cmp, TerminalReport& report, const QString& folder,
                       QWidget* parent)
{
  ParameterDiff all;
  for (const Banks::Bank& b : cmp.banks) {
    ParameterDiff d = ParameterDiff::Of(b.backup, b.board);
    // All banks share one list in the dialog, so each label names its bank; without that the same
    // parameter of two banks could not be told apart.
    for (ParameterDiff::Change& c : d.changes)
      c.label = QString("Parametersatz %1: %2").arg(b.bank).arg(c.label);
    all.append(d);
  }
  const QString said = QString("The new firmware's parameter sets have revision %1, not %2: the backups "
                               "cannot be written to it, so nothing was written.")
                           .arg(cmp.revision)
                           .arg(int(ParameterSet::kVersion));
  report.line(said, term::kYellow);
  ParamDiffDialog d("Parameter sets after the update",
                    said + QString(" The board holds the new firmware's sets; below is what differs from "
                                   "the newest backups, to set them up again by hand. The backups are in "
                                   "%1.")
                               .arg(folder),
                    all, "Backup", "Board", "Write", parent);
  // Only for reading: the result of exec() is ignored, so nothing is written however the dialog is
  // closed.
  d.SetShowOnly("Close");
  d.exec();
}

struct Restore
{
  // Points into the banks of the Comparison that AskRestores was given. That object must outlive
  // the list, and its banks must not be changed until WriteBack is done.
  const Banks::Bank* bank;
  ParameterDiff chosen;
};

// Each bank the update changed, one question each; the writes follow once
// every question is answered.
std::vector<Restore> AskRestores(const Banks::Comparison& cmp, TerminalReport& report, QWidget* parent)
{
  std::vector<Restore> restores;
  // Counted ahead of the questions because each dialog's text names the total.
  int changed = 0;
  for (const Banks::Bank& b : cmp.banks)
    changed += b.changed() ? 1 : 0;
  for (const Banks::Bank& b : cmp.banks) {
    if (!b.changed())
      continue;
    const QString file = QFileInfo(b.backupPath).fileName();
    ParamDiffDialog d(
        QString("Restore parameter set %1").arg(b.bank),
        QString("The update changed parameter set %1 (%2 of %3 that differ from their backups). "
                "Writing its newest backup %4 back changes these values on the board; what the "
                "board holds now is backed up before the write.")
            .arg(b.bank)
            .arg(int(restores.size()) + 1)
            .arg(changed)
            .arg(file),
        b.diff, "On the board", file, "Write", parent);
    d.setChoosable(true);
    // Declining one bank only skips that bank; the questions go on with the next. On acceptance
    // the dialog's chosen changes are kept, not the bank's whole diff.
    if (d.exec() == QDialog::Accepted)
      restores.push_back({&b, d.chosen()});
    else
      report.info(QString("Parameter set %1 was left as the update made it.").arg(b.bank));
  }
  if (changed == 0)
    report.summary(cmp.banks.size() == 1 ? QString("The parameter set is as in its newest backup.")
                                         : QString("The parameter sets are as in their newest backups."));
  return restores;
}

// The chosen backups written back, in bank order; how many went.
int WriteBack(ComLink& link, ReceiveDispatcher& dispatcher, TerminalReport& report, ParamStop& stop,
              const std::vector<Restore>& restores)
{
  int written = 0;
  Banks banks(link, report, stop, &dispatcher);
  banks.onFlightController([&](ParamSession& s) {
    for (const Restore& r : restores) {
      // The first bank that fails ends the run, and the banks before it stay written: with three
      // chosen and the second failing, the third is not tried and the result is 1.
      if (Banks::WriteBack(s, *r.bank, stop, r.chosen) != 0)
        return false;
      ++written;
    }
    return true;
  });
  return written;
}

} // namespace

// Compares, asks about every changed bank, then writes. Comparing and writing are separate
// onFlightController calls with the dialogs between them, so the time the user takes to answer
// falls outside both.
void TFMain::OfferToRestoreParams()
{
  const QString folder = ParameterBackup::DefaultFolder();
  const auto newest = Banks::NewestBackups(folder);
  TerminalReport report(m_link);
  // Starts at bank 1, as the array is indexed by bank number and slot 0 is no bank. This return
  // comes before the poll timer is touched, so it needs no end().
  if (std::all_of(newest.begin() + 1, newest.end(), [](const QString& p) { return p.isEmpty(); })) {
    report.line(QString("No backups of the parameter sets in %1 to compare them with.").arg(folder),
                term::kYellow);
    return;
  }
  report.info("Comparing the flight controller's parameter sets with their newest backups...");
  // No poll between the requests and their replies.
  TFDebug* debug = FDebug.existing();
  QTimer* poll = debug ? debug->pollTimer() : nullptr;
  // Remembered so that end() restarts only a timer that was running here and leaves a stopped one
  // stopped.
  const bool polling = poll && poll->isActive();
  if (polling)
    poll->stop();
  // Every return from here on must call this, or the debug window's polling stays off. The timer
  // restarts before the box, so polling does not wait for the user to close it.
  const auto end = [&] {
    if (polling)
      poll->start();
    if (!report.failure.isEmpty())
      m_dialogs.MsgBox("FEHLER",
                       report.failure +
                           QString("\n\nThe board runs the new firmware; the backups of its parameter "
                                   "sets are in %1.")
                               .arg(folder),
                       MsgIcon::Error);
  };
  ParamStop stop{report};
  std::vector<int> without;
  const auto cmp = CompareWithBackups(m_link, dispatcher(), report, stop, newest, &without);
  if (cmp && !without.empty())
    report.info(QString("No backup of parameter set %1 to compare it with.").arg(BankList(without)));
  if (cmp && cmp->otherRevision)
    ShowOtherRevision(*cmp, report, folder, this);
  if (!cmp || cmp->otherRevision) {
    end();
    return;
  }
  const std::vector<Restore> restores = AskRestores(*cmp, report, this);
  // The dialogs ran their own event loops, so the port may have been closed since the comparison.
  if (!restores.empty() && m_link.port().isOpen()) {
    if (const int written = WriteBack(m_link, dispatcher(), report, stop, restores); written > 0)
      report.summary(QString("%1 of %2 parameter sets written back from their backups.")
                         .arg(written)
                         .arg(Banks::kBanks));
  }
  end();
}
