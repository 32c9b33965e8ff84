#pragma once
#include "app/ParamBanks.h"
#include "link/ReceiveDispatcher.h"
#include "params/ParameterDiff.h"
#include "params/ParameterSet.h"

#include <QMetaObject>
#include <QString>
#include <array>
#include <functional>
#include <optional>
#include <vector>

class ComLink;

// The flight controller's five parameter sets around a firmware update, for
// --flash --keep-params and the main window's update alike: read on the
// flight controller itself (behind the navigation board where the line ends
// there, as --read-params does), compared with their backups, and written
// back the careful way (WriteBankChecked: what the board holds is backed up
// first, the write is confirmed and read back).
class FlightControllerBanks
{
public:
  static constexpr int kBanks = 5;

  // The replies come from the link through a dispatcher of its own; with
  // divertFrom (the windows' dispatcher) that one hands them over while
  // this object lives, so that no window acts on them.
  FlightControllerBanks(ComLink& link, ParamReport& out, ParamStop& stop,
                        ReceiveDispatcher* divertFrom = nullptr);
  ~FlightControllerBanks();
  FlightControllerBanks(const FlightControllerBanks&) = delete;
  FlightControllerBanks& operator=(const FlightControllerBanks&) = delete;

  // Runs work on the flight controller: where the navigation board answers
  // on the line it is switched through first and takes the line back after.
  bool onFlightController(const std::function<bool(ParamSession&)>& work);

  // One bank after the update against its backup.
  struct Bank
  {
    int bank = 0;
    QString backupPath;
    ParameterSet board;  // as the board holds it now
    ParameterSet backup; // the set that writing the backup back gives
    ParameterDiff diff;  // from what the board holds to the backup
    bool changed() const { return board.bytes != backup.bytes; }
  };
  struct Comparison
  {
    std::vector<Bank> banks; // those with a backup, bank 1 first
    // The new firmware's sets carry another revision: the old bytes do not
    // fit its layout, nothing may be written.
    bool otherRevision = false;
    int revision = ParameterSet::kVersion;
  };
  // The backup of a bank over the set the board holds now, with its file;
  // nullopt when that bank has none.
  struct Backup
  {
    ParameterSet set;
    QString path;
  };
  using BackupOf = std::function<std::optional<Backup>(int bank, const ParameterSet& board)>;

  // Inside onFlightController's work: reads every bank (also one of another
  // revision) and compares it with its backup. nullopt when a bank could not
  // be read (said through the session's report).
  static std::optional<Comparison> Compare(ParamSession& s, const BackupOf& backupOf);
  // Writes a bank's backup back; with chosen only those rows, the others as
  // the board holds them. Returns the exit status.
  static int WriteBack(ParamSession& s, const Bank& b, ParamStop& stop,
                       const std::optional<ParameterDiff>& chosen = std::nullopt);

  // The newest backup file of each bank in folder (index 1..5; empty: none).
  static std::array<QString, kBanks + 1> NewestBackups(const QString& folder);
  // A backup file loaded over the set the board holds, as the parameter
  // window loads it (the bytes no file holds stay the board's); nullopt
  // with the reason when the file cannot be read.
  static std::optional<ParameterSet> LoadOver(const QString& path, const ParameterSet& board, QString* why);

private:
  ComLink& m_link;
  ParamReport& m_out;
  ParamStop& m_stop;
  ReceiveDispatcher* m_divertFrom;
  ReceiveDispatcher m_dispatcher;
  ParamReplies m_replies;
  QMetaObject::Connection m_packets;
};
