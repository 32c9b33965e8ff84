/*
 * Gives the 95-byte record its meaning: name and payload access, the table of value fields, and
 * the conversion between record and window contents. Field i of the table, entry i of the form's
 * values and byte 11 + i of the record belong together, and the conversions rely on that.
 * RecordToForm and FormToRecord are counterparts, and AsShown runs one after the other to get the
 * record the window would send. FormToRecord changes only part of its target, so the target must
 * already hold a meaningful record.
 */
#include "params/ParameterSet.h"

#include <algorithm>
#include <cstring>

QString ParameterSet::name() const
{
  const auto* p = reinterpret_cast<const char*>(bytes.data() + kName);
  // A name of full length may have no 0x00 within its 11 bytes, so the search for the end is
  // bounded by kNameLength.
  return QString::fromLatin1(p, qsizetype(strnlen(p, kNameLength)));
}

void ParameterSet::setName(const QString& name)
{
  // Cut before the conversion, so that the result fits the name's bytes and the loop below stays
  // clear of byte 94.
  const QByteArray latin = name.left(kNameLength).toLatin1();
  // Clears through byte 94, not just the name. Otherwise the tail of a longer old name would
  // remain after a shorter one, and two sets with the same name could compare unequal.
  for (int i = kName; i < kSize; ++i)
    bytes[size_t(i)] = 0;
  for (int i = 0; i < latin.size(); ++i)
    bytes[size_t(kName + i)] = uint8_t(latin[i]);
}

void ParameterSet::assign(const uint8_t* payload, int length)
{
  // Bytes beyond the record are ignored, and a length of 0 or less copies nothing.
  const int n = std::min(length, kSize);
  for (int i = 0; i < n; ++i)
    bytes[size_t(i)] = payload[i];
}

// Works on a copy, so the set being edited keeps its own bank and version byte. The bank is stored
// as given; checking its range is up to the caller.
ParameterSet ParameterSet::ForWrite(const ParameterSet& board, int bank) const
{
  ParameterSet out = *this;
  out[kBank] = uint8_t(bank);
  out[kVersionByte] = kVersion;
  for (int i = 79; i <= 82; ++i)
    out[i] = board[i];
  return out;
}

