/*
 * Moves parameter sets between the record and INI text. One table ties a section and key to a
 * record offset and a default, and loading, saving and building the default set all walk it. Both
 * loaders fill an IniFile and hand it to fromIni, which checks first that the text is a parameter
 * file, then its version, and only then builds a complete new record. The caller's record is
 * assigned last, so a refused load leaves it alone. Saving works the other way, over the contents
 * the file already has.
 */
#include "params/ParameterFile.h"

#include "params/IniFile.h"

#include <QFileInfo>

namespace {

// The version each save writes and the highest one a load takes. It also selects the channel
// mapping in fromIni, so raising it needs a decision there on how files of version 1 are read.
constexpr int kFileVersion = 1;

// The file's version: 0 when the key is missing, -1 when it is anything but
// a plain decimal number (a version is never negative, never hexadecimal,
// and a number too large for an int must not wrap round to 0 or 1).
int fileVersion(const IniFile& ini)
{
  // A missing key is a valid case that selects the older channel order, so it must stay distinct
  // from an empty or malformed value, which is refused.
  if (!ini.has("Setup", "IniVersion"))
    return 0;
  const QString t = ini.text("Setup", "IniVersion", QString()).trimmed();
  // Nine digits reach at most 999999999, which fits an int, so toInt below cannot overflow.
  // Leading zeros count too: ten characters such as 0000000001 are refused.
  if (t.isEmpty() || t.size() > 9)
    return -1;
  // toInt alone would also accept a sign, so +1 has to be caught here.
  for (const QChar c : t)
    if (c < '0' || c > '9')
      return -1;
  return t.toInt();
}

// Whether the file is a parameter file at all: it has the Setup section or
// at least one of the parameter keys. Anything else (a text of another
// kind, random bytes) would load as a full set of the loader's defaults.
bool looksLikeParameterFile(const IniFile& ini)
{
  // The section alone decides. The keys are looked up only without it, so a text holding just P
  // under Gyro still passes.
  if (ini.hasSection("Setup"))
    return true;
  for (const ParameterFileKey& k : ParameterFileKeys())
    if (ini.has(k.section, k.key))
      return true;
  return false;
}

ParameterFileResult fromIni(const IniFile& ini, ParameterSet& r, const QString& shown)
{
  // Has to come before the version check: a text without IniVersion counts as version 0, which is
  // accepted, so unrelated text would get through.
  if (!looksLikeParameterFile(ini))
    return {ParameterFileResult::Status::FileError,
            QString("%1 is no parameter file: it has no [Setup] section and none of the parameter keys; "
                    "nothing was loaded.")
                .arg(shown)};
  // The version decides first: a refused file must not change the record at all.
  const int version = fileVersion(ini);
  if (version < 0 || version > kFileVersion)
    return {ParameterFileResult::Status::Incompatible, QString::fromLatin1(kParameterFileIncompatible)};
  // Starting from the caller's record carries over the bytes no key holds; a blank set would zero
  // them.
  ParameterSet next = r;
  // The fallback name has exactly 11 characters, the most a name can hold, so setName stores it
  // uncut.
  next.setName(ini.text("Setup", "Name", QStringLiteral("<unbenannt>")));
  // Only the low eight bits are kept, without a range check: 256 becomes 0 and -1 becomes 255.
  for (const ParameterFileKey& k : ParameterFileKeys())
    next[k.offset] = uint8_t(ini.integer(k.section, k.key, k.def) & 0xFF);
  // Must follow the loop, which has already filled bytes 2..5 in the table's order, Nick first.
  // Here byte 2 takes the Gas key, 3 Gier, 4 Nick and 5 Roll, each with its own default.
  if (version == 0) {
    // Files of version 0 named the first four channels in the record's older order.
    next[2] = uint8_t(ini.integer("Channels", "Gas", 3) & 0xFF);
    next[3] = uint8_t(ini.integer("Channels", "Gier", 4) & 0xFF);
    next[4] = uint8_t(ini.integer("Channels", "Nick", 1) & 0xFF);
    next[5] = uint8_t(ini.integer("Channels", "Roll", 2) & 0xFF);
  }
  // The loop stored the low byte of this key; the flag is set again from the whole number so that
  // it is 0 or 1. A value of 2 gives 1, and so does 256, whose low byte is 0.
  next[ParameterSet::kServoNickInvert] = ini.integer("Camera", "ServoNickInvert", 0) != 0 ? 1 : 0;
  r = next;
  return {};
}

} // namespace

