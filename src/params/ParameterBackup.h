#pragma once
#include "params/MixerTable.h"
#include "params/ParameterDiff.h"
#include "params/ParameterSet.h"

#include <QDateTime>
#include <QList>
#include <QString>

// The copies the program keeps of what was on the board before each write:
// one ".vlp" per parameter set and one ".vlm" per mixer table, in the
// parameter window's own file formats, named after the moment and the bank
// ("2026-12-24_0712_bank3.vlp", "2026-12-24_0712_mixer.vlm"). A second copy
// within the same minute gets "_2", "_3" ... ; an existing copy is never
// touched again.
struct BackupEntry
{
  QString path;
  QDateTime when; // from the file name, local time
  int bank = -1;  // 1..5; -1 for a mixer table
  int sequence = 1;
  QString name; // the set's or the table's name inside the file
  bool mixer() const { return bank < 0; }
};

struct BackupResult
{
  bool ok = false;
  QString path;  // the file written
  QString error; // the file or folder and the system's reason
};

class ParameterBackup
{
public:
  explicit ParameterBackup(const QString& folder) : m_folder(folder) {}

  // The folder the settings name (section "Backup", value "Folder"), or the
  // per-user data folder's "Backups".
  static QString DefaultFolder();
  QString folder() const { return m_folder; }

  static QString FileName(const QDateTime& when, int bank, int sequence = 1);
  // Parses a name of FileName's form; false for any other file.
  static bool ParseFileName(const QString& fileName, BackupEntry& entry);

  BackupResult saveSet(const ParameterSet& set, int bank,
                       const QDateTime& when = QDateTime::currentDateTime());
  BackupResult saveMixer(const MixerTable& table, const MixerGrid& grid,
                         const QDateTime& when = QDateTime::currentDateTime());
  // The table as the board sent it, every byte (SaveMixerBytes).
  BackupResult saveMixer(const MixerTable& table, const QDateTime& when = QDateTime::currentDateTime());

  // Every backup in the folder, newest first (mixers only when asked).
  QList<BackupEntry> list(bool withMixers = true) const;

private:
  QString freePath(const QDateTime& when, int bank, QString* error) const;
  QString m_folder;
};

// What restoring a backup would change in the window: against the set shown
// (the bank becomes the backup's) or, for a mixer table, against the grid
// shown. A file that cannot be read gives one row that says why.
ParameterDiff RestoreDiff(const BackupEntry& entry, const ParameterSet& shown, const MixerTable& mixer,
                          const MixerGrid& shownMixer);
