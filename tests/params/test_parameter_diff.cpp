// What differs between two parameter sets or mixer tables, and the dated
// backups the program keeps of the board's sets.
#include "params/ParameterBackup.h"
#include "params/ParameterDiff.h"
#include "params/ParameterFile.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Builds the same fixed set on every call, so tests can edit one copy and know the rest matches.
// Byte i holds (i * 7 + 3) % 200: byte 21 is 150, byte 24 is 171 and byte 30 is 213 - 200 = 13.
// All of these stay below 200, so no base value is one of the 252 and 253 that the tests expect to
// read as Poti.
ParameterSet boardSet()
{
  ParameterSet r;
  for (int i = 0; i < ParameterSet::kSize; ++i)
    r[i] = uint8_t((i * 7 + 3) % 200);
  // Bytes 0 and 1 and the name are set after the loop, which would otherwise overwrite them. The
  // bank and version case expects exactly 3 and 75 as old values.
  r[0] = 3;
  r[1] = 75;
  r.setName("Beginner");
  return r;
}

// One expected row of a diff. The pointers own nothing, so each text must be a literal or live in
// storage that outlasts the table.
struct Row
{
  const char* field;
  const char* oldValue;
  const char* newValue;
};

TEST(ParameterDiff, ListsExactlyTheFieldsThatDiffer)
{
  struct Case
  {
    const char* what;
    std::function<void(ParameterSet&)> edit;
    std::vector<Row> rows;
  };
  const ParameterSet base = boardSet();
  const auto b = [&](int o) { return QByteArray::number(base[o]).toStdString(); };
  static std::vector<std::string> keep; // texts the rows point into
  const auto text = [](std::string s) { return keep.emplace_back(std::move(s)).c_str(); };
  // Must run before the table is built. Growing the vector would move the strings, and a short
  // string keeps its characters inside the object, so pointers already handed out by text() would
  // dangle. Keep the capacity above the number of text() calls.
  keep.reserve(64);
  const std::vector<Case> cases = {
      {"nothing", [](ParameterSet&) {}, {}},
      {"one value field", [](ParameterSet& s) { s[21] = 180; }, {{"CBSchubMax", text(b(21)), "180"}}},
      {"a Poti choice reads as the window shows it",
       [](ParameterSet& s) { s[24] = 252; },
       {{"CBGyro_P", text(b(24)), "Poti 2"}}},
      {"252 in a field without Poti stays a number",
       [](ParameterSet& s) { s[21] = 252; },
       {{"CBSchubMax", text(b(21)), "252"}}},
      {"several, in record order",
       [](ParameterSet& s) {
         // The edits go 76, 2, 30 while the expected rows go 2, 30, 76, so the order has to come
         // from the record and not from the sequence of changes.
         s[76] = 200;
         s[2] = 8;
         s[30] = 1;
         s.setName("Acro");
       },
       {{"SE_Nick", text(b(2)), "8"},
        {"CBAusrichtung", text(b(30)), "1"},
        {"CBExternalControl", text(b(76)), "200"},
        {"EName", "Beginner", "Acro"}}},
      {"check items one by one",
       [&](ParameterSet& s) {
         // Byte 10 is 73, with bits 0 and 3 set, so 0x09 turns both off and gives 64. Byte 77 is
         // 142, with bit 2 set and bit 4 clear, so 0x14 switches one item off and the other on.
         // Each flipped bit needs its own row.
         s[10] = uint8_t(base[10] ^ 0x09);
         s[77] = uint8_t(base[77] ^ 0x14);
         // Byte 78 is a whole-byte switch: 0 reads "off" and 1 reads "on", but any other value
         // shows as its number. Here the base is 149, so the row goes from "149" to "off".
         s[78] = base[78] ? 0 : 1;
       },
       {{"CBGlobalConfig 0", (base[10] & 1) ? "on" : "off", (base[10] & 1) ? "off" : "on"},
        {"CBGlobalConfig 3", (base[10] & 8) ? "on" : "off", (base[10] & 8) ? "off" : "on"},
        {"LoopLeft", (base[77] & 4) ? "on" : "off", (base[77] & 4) ? "off" : "on"},
        {"Chk3fachSchalter", (base[77] & 16) ? "on" : "off", (base[77] & 16) ? "off" : "on"},
        {"ChkServoNickInvert",
         text(base[78] > 1 ? b(78)
              : base[78]   ? "on"
                           : "off"),
         base[78] ? "off" : "on"}}},
      {"the board's own bytes 79..82 have no field",
       [](ParameterSet& s) {
         s[79] = 0xDE;
         s[82] = 0;
       },
       {{"byte 79", text(b(79)), "222"}, {"byte 82", text(b(82)), "0"}}},
      {"bank and version",
       [](ParameterSet& s) {
         s[0] = 5;
         s[1] = 74;
       },
       {{"SE_ParamSet", "3", "5"}, {"byte 1", "75", "74"}}},
      {"a byte behind the name's end while the names read the same",
       [](ParameterSet& s) { s[93] = 'x'; },
       {{"byte 93", "0", "120"}}},
  };
  for (const Case& c : cases) {
    ParameterSet edited = base;
    c.edit(edited);
    const ParameterDiff d = ParameterDiff::Of(base, edited);
    // Stops the test on a wrong row count, because the loop below indexes d.changes by the
    // expected rows. The message prints the whole diff.
    ASSERT_EQ(size_t(d.size()), c.rows.size()) << c.what << "\n" << d.text("a", "b").toStdString();
    for (size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_EQ(d.changes[qsizetype(i)].field, c.rows[i].field) << c.what;
      EXPECT_EQ(d.changes[qsizetype(i)].oldValue, c.rows[i].oldValue) << c.what << " " << c.rows[i].field;
      EXPECT_EQ(d.changes[qsizetype(i)].newValue, c.rows[i].newValue) << c.what << " " << c.rows[i].field;
    }
    EXPECT_EQ(ParameterDiff::Of(edited, base).size(), d.size()) << c.what << ": the same both ways";
  }
}

