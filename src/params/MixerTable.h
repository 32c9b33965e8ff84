#pragma once
#include <QString>
#include <array>
#include <cstdint>

// The flight controller's motor mixer, 77 bytes, the payload of the 'm'
// request and the 'N' reply:
//
//   0      table revision: 1 in every accepted reply or file, 0 before
//   1..11  name, padded with 0x00
//   12     0x00
//   13..76 16 motors x 4 signed factors (Gas, Nick, Roll, Yaw) at 13 + 4m + c;
//          64 is 100 %. Motors 13..16 are always sent as 0xFF.
struct MixerTable
{
  static constexpr int kSize = 77;
  static constexpr int kName = 1;
  static constexpr int kNameLength = 11;
  static constexpr int kFactors = 13;
  static constexpr int kMotors = 16;
  static constexpr int kShownMotors = 12;
  static constexpr int kMin = -125;
  static constexpr int kMax = 125;

  std::array<uint8_t, kSize> bytes{};
  uint8_t revision() const { return bytes[0]; }
  QString name() const;
  int8_t factor(int motor, int column) const { return int8_t(bytes[size_t(kFactors + 4 * motor + column)]); }
};

// The 12 x 4 grid of the mixer tab and its name.
struct MixerGrid
{
  QString name = QStringLiteral("leer");
  std::array<std::array<int, 4>, MixerTable::kShownMotors> f{}; // [motor][Gas, Nick, Roll, Yaw]
};

// A factor kept to the grid's range; clamped tells that it was outside.
int ClampMixerFactor(int value, bool* clamped = nullptr);

// An 'N' reply into the record and the grid. False (nothing changed) when its
// revision is not 1.
bool MixerFromReply(const uint8_t* payload, int length, MixerTable& table, MixerGrid& grid);

// The 'm' payload: the record's revision, the grid's name and factors, and
// 0xFF for every factor of motors 13..16. The record takes the bytes sent.
MixerTable MixerForWrite(MixerTable& table, const MixerGrid& grid);

// Whether the Nick, Roll and Yaw columns each add up to 0 over the motors
// with a Gas factor above 0.
std::array<bool, 3> CheckMixer(const MixerGrid& grid);
inline constexpr const char* kMixerOkay = "Values are okay";
inline constexpr const char* kMixerCheck = "Please check your values !";

// Mixer files (".vlm").
struct MixerFileResult
{
  enum class Status { Ok, Incompatible, FileError };
  Status status = Status::Ok;
  QString error;
  bool ok() const { return status == Status::Ok; }
};
inline constexpr const char* kMixerFileIncompatible = "Mixer file not compatible !";
// Loads name and factors into the grid (factors clamped to the range; clamped
// tells whether any was) and sets the record's revision to 1. The record's
// factor bytes stay as they are: the next write builds them from the grid.
MixerFileResult LoadMixerFile(const QString& path, MixerTable& table, MixerGrid& grid,
                              bool* clamped = nullptr);
// Writes the grid with the record's revision as the file's version.
MixerFileResult SaveMixerFile(const QString& path, const MixerTable& table, const MixerGrid& grid);
// Writes the record itself, as a board sent it: its name, its revision as
// the version, and every factor unclamped, motors 13..16 too (Motor13 ..
// Motor16, which the loader passes over). For keeping a board's table.
MixerFileResult SaveMixerBytes(const QString& path, const MixerTable& table);