namespace {

// Topics do not form blocks in the table, because record order comes first: kStick covers fields
// 6..8 and also the last one, 65.
constexpr const char* kAlt = "H\u00f6he";
constexpr const char* kStick = "Stick";
constexpr const char* kOthers = "Sonstiges";
constexpr const char* kGyro = "Gyro";
constexpr const char* kOrient = "Ausrichtung";
constexpr const char* kUser = "User";
constexpr const char* kCamera = "Kamera";
constexpr const char* kLoop = "Looping";
constexpr const char* kCoupling = "Kopplung";
constexpr const char* kOutput = "Ausg\u00e4nge";
constexpr const char* kNav = "Navigation";

// The position is the contract: CBGyro_P is entry 13 and therefore byte 24. Inserting or moving a
// row shifts the bytes of the fields after it. All 66 rows must be present, since a missing one
// would leave a null name for fieldIndex to pass to strcmp. The initial texts are not the file
// loader's defaults: CBGyro_P opens with 4, while a file without that key loads 120.
const std::array<ParamField, ParameterSet::kValueCount> kFields{{
    {"CBHoeheMinSchub", kAlt, "Min. Gas", false, "4"},
    {"CBLuftdruck_P", kAlt, "Luftdruck D", true, "1"},
    {"CBMaxHoehe", kAlt, "Sollwert / Schalter", true, "4"},
    {"CBHoehe_P", kAlt, "H\u00f6he P", true, "1"},
    {"CBHoeheGain", kAlt, "Verst\u00e4rkung", false, "1"},
    {"CBAccWirkung", kAlt, "Z-ACC-Wirkung", true, "1"},
    {"CBStick_P", kStick, "Nick/Roll P", false, "4"},
    {"CBStick_D", kStick, "Nick/Roll D", false, "1"},
    {"CBGier_P", kStick, "Gier P", true, "1"},
    {"CBSchubMin", kOthers, "Min. Gas", false, "5"},
    {"CBSchubMax", kOthers, "Max. Gas", false, "200"},
    {"CBACC_Gyro_Faktor", kGyro, "ACC/Gyro-Faktor", false, "1"},
    {"CBKompassWirkung", kOthers, "Kompass-Wirkung", true, "4"},
    {"CBGyro_P", kGyro, "Gyro P", true, "4"},
    {"CBGyro_I", kGyro, "Gyro I (Winkelstabilit\u00e4t)", true, "1"},
    {"CBGyro_D", kGyro, "Gyro D", true, "0"},
    {"CBUnterSpannung", kOthers, "Unterspannung [0.1 V]", false, "90"},
    {"CBNotSchub", kOthers, "Not-Gas", false, "50"},
    {"CBRxTimeout", kOthers, "Not-Gas Zeit [0.1 s]", false, "100"},
    {"CBAusrichtung", kOrient, "Ausrichtung", false, "0"},
    {"CB_I_Faktor", kGyro, "Haupt-I", true, "10"},
    {"CBUserParam1", kUser, "Parameter 1", true, "0"},
    {"CBUserParam2", kUser, "Parameter 2", true, "0"},
    {"CBUserParam3", kUser, "Parameter 3", true, "0"},
    {"CBUserParam4", kUser, "Parameter 4", true, "0"},
    {"CBServoNickControl", kCamera, "Servo Nick Ansteuerung", true, "100"},
    {"CBServoNickComp", kCamera, "Nick-Kompensation", false, "100"},
    {"CBServoNickMin", kCamera, "Servo Minimum", false, "0"},
    {"CBServoNickMax", kCamera, "Servo Maximum", false, "250"},
    {"CBServoNickRefresh", kCamera, "Wiederholrate", false, "250"},
    {"CBLoopGasLimit", kLoop, "Gas-Limit", true, "70"},
    {"CBLoopThreshold", kLoop, "Ansprechschwelle", false, "90"},
    {"CBLoopHysteresis", kLoop, "Hysterese", false, "60"},
    {"CBNickRollMitkopplung", kCoupling, "Gier-Mitkopplung", true, "100"},
    {"CBNickRollFeedBack", kCoupling, "Nick/Roll-R\u00fcckkopplung", true, "65"},
    {"CBYawCorrection", kCoupling, "Neigungskorrektur", true, "50"},
    {"CBTurnOverNick", kLoop, "Umschlag Nick", false, "100"},
    {"CBTurnOverRoll", kLoop, "Umschlag Roll", false, "100"},
    {"CBKoppel_ACC_Wirkung", kGyro, "ACC/Gyro-Kompensation (1/x)", false, "8"},
    {"CBDriftkomp", kGyro, "Driftkompensation", false, "4"},
    {"CBDynStability", kGyro, "Dynamische Stabilit\u00e4t", true, "100"},
    {"CBUserParam5", kUser, "Parameter 5", true, "0"},
    {"CBUserParam6", kUser, "Parameter 6", true, "0"},
    {"CBUserParam7", kUser, "Parameter 7", true, "0"},
    {"CBUserParam8", kUser, "Parameter 8", true, "0"},
    {"CB_J16_Bitmask", kOutput, "J16 Bitmuster", false, "255"},
    {"CB_J16_Timing", kOutput, "J16 Takt [10 ms]", true, "0"},
    {"CB_J17_Bitmask", kOutput, "J17 Bitmuster", false, "255"},
    {"CB_J17_Timing", kOutput, "J17 Takt [10 ms]", true, "0"},
    {"CB_GPS_ModeControl", kNav, "GPS-Modus (0 / 100 / 200)", true, "0"},
    {"CB_GPS_Gain", kNav, "GPS-Verst\u00e4rkung [%]", true, "100"},
    {"CB_GPS_P", kNav, "GPS P", true, "90"},
    {"CB_GPS_I", kNav, "GPS I", true, "90"},
    {"CB_GPS_D", kNav, "GPS D", true, "90"},
    {"CB_GPS_P_Limit", kNav, "P-Limit", true, "50"},
    {"CB_GPS_I_Limit", kNav, "I-Limit", true, "50"},
    {"CB_GPS_D_Limit", kNav, "D-Limit", true, "50"},
    {"CB_GPS_Acc", kNav, "GPS ACC", true, "0"},
    {"CB_GPS_MinSat", kNav, "Min. Satelliten", false, "6"},
    {"CB_StickThreshold", kNav, "GPS Stick-Schwelle", false, "8"},
    {"CBWindCorrection", kNav, "Windkorrektur [%]", true, "100"},
    {"CBSpeedCompensation", kNav, "Geschw.-Kompensation [%]", true, "100"},
    {"CBGPSMaxRadius", kNav, "Max. Radius [m]", true, "100"},
    {"CBGPSAngleLimit", kNav, "Winkel-Limit", true, "20"},
    {"CBGPS_PH_Login_time", kNav, "Position-Hold Login [s]", false, "4"},
    {"CBExternalControl", kStick, "Externe Steuerung", true, "0"},
}};

int fieldIndex(const char* name)
{
  for (int i = 0; i < ParameterSet::kValueCount; ++i)
    if (std::strcmp(kFields[size_t(i)].name, name) == 0)
      return i;
  return -1;
}

// Looked up by name once at startup, so the rules below do not depend on row numbers. A misspelt
// name gives -1, which matches no field, and its rule would silently stop applying.
const int kAusrichtung = fieldIndex("CBAusrichtung");
const int kLoginTime = fieldIndex("CBGPS_PH_Login_time");
const int kMaxRadius = fieldIndex("CBGPSMaxRadius");
const int kAngleLimit = fieldIndex("CBGPSAngleLimit");
const int kJ16 = fieldIndex("CB_J16_Bitmask");
const int kJ17 = fieldIndex("CB_J17_Bitmask");

// A decimal integer as the users' typing and the old tool's parser see it:
// optional sign, digits, nothing else.
bool parseInt(const QString& text, int& out)
{
  bool ok = false;
  // Base 10 is fixed, so 010 reads as 10 and 0x10 is no number. On failure out keeps its value,
  // which callers set beforehand.
  const int v = text.trimmed().toInt(&ok, 10);
  if (ok)
    out = v;
  return ok;
}

} // namespace