TEST(ParameterDiff, EveryByteIsCoveredOnce)
{
  // Any single byte changed anywhere gives exactly one row (bit bytes: one per bit).
  const ParameterSet base = boardSet();
  for (int o = 0; o < ParameterSet::kSize; ++o) {
    ParameterSet s = base;
    // Flipping only bit 0 keeps a byte of check items to a single changed item, so one row is
    // right for those bytes too.
    s[o] = uint8_t(s[o] ^ 0x01);
    if (o >= ParameterSet::kName && o < ParameterSet::kName + ParameterSet::kNameLength && base[o] == 0)
      continue; // a character after the name's end: covered by the case above
    EXPECT_EQ(ParameterDiff::Of(base, s).size(), 1) << "offset " << o;
  }
}

TEST(ParameterDiff, MixerRowsAndTheCommandLineText)
{
  MixerGrid a, b;
  a.name = b.name = "Quadro";
  a.f[0] = b.f[0] = {64, 0, -64, 64};
  // The first index is the motor counted from 0 and the second the column, so f[0][2] is reported
  // as "Motor 1 Roll" and f[11][3] as "Motor 12 Yaw". The name row comes before the motors.
  b.f[0][2] = -60;
  b.f[11][3] = 125;
  b.name = "Quadro2";
  const ParameterDiff d = ParameterDiff::Of(a, b);
  ASSERT_EQ(d.size(), 3);
  EXPECT_EQ(d.changes[0].field, "EMixerName");
  EXPECT_EQ(d.changes[1].field, "Motor 1 Roll");
  EXPECT_EQ(d.changes[1].oldValue, "-64");
  EXPECT_EQ(d.changes[2].field, "Motor 12 Yaw");
  EXPECT_TRUE(ParameterDiff::Of(a, a).isEmpty());

  ParameterSet x = boardSet(), y = boardSet();
  y[24] = 253;
  const QString t = ParameterDiff::Of(x, y).text("a.vlp", "b.vlp");
  // Skipping empty parts drops the piece after the final line break, leaving the heading and one
  // row.
  const QStringList lines = t.split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2) << t.toStdString();
  EXPECT_TRUE(lines[0].startsWith("Field")) << t.toStdString();
  EXPECT_TRUE(lines[0].contains("a.vlp") && lines[0].contains("b.vlp"));
  EXPECT_TRUE(lines[1].startsWith("CBGyro_P ")) << t.toStdString();
  EXPECT_TRUE(lines[1].contains("Poti 3"));
  EXPECT_EQ(ParameterDiff().text("a", "b"), "No differences.\n");
}

