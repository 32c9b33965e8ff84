#pragma once
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>

// One parameter set of the flight controller, 95 bytes, exactly as it travels
// in the 's' request and the 'Q' reply:
//
//   0      bank 1..5 (in a 'Q' reply the set that was sent)
//   1      version byte, 75 when written
//   2..9   receiver channel 1..8 of Nick, Roll, Gas, Gier, Poti 1..4
//   10     global configuration bits
//   11..76 the 66 parameter values (0..250 plain, 251..254 = Poti 1..4)
//   77     flip bits: up, down, left, right, triple switch
//   78     camera servo compensation reversed (0/1)
//   79..82 owned by the board: kept from the last 'Q' and written back as they are
//   83..93 name, padded with 0x00
//   94     0x00
struct ParameterSet
{
  static constexpr int kSize = 95;
  static constexpr uint8_t kVersion = 75;
  static constexpr int kBank = 0;
  static constexpr int kVersionByte = 1;
  static constexpr int kChannels = 2;
  static constexpr int kGlobalConfig = 10;
  static constexpr int kValues = 11;
  static constexpr int kValueCount = 66;
  static constexpr int kLoopConfig = 77;
  static constexpr int kServoNickInvert = 78;
  static constexpr int kName = 83;
  static constexpr int kNameLength = 11;
  // The receiver channels the window's spin edits can show.
  static constexpr int kChannelMin = 1;
  static constexpr int kChannelMax = 8;

  std::array<uint8_t, kSize> bytes{};

  uint8_t& operator[](int offset) { return bytes[size_t(offset)]; }
  uint8_t operator[](int offset) const { return bytes[size_t(offset)]; }
  bool operator==(const ParameterSet&) const = default;

  // The name up to the first 0x00, its bytes read as Latin-1.
  QString name() const;
  // The first 11 characters into offsets 83..93, the rest (and 94) 0x00.
  void setName(const QString& name);

  // Copies the first 95 bytes of a payload (shorter payloads leave the rest as it is).
  void assign(const uint8_t* payload, int length);

  // This set as a write sends it to a bank: the bank and the version byte
  // set, and the bytes the board owns (79..82) as board, the set the board
  // sent from that bank, has them.
  ParameterSet ForWrite(const ParameterSet& board, int bank) const;
};

// The value fields of the parameter window in record order (offset 11 + index).
struct ParamField
{
  const char* name;    // the window's field name, e.g. "CBGyro_P"
  const char* topic;   // the tab it is shown on
  const char* label;   // its caption there
  bool poti;           // offers "Poti 1".."Poti 4" (251..254)
  const char* initial; // text before any set was read
};
const std::array<ParamField, ParameterSet::kValueCount>& ParamFields();
// Index of a field by its name, -1 when unknown.
int ParamFieldIndex(const char* name);

// Fields whose entry accepts only the digits and backspace.
bool ParamFieldDigitsOnly(int index);
// What a field's text becomes when the user leaves it (potiSelected: a list
// entry is chosen). Fields without a leave rule keep their text.
QString ParamFieldLeaveText(int index, const QString& text, bool potiSelected);

// What the window shows of a set: every control as a plain value.
struct ParamFormState
{
  QString name;
  std::array<int, 8> channels{};
  uint8_t globalConfig = 0;    // bit i = item i of the configuration group
  std::array<bool, 4> loops{}; // up, down, left, right
  bool tripleSwitch = false;
  bool servoNickInvert = false;
  struct Value
  {
    int poti = -1; // selected list entry 0..3, or -1
    QString text;
  };
  std::array<Value, ParameterSet::kValueCount> values{};

  // The window as it opens, before any set arrived.
  static ParamFormState Initial();
};

// The record as the window shows it. A channel outside 1..8 shows as the
// nearer bound, as the window's spin edits can show nothing else.
ParamFormState RecordToForm(const ParameterSet& record);

// The window's contents into the record. A value text that is not a number
// leaves that field's byte as it was; the indices of such fields are returned
// in order, so the window can tell the user about each. Offsets 0, 1 and 79..82
// are not touched.
QList<int> FormToRecord(const ParamFormState& form, ParameterSet& record);

// The record as the window sends it after showing it: shown on the pages
// and read back from them. Channels are kept to 1..8, the flip byte is
// rebuilt from its five bits, the camera servo flag is 0 or 1 and the name
// ends at its first 0x00. Offsets 0, 1, 30 and 79..82 stay as they are.
ParameterSet AsShown(const ParameterSet& record);

// Checks the two configuration bits that only make sense together with
// another one; ask(text) returns true when the user wants the missing bit
// ticked. Returns the bits to use.
uint8_t CheckDependencies(uint8_t globalConfig, const std::function<bool(const QString& text)>& ask);
inline constexpr const char* kAltitudeSwitchQuestion =
    "'H\u00f6henfunktion als Schalter' macht nur Sinn, wenn der 'H\u00f6henregler' aktivert "
    "ist.\n\nH\u00f6henregler aktiveren ?\n\nAlitude control not activated. Activate now?";
inline constexpr const char* kCompassFixedQuestion =
    "'Kompass: Ausrichtung fest' macht nur Sinn, wenn der Kompass aktivert ist.\n\nKompass "
    "aktiveren ?\n\nCompass not activated. Activate now ?";

// The bit-pattern LEDs of the two outputs: LED n lights when bit n is set; a
// click on the LED with tag (1 << n) sets or clears that bit.
inline bool BitLedLit(int pattern, int bit)
{
  return (pattern >> bit) & 1;
}
inline int BitLedToggled(int pattern, int tag, bool nowLit)
{
  return (nowLit ? (pattern | tag) : (pattern & ~tag)) & 0xFF;
}

// The 'P' reply: up to eight signed 16-bit receiver channels from byte 2 on,
// low byte first. Fills out with the channels a reply of length bytes
// carries whole and returns how many that is (0..8).
int ReceiverChannels(const uint8_t* payload, int length, std::array<int, 8>& out);

// Texts of the parameter window that the program's other parts share.
inline constexpr const char* kBankZeroRefused =
    "Der Default-Parametersatz [0] kann nur gelesen und nicht geschrieben werden!";
inline constexpr const char* kNothingReadSave =
    "No parameter set has been read from Pilotra, nor loaded from a file: the window shows its "
    "placeholder values (name \"leer\"), not the board's.\n\nSave these values anyway?";
inline constexpr const char* kNoDataReceived =
    "Keine Daten von Pilotra empfangen !\n\nNo data received from Pilotra !";
