/*
 * Names, writes, lists and previews backup files. Moment, bank and sequence number live in the
 * file name alone as far as the listing is concerned: FileName() builds the form that
 * ParseFileName() reads, so the two must change together. Each save asks freePath() for an unused
 * name, then hands it to the file writer and passes on its result. RestoreDiff() loads a backup
 * into copies, so what is shown stays untouched.
 */
#include "params/ParameterBackup.h"

#include "params/IniFile.h"
#include "params/ParameterFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <algorithm>

QString ParameterBackup::DefaultFolder()
{
  QSettings s;
  const QString set = s.value("Backup/Folder").toString();
  if (!set.isEmpty())
    return set;
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/Backups";
}

// A negative bank means a mixer table. Bank 3 with sequence 2 ends in "_bank3_2.vlp"; sequence 1
// adds no suffix.
QString ParameterBackup::FileName(const QDateTime& when, int bank, int sequence)
{
  QString name =
      when.toString("yyyy-MM-dd_HHmm") + (bank < 0 ? QStringLiteral("_mixer") : QString("_bank%1").arg(bank));
  if (sequence > 1)
    name += QString("_%1").arg(sequence);
  return name + (bank < 0 ? ".vlm" : ".vlp");
}

bool ParameterBackup::ParseFileName(const QString& fileName, BackupEntry& e)
{
  static const QRegularExpression re(
      R"(^(\d{4}-\d{2}-\d{2}_\d{4})_(?:bank([0-5])|(mixer))(?:_(\d+))?\.(vlp|vlm)$)");
  const auto m = re.match(fileName);
  if (!m.hasMatch())
    return false;
  const bool mixer = !m.captured(3).isEmpty();
  // The pattern accepts either kind with either extension, so a name such as "..._mixer.vlp" is
  // turned away here.
  if (mixer != (m.captured(5) == "vlm"))
    return false;
  const QDateTime when = QDateTime::fromString(m.captured(1), "yyyy-MM-dd_HHmm");
  // Digits can match and still form no real moment, such as month 13. The entry is filled only
  // after this check, so a false return leaves it unchanged.
  if (!when.isValid())
    return false;
  e.when = when;
  e.bank = mixer ? -1 : m.captured(2).toInt();
  e.sequence = m.captured(4).isEmpty() ? 1 : m.captured(4).toInt();
  return true;
}

// An empty result means failure with *error set, so error must not be null. Sequences 1 to 999 are
// tried.
QString ParameterBackup::freePath(const QDateTime& when, int bank, QString* error) const
{
  QDir dir(m_folder);
  if (!dir.mkpath(".")) {
    *error = QString("The backup folder %1 cannot be created.").arg(QFileInfo(m_folder).absoluteFilePath());
    return {};
  }
  for (int seq = 1; seq < 1000; ++seq) {
    const QString path = dir.filePath(FileName(when, bank, seq));
    if (!QFileInfo::exists(path))
      return path;
  }
  *error = QString("The backup folder %1 has no free name left for this minute.").arg(dir.absolutePath());
  return {};
}

BackupResult ParameterBackup::saveSet(const ParameterSet& set, int bank, const QDateTime& when)
{
  BackupResult r;
  r.path = freePath(when, bank, &r.error);
  if (r.path.isEmpty())
    return r;
  const ParameterFileResult f = SaveParameterFile(r.path, set);
  r.ok = f.ok();
  r.error = f.error;
  return r;
}

BackupResult ParameterBackup::saveMixer(const MixerTable& table, const MixerGrid& grid, const QDateTime& when)
{
  BackupResult r;
  r.path = freePath(when, -1, &r.error);
  if (r.path.isEmpty())
    return r;
  const MixerFileResult f = SaveMixerFile(r.path, table, grid);
  r.ok = f.ok();
  r.error = f.error;
  return r;
}

BackupResult ParameterBackup::saveMixer(const MixerTable& table, const QDateTime& when)
{
  BackupResult r;
  r.path = freePath(when, -1, &r.error);
  if (r.path.isEmpty())
    return r;
  const MixerFileResult f = SaveMixerBytes(r.path, table);
  r.ok = f.ok();
  r.error = f.error;
  return r;
}

QList<BackupEntry> ParameterBackup::list(bool withMixers) const
{
  QList<BackupEntry> out;
  const QDir dir(m_folder);
  for (const QFileInfo& fi : dir.entryInfoList({"*.vlp", "*.vlm"}, QDir::Files)) {
    BackupEntry e;
    if (!ParseFileName(fi.fileName(), e) || (e.mixer() && !withMixers))
      continue;
    e.path = fi.absoluteFilePath();
    IniFile ini;
    // A file that fails to load is still listed, with an empty name.
    if (ini.load(e.path))
      e.name = e.mixer() ? ini.text("Info", "Name", QString()) : ini.text("Setup", "Name", QString());
    out << e;
  }
  // Within one minute the higher sequence is the later copy. The path settles ties, such as two
  // banks saved in the same minute, so the order is fixed.
  std::sort(out.begin(), out.end(), [](const BackupEntry& a, const BackupEntry& b) {
    if (a.when != b.when)
      return a.when > b.when;
    if (a.sequence != b.sequence)
      return a.sequence > b.sequence;
    return a.path < b.path;
  });
  return out;
}

ParameterDiff RestoreDiff(const BackupEntry& entry, const ParameterSet& shown, const MixerTable& mixer,
                          const MixerGrid& shownMixer)
{
  ParameterDiff d;
  if (entry.mixer()) {
    MixerTable t = mixer;
    MixerGrid g = shownMixer;
    const MixerFileResult r = LoadMixerFile(entry.path, t, g);
    // The error travels as a row with offset -1, which gets no tick box and is skipped by
    // applied().
    if (!r.ok())
      d.changes.append({-1, "file", r.error, {}, {}});
    else
      d = ParameterDiff::Of(shownMixer, g);
    return d;
  }
  ParameterSet s = shown;
  const ParameterFileResult r = LoadParameterFileAsShown(entry.path, s);
  if (!r.ok()) {
    d.changes.append(
        {-1, "file", r.error.isEmpty() ? QString::fromLatin1(kParameterFileIncompatible) : r.error, {}, {}});
    return d;
  }
  // The bank comes from the file name, whatever the loader left in the set, so a backup of another
  // bank shows up as a change.
  s[ParameterSet::kBank] = uint8_t(entry.bank);
  return ParameterDiff::Of(shown, s);
}