TEST(ParameterBackup, DatedNamesNeverOverwriteAndListNewestFirst)
{
  QTemporaryDir dir;
  const QString folder = dir.filePath("deep/Backups"); // made on the first save
  ParameterBackup backup(folder);
  const QDateTime t1(QDate(2026, 12, 23), QTime(18, 5));
  const QDateTime t2(QDate(2026, 12, 24), QTime(7, 12));
  // The bank number selects the name: -1 stands for the mixer and also changes the extension.
  EXPECT_EQ(ParameterBackup::FileName(t2, 3), "2026-12-24_0712_bank3.vlp");
  EXPECT_EQ(ParameterBackup::FileName(t2, -1), "2026-12-24_0712_mixer.vlm");

  ParameterSet a = boardSet();
  ParameterSet b = boardSet();
  b.setName("Second");
  const BackupResult r1 = backup.saveSet(a, 3, t1);
  ASSERT_TRUE(r1.ok) << r1.error.toStdString();
  const BackupResult r2 = backup.saveSet(a, 3, t2);
  // Same bank and minute as r2, so the plain name is taken and the file gets the suffix _2 instead
  // of replacing the first.
  const BackupResult r3 = backup.saveSet(b, 3, t2); // same minute
  ASSERT_TRUE(r2.ok && r3.ok);
  EXPECT_TRUE(r2.path.endsWith("2026-12-24_0712_bank3.vlp")) << r2.path.toStdString();
  EXPECT_TRUE(r3.path.endsWith("2026-12-24_0712_bank3_2.vlp")) << r3.path.toStdString();
  MixerTable table;
  table.bytes[0] = 1;
  MixerGrid grid;
  grid.name = "Hexa";
  ASSERT_TRUE(backup.saveMixer(table, grid, t1).ok);
  // Files that are not backups are left out.
  QFile other(folder + "/mine.vlp");
  // Opening for writing creates the empty file. It has the extension of a set but no dated name,
  // so the extension alone must not get it listed.
  ASSERT_TRUE(other.open(QIODevice::WriteOnly));
  other.close();

  // The file is the window's own format, with the set in it.
  ParameterSet back;
  ASSERT_TRUE(LoadParameterFile(r3.path, back).ok());
  EXPECT_EQ(back.name(), "Second");
  EXPECT_EQ(back[24], a[24]);

  const QList<BackupEntry> all = backup.list();
  ASSERT_EQ(all.size(), 4);
  // Within the same minute the later save, with suffix _2, comes first. The two entries from t1
  // share a time, so the test accepts the mixer in either of the last two places.
  EXPECT_EQ(all[0].path, r3.path);
  EXPECT_EQ(all[0].name, "Second");
  EXPECT_EQ(all[0].bank, 3);
  EXPECT_EQ(all[1].path, r2.path);
  EXPECT_EQ(all[0].when, t2);
  EXPECT_TRUE(all[2].mixer() || all[3].mixer());
  EXPECT_EQ(backup.list(false).size(), 3) << "mixers only when asked";
}