// Takes the defaults straight from the table, with no INI text involved, so the version 0 channel
// mapping plays no part: bytes 2..5 become 1, 2, 3, 4.
ParameterSet ParameterDefaults(const ParameterSet& base)
{
  ParameterSet d = base;
  for (const ParameterFileKey& k : ParameterFileKeys())
    d[k.offset] = uint8_t(k.def & 0xFF);
  d[ParameterSet::kServoNickInvert] = 0;
  return d;
}

namespace {
// Section, key, record offset and default of every byte key, in file order.
constexpr ParameterFileKey kParameterFileKeys[] = {
    {"Channels", "Nick", 2, 1},
    {"Channels", "Roll", 3, 2},
    {"Channels", "Gas", 4, 3},
    {"Channels", "Gier", 5, 4},
    {"Channels", "Poti_1", 6, 5},
    {"Channels", "Poti_2", 7, 6},
    {"Channels", "Poti_3", 8, 7},
    {"Channels", "Poti_4", 9, 8},
    {"Setup", "GlobalConfig", 10, 0},
    {"Stick", "Nick_Roll-P", 17, 15},
    {"Stick", "Nick_Roll-D", 18, 30},
    {"Stick", "Gier-P", 19, 12},
    {"Stick", "ExternalControl", 76, 0},
    {"Altitude", "Setpoint", 13, 251},
    {"Altitude", "MinGas", 11, 30},
    {"Altitude", "P", 14, 10},
    {"Altitude", "Barometric-D", 12, 90},
    {"Altitude", "Z-ACC-Effect", 16, 15},
    {"Altitude", "Gain", 15, 2},
    {"Gyro", "P", 24, 120},
    {"Gyro", "I", 25, 150},
    {"Gyro", "D", 26, 0},
    {"Gyro", "DynamicStability", 51, 100},
    {"Gyro", "ACC_Gyro-Factor", 22, 26},
    {"Gyro", "ACC_Gyro-Compensation", 49, 8},
    {"Gyro", "DriftCompensation", 50, 4},
    {"Gyro", "Main-I", 31, 5},
    {"Others", "MinGas", 20, 15},
    {"Others", "MaxGas", 21, 250},
    {"Others", "Compass-Effect", 23, 128},
    {"Others", "UnderVoltage", 27, 90},
    {"Others", "NotGas", 28, 35},
    {"Others", "NotGasTime", 29, 20},
    {"User", "Parameter_1", 32, 0},
    {"User", "Parameter_2", 33, 0},
    {"User", "Parameter_3", 34, 0},
    {"User", "Parameter_4", 35, 0},
    {"User", "Parameter_5", 52, 0},
    {"User", "Parameter_6", 53, 0},
    {"User", "Parameter_7", 54, 0},
    {"User", "Parameter_8", 55, 0},
    {"Camera", "ServoNickControl", 36, 252},
    {"Camera", "ServoNickCompensation", 37, 100},
    {"Camera", "ServoNickInvert", 78, 0},
    {"Camera", "ServoNickMin", 38, 0},
    {"Camera", "ServoNickMax", 39, 250},
    {"Camera", "ServoNickRefreshRate", 40, 50},
    {"Loop", "Config", 77, 0},
    {"Loop", "GasLimit", 41, 70},
    {"Loop", "StickThreshold", 42, 90},
    {"Loop", "LoopHysteresis", 43, 60},
    {"Loop", "TurnOverNick", 47, 100},
    {"Loop", "TurnOverRoll", 48, 100},
    {"Coupling", "YawPosFeedback", 44, 100},
    {"Coupling", "NickRollFeedback", 45, 65},
    {"Coupling", "YawCorrection", 46, 65},
    {"Output", "J16_Bitmask", 56, 170},
    {"Output", "J16_Timing", 57, 10},
    {"Output", "J17_Bitmask", 58, 170},
    {"Output", "J17_Timing", 59, 10},
    {"Routra", "GPS_ModeControl", 60, 0},
    {"Routra", "GPS_Gain", 61, 100},
    {"Routra", "GPS_P", 62, 100},
    {"Routra", "GPS_I", 63, 100},
    {"Routra", "GPS_D", 64, 100},
    {"Routra", "GPS_P_Limit", 65, 50},
    {"Routra", "GPS_I_Limit", 66, 50},
    {"Routra", "GPS_D_Limit", 67, 50},
    {"Routra", "GPS_Acc", 68, 0},
    {"Routra", "GPS_MinSat", 69, 6},
    {"Routra", "GPS_StickThreshold", 70, 8},
    {"Routra", "GPS_WindCorrection", 71, 100},
    {"Routra", "GPS_SpeedCompensation", 72, 100},
    {"Routra", "GPS_MaxRadius", 73, 20},
    {"Routra", "GPS_AngleLimit", 74, 20},
    {"Routra", "GPS_PH_Login_Time", 75, 4},
};
} // namespace

