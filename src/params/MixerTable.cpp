/*
 * Moves a motor mixer between three forms: the raw byte table exchanged with the board, the grid
 * of factors, and an ini file. A board reply fills both table and grid. Loading a file fills the
 * grid but only the revision byte of the table, so MixerForWrite must run before the table's bytes
 * match a loaded grid.
 */
#include "params/MixerTable.h"

#include "params/IniFile.h"

#include <algorithm>
#include <cstring>

namespace {
// Ini section names, indexed by the factor's column in table and grid; CheckMixer also relies on
// this order, with Gas at 0.
const char* const kColumns[4] = {"Gas", "Nick", "Roll", "Yaw"};
}

QString MixerTable::name() const
{
  const auto* p = reinterpret_cast<const char*>(bytes.data() + kName);
  return QString::fromLatin1(p, qsizetype(strnlen(p, kNameLength)));
}

// The flag is set but never reset, so one flag can gather the result of many calls; the caller
// starts it at false.
int ClampMixerFactor(int value, bool* clamped)
{
  const int v = std::clamp(value, int(MixerTable::kMin), int(MixerTable::kMax));
  if (clamped && v != value)
    *clamped = true;
  return v;
}

// A refused reply leaves table and grid untouched. A short one overwrites only the bytes it
// brings, and the rest keep their former values. The table keeps factors as received, while the
// grid gets them clamped.
bool MixerFromReply(const uint8_t* payload, int length, MixerTable& table, MixerGrid& grid)
{
  if (length < 1 || payload[0] != 1)
    return false;
  const int n = std::min(length, MixerTable::kSize);
  for (int i = 0; i < n; ++i)
    table.bytes[size_t(i)] = payload[i];
  table.bytes[12] = 0;
  grid.name = table.name();
  for (int m = 0; m < MixerTable::kShownMotors; ++m)
    for (int c = 0; c < 4; ++c)
      grid.f[size_t(m)][size_t(c)] = ClampMixerFactor(table.factor(m, c));
  return true;
}

MixerTable MixerForWrite(MixerTable& table, const MixerGrid& grid)
{
  const QByteArray name = grid.name.left(MixerTable::kNameLength).toLatin1();
  for (int i = 0; i < MixerTable::kNameLength + 1; ++i)
    table.bytes[size_t(MixerTable::kName + i)] = i < name.size() ? uint8_t(name[i]) : 0;
  // The fill must come before the grid is copied in: factor bytes of motors the grid lacks stay
  // 0xFF.
  for (int i = MixerTable::kFactors; i < MixerTable::kSize; ++i)
    table.bytes[size_t(i)] = 0xFF;
  for (int m = 0; m < MixerTable::kShownMotors; ++m)
    for (int c = 0; c < 4; ++c)
      table.bytes[size_t(MixerTable::kFactors + 4 * m + c)] = uint8_t(int8_t(grid.f[size_t(m)][size_t(c)]));
  return table;
}

// Tells for Nick, Roll and Yaw, in that order, whether the factors cancel out over the motors with
// positive Gas. Nick 64 and -64 give true; with the second motor's Gas at 0 the sum is 64, giving
// false.
std::array<bool, 3> CheckMixer(const MixerGrid& grid)
{
  std::array<int, 3> sum{};
  for (const auto& motor : grid.f) {
    if (motor[0] <= 0)
      continue;
    for (int c = 1; c < 4; ++c)
      sum[size_t(c - 1)] += motor[size_t(c)];
  }
  return {sum[0] == 0, sum[1] == 0, sum[2] == 0};
}

MixerFileResult LoadMixerFile(const QString& path, MixerTable& table, MixerGrid& grid, bool* clamped)
{
  IniFile ini;
  if (!ini.load(path))
    return {MixerFileResult::Status::FileError, ini.error()};
  // A missing or unreadable version counts as 0 and is refused before table or grid changes.
  if (ini.integer("Info", "Version", 0) != 1)
    return {MixerFileResult::Status::Incompatible, QString::fromLatin1(kMixerFileIncompatible)};
  table.bytes[0] = 1;
  // The name as the file has it; a write to the board takes its first 11 characters.
  grid.name = ini.text("Info", "Name", QStringLiteral("leer"));
  for (int c = 0; c < 4; ++c)
    for (int m = 0; m < MixerTable::kShownMotors; ++m) {
      const QByteArray key = "Motor" + QByteArray::number(m + 1);
      grid.f[size_t(m)][size_t(c)] = ClampMixerFactor(ini.integer(kColumns[c], key.constData(), 0), clamped);
    }
  return {};
}

MixerFileResult SaveMixerFile(const QString& path, const MixerTable& table, const MixerGrid& grid)
{
  IniFile ini;
  // Loading the existing file first keeps its comments and other keys.
  if (!ini.load(path, true))
    return {MixerFileResult::Status::FileError, ini.error()};
  ini.setText("Info", "Name", grid.name);
  // A table never read from a board or a file is still in this format: it is
  // saved as version 1, so the file it makes can be loaded again.
  ini.setInteger("Info", "Version", std::max<int>(table.revision(), 1));
  for (int c = 0; c < 4; ++c)
    for (int m = 0; m < MixerTable::kShownMotors; ++m) {
      const QByteArray key = "Motor" + QByteArray::number(m + 1);
      ini.setInteger(kColumns[c], key.constData(), grid.f[size_t(m)][size_t(c)]);
    }
  if (!ini.save(path))
    return {MixerFileResult::Status::FileError, ini.error()};
  return {};
}

// Saves the table's own bytes, unclamped and for all kMotors motors, with the revision unchanged.
MixerFileResult SaveMixerBytes(const QString& path, const MixerTable& table)
{
  IniFile ini;
  if (!ini.load(path, true))
    return {MixerFileResult::Status::FileError, ini.error()};
  ini.setText("Info", "Name", table.name());
  ini.setInteger("Info", "Version", table.revision());
  for (int c = 0; c < 4; ++c)
    for (int m = 0; m < MixerTable::kMotors; ++m) {
      const QByteArray key = "Motor" + QByteArray::number(m + 1);
      ini.setInteger(kColumns[c], key.constData(), table.factor(m, c));
    }
  if (!ini.save(path))
    return {MixerFileResult::Status::FileError, ini.error()};
  return {};
}