const std::array<ParamField, ParameterSet::kValueCount>& ParamFields()
{
  return kFields;
}

int ParamFieldIndex(const char* name)
{
  return fieldIndex(name);
}

// The two exempt fields may hold text that is no number; FormToRecord then keeps the old byte and
// reports the field.
bool ParamFieldDigitsOnly(int index)
{
  return index != kAusrichtung && index != kLoginTime;
}

QString ParamFieldLeaveText(int index, const QString& text, bool potiSelected)
{
  // The bit patterns use the whole byte, so the cap of 250 must not reach them: 255 would turn
  // into 250 and lose bits 0 and 2.
  if (index == kAusrichtung || index == kLoginTime || index == kJ16 || index == kJ17)
    return text;
  const QString typed = text.isEmpty() ? QStringLiteral("0") : text;
  // Must come before the number checks, as an entry such as "Poti 2" does not parse and would be
  // replaced by 250.
  if (potiSelected)
    return typed;
  int v = 0;
  const bool number = parseInt(typed, v);
  // Comes before the general cap so that text that is no number gives 15 here, not 250. An emptied
  // field counts as 0 and also becomes 15, while 300 passes on to the cap below.
  if (index == kMaxRadius || index == kAngleLimit) {
    // Radius and angle limits below 15 leave the navigation nothing to work with.
    if (!number || v <= 14)
      return QStringLiteral("15");
  }
  // 250 is the highest plain value, because 251..254 stand for the potis; a typed 252 would
  // otherwise be stored as Poti 2.
  if (!number || v > 250)
    return QStringLiteral("250");
  return typed;
}

ParamFormState ParamFormState::Initial()
{
  ParamFormState f;
  f.name = QStringLiteral("leer");
  // Channels start as 1..8 in order, which keeps them within the range the spin edits can show.
  for (int i = 0; i < 8; ++i)
    f.channels[size_t(i)] = i + 1;
  for (int i = 0; i < ParameterSet::kValueCount; ++i)
    f.values[size_t(i)].text = QString::fromLatin1(kFields[size_t(i)].initial);
  return f;
}