TEST(ParameterBackup, FolderFromTheSettingsOrThePerUserDataFolder)
{
  QTemporaryDir dir;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
  // The key must be absent for the fallback to the per-user folder to be reached.
  QSettings().remove("Backup/Folder");
  EXPECT_EQ(ParameterBackup::DefaultFolder(),
            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/Backups");
  QSettings().setValue("Backup/Folder", dir.filePath("elsewhere"));
  EXPECT_EQ(ParameterBackup::DefaultFolder(), dir.filePath("elsewhere"));
  QSettings().remove("Backup/Folder");

  // A folder that cannot be made names itself.
  QFile blocker(dir.filePath("file"));
  // A plain file now stands where a parent folder would be needed, so "file/sub" cannot be created
  // and saveSet() has to report failure through its result.
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const BackupResult r = ParameterBackup(dir.filePath("file/sub")).saveSet(boardSet(), 1);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.error.contains("file/sub")) << r.error.toStdString();
}

TEST(ParameterBackup, RestoreDiffShowsWhatABackupChangesOrWhyItCannot)
{
  QTemporaryDir dir;
  ParameterBackup backup(dir.filePath("Backups"));
  const QDateTime when(QDate(2026, 12, 24), QTime(7, 12));
  ParameterSet shown = boardSet();
  shown[ParameterSet::kBank] = 2;
  ParameterSet saved = boardSet();
  saved[24] = uint8_t(saved[24] + 1);
  saved.setName("Evening");
  ASSERT_TRUE(backup.saveSet(saved, 4, when).ok);
  MixerTable table;
  table.bytes[0] = 1;
  MixerGrid grid;
  grid.f[0][1] = 60;
  ASSERT_TRUE(backup.saveMixer(table, grid, when).ok);
  const QList<BackupEntry> entries = backup.list();
  ASSERT_EQ(entries.size(), 2);
  // Both backups carry the same time, so their order in the list is not relied on; mixer() tells
  // them apart. The references point into entries, which must stay alive and unchanged.
  const BackupEntry& set = entries[0].mixer() ? entries[1] : entries[0];
  const BackupEntry& mixer = entries[0].mixer() ? entries[0] : entries[1];

  // The shown set is the old side and the backup the new one. Only offsets 24, the name and 30 are
  // checked, so a row for the differing bank neither passes nor fails the test.
  const ParameterDiff d = RestoreDiff(set, shown, MixerTable{}, MixerGrid{});
  QList<int> offsets;
  for (const auto& c : d.changes)
    offsets << c.offset;
  EXPECT_TRUE(offsets.contains(24)) << "the value the backup holds otherwise";
  EXPECT_TRUE(offsets.contains(ParameterSet::kName)) << "its name";
  EXPECT_FALSE(offsets.contains(30)) << "nothing the backup holds as shown";

  const ParameterDiff m = RestoreDiff(mixer, shown, MixerTable{}, MixerGrid{});
  ASSERT_EQ(m.size(), 1);
  // Mixer rows have no byte offset in a parameter set and carry -1. The new value 60 comes from
  // the saved grid, compared with an empty one.
  EXPECT_EQ(m.changes[0].offset, -1);
  EXPECT_EQ(m.changes[0].newValue, "60");

  // A backup that has gone since the list was made says so in one row.
  for (const BackupEntry& e : {set, mixer}) {
    // The entry outlives its file, so RestoreDiff() must read the path when called and turn the
    // failed load into a row with a label. An empty diff would look like a backup equal to what is
    // shown.
    ASSERT_TRUE(QFile::remove(e.path));
    const ParameterDiff gone = RestoreDiff(e, shown, MixerTable{}, MixerGrid{});
    ASSERT_EQ(gone.size(), 1) << e.path.toStdString();
    EXPECT_EQ(gone.changes[0].field, "file");
    EXPECT_FALSE(gone.changes[0].label.isEmpty());
  }
}

} // namespace