// The list is built once, on the first call, and lives until the program ends, so callers may keep
// the reference. Its order is the order in which SaveParameterFile sets the keys.
const QList<ParameterFileKey>& ParameterFileKeys()
{
  static const QList<ParameterFileKey> keys(std::begin(kParameterFileKeys), std::end(kParameterFileKeys));
  return keys;
}

ParameterFileResult LoadParameterFile(const QString& path, ParameterSet& record)
{
  IniFile ini;
  if (!ini.load(path))
    return {ParameterFileResult::Status::FileError, ini.error()};
  // The absolute path goes into the message, so a relative path from a command line still tells
  // which file was meant.
  return fromIni(ini, record, QFileInfo(path).absoluteFilePath());
}

ParameterFileResult LoadParameterText(const QByteArray& text, ParameterSet& record)
{
  IniFile ini;
  if (!ini.loadData(text))
    return {ParameterFileResult::Status::FileError, QString("The text cannot be read: %1").arg(ini.error())};
  return fromIni(ini, record, QStringLiteral("The text"));
}

ParameterFileResult SaveParameterFile(const QString& path, const ParameterSet& r)
{
  IniFile ini;
  // The present contents are read first, since the save below writes out the whole IniFile:
  // sections and keys not set here would otherwise be lost.
  if (!ini.load(path, true))
    return {ParameterFileResult::Status::FileError, ini.error()};
  ini.setText("Setup", "Name", r.name());
  // Needed when an older file is saved over: the channels below are written in the table's order,
  // and without the new version the next load would apply the version 0 mapping to them.
  ini.setInteger("Setup", "IniVersion", kFileVersion);
  for (const ParameterFileKey& k : ParameterFileKeys()) {
    // A byte other than 0 is written as 1, the same reading fromIni gives the key, so a stray 7 in
    // the record does not reach the file.
    if (k.offset == ParameterSet::kServoNickInvert)
      ini.setText(k.section, k.key, r[k.offset] ? QStringLiteral("1") : QStringLiteral("0"));
    else
      ini.setInteger(k.section, k.key, r[k.offset]);
  }
  if (!ini.save(path))
    return {ParameterFileResult::Status::FileError, ini.error()};
  return {};
}

ParameterFileResult LoadParameterFileAsShown(const QString& path, ParameterSet& record)
{
  // Loading into a copy keeps the raw values away from the caller, who gets either the finished
  // result or no change. A file with channel 12, for example, ends as 8 after AsShown.
  ParameterSet loaded = record;
  const ParameterFileResult r = LoadParameterFile(path, loaded);
  if (r.ok())
    record = AsShown(loaded);
  return r;
}