ParamFormState RecordToForm(const ParameterSet& r)
{
  ParamFormState f;
  f.name = r.name();
  for (int i = 0; i < 8; ++i)
    f.channels[size_t(i)] =
        std::clamp(int(r[ParameterSet::kChannels + i]), ParameterSet::kChannelMin, ParameterSet::kChannelMax);
  f.globalConfig = r[ParameterSet::kGlobalConfig];
  f.servoNickInvert = r[ParameterSet::kServoNickInvert] != 0;
  // Bits 0..3 are the four flips and bit 4 the triple switch. Bits 5..7 have no place in the form,
  // so a round trip drops them.
  const uint8_t loop = r[ParameterSet::kLoopConfig];
  for (int i = 0; i < 4; ++i)
    f.loops[size_t(i)] = (loop >> i) & 1;
  f.tripleSwitch = (loop >> 4) & 1;
  for (int i = 0; i < ParameterSet::kValueCount; ++i) {
    const int v = r[ParameterSet::kValues + i];
    auto& out = f.values[size_t(i)];
    out.text = QString::number(v);
    // In a field that offers potis, 252 gives entry 1, shown as "Poti 2". 255 stays a number even
    // there, and a field without potis shows 252 as plain digits.
    out.poti = kFields[size_t(i)].poti && v > 250 && v <= 254 ? v - 251 : -1;
    if (out.poti >= 0)
      out.text = QStringLiteral("Poti %1").arg(out.poti + 1);
  }
  return f;
}

QList<int> FormToRecord(const ParamFormState& f, ParameterSet& r)
{
  r.setName(f.name);
  for (int i = 0; i < 8; ++i)
    r[ParameterSet::kChannels + i] = uint8_t(f.channels[size_t(i)]);
  r[ParameterSet::kGlobalConfig] = f.globalConfig;
  r[ParameterSet::kServoNickInvert] = f.servoNickInvert ? 1 : 0;
  // Built from nothing rather than merged into the old byte: up, right and the triple switch give
  // 1 + 8 + 16 = 25.
  r[ParameterSet::kLoopConfig] = uint8_t((f.loops[0] ? 1 : 0) | (f.loops[1] ? 2 : 0) | (f.loops[2] ? 4 : 0) |
                                         (f.loops[3] ? 8 : 0) | (f.tripleSwitch ? 16 : 0));
  QList<int> failed;
  for (int i = 0; i < ParameterSet::kValueCount; ++i) {
    const auto& v = f.values[size_t(i)];
    // A selected entry wins over the text, which is not parsed in that case: entry 1 is stored as
    // 252.
    if (v.poti >= 0) {
      r[ParameterSet::kValues + i] = uint8_t(251 + v.poti);
      continue;
    }
    int n = 0;
    // The low eight bits are stored, so 300 would arrive as 44; the limits are applied earlier, by
    // ParamFieldLeaveText. Failed fields do not stop the loop, so the remaining values are still
    // taken over.
    if (parseInt(v.text, n))
      r[ParameterSet::kValues + i] = uint8_t(n & 0xFF);
    else
      failed.append(i);
  }
  return failed;
}

ParameterSet AsShown(const ParameterSet& record)
{
  // Has to start as a copy, because FormToRecord leaves bytes 0, 1 and 79..82 alone and they would
  // otherwise be lost. Byte 30 is converted like the other values and comes back unchanged.
  ParameterSet out = record;
  // Every text RecordToForm makes is a number or a list entry, so nothing fails here.
  FormToRecord(RecordToForm(record), out);
  return out;
}

uint8_t CheckDependencies(uint8_t bits, const std::function<bool(const QString&)>& ask)
{
  // The question is asked only when the dependent bit is set and its partner is missing; a refusal
  // leaves the bits as they are. The two checks are independent, so one call can ask twice: 0x12
  // with both confirmed returns 0x1B.
  if ((bits & 0x02) && !(bits & 0x01) && ask(QString::fromUtf8(kAltitudeSwitchQuestion)))
    bits |= 0x01;
  if ((bits & 0x10) && !(bits & 0x08) && ask(QString::fromUtf8(kCompassFixedQuestion)))
    bits |= 0x08;
  return bits;
}

int ReceiverChannels(const uint8_t* p, int length, std::array<int, 8>& out)
{
  // Two header bytes, then two per channel; an odd last byte is dropped. A length of 7 carries two
  // channels, a length below 4 none, and longer replies stop at eight. Entries of out beyond the
  // returned count keep their old contents.
  const int carried = std::clamp((length - 2) / 2, 0, 8);
  for (int i = 0; i < carried; ++i)
    out[size_t(i)] = int16_t(uint16_t(p[2 + 2 * i]) | uint16_t(p[3 + 2 * i]) << 8);
  return carried;
}
