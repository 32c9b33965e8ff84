// The parameter set record and the rules of its fields, without a window.
#include "params/ParameterSet.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

// Gives the index in the field table; adding 11 makes it the offset in the record. EXPECT is used
// because ASSERT cannot stand in a function that returns a value.
int field(const char* name)
{
  const int i = ParamFieldIndex(name);
  EXPECT_GE(i, 0) << name;
  return i;
}

// The factor 7 is odd, so the bytes modulo 256 do not repeat within the record: offset 2 has 17,
// offset 37 has 262 - 256 = 6. The name is set after the loop and replaces its bytes.
ParameterSet sampleSet()
{
  ParameterSet r;
  for (int i = 0; i < ParameterSet::kSize; ++i)
    r[i] = uint8_t(i * 7 + 3);
  r.setName("Acro");
  return r;
}

TEST(ParameterSet, FieldTableHasTheRecordOrderAndItsPotiChoices)
{
  const auto& f = ParamFields();
  // 66 fields cover the offsets 11 to 76. The size is asserted, because the checks below index the
  // table.
  ASSERT_EQ(f.size(), 66u);
  // Offset 11 + index: spot checks across the table, restated on purpose.
  EXPECT_STREQ(f[0].name, "CBHoeheMinSchub");
  EXPECT_EQ(field("CBAusrichtung") + 11, 30);
  EXPECT_EQ(field("CBServoNickControl") + 11, 36);
  EXPECT_EQ(field("CB_J16_Bitmask") + 11, 56);
  EXPECT_EQ(field("CB_GPS_P") + 11, 62);
  EXPECT_EQ(field("CBGPSMaxRadius") + 11, 73);
  EXPECT_STREQ(f[65].name, "CBExternalControl");
  int potis = 0;
  for (const auto& p : f)
    potis += p.poti ? 1 : 0;
  EXPECT_EQ(potis, 40);
  EXPECT_TRUE(f[size_t(field("CBGyro_P"))].poti);
  EXPECT_FALSE(f[size_t(field("CBSchubMax"))].poti);
  EXPECT_STREQ(f[size_t(field("CBSchubMax"))].initial, "200");
}

TEST(ParameterSet, RecordToFormShowsPotiEntriesOnlyWherePotiIsOffered)
{
  // The values from 251 to 254 mean Poti 1 to 4 where a field offers them. The poti member counts
  // from 0 and the text from 1, so 252 gives 1 and "Poti 2". Elsewhere, and for 250 or 255, poti
  // is -1 or the text is the plain number.
  ParameterSet r;
  r[11 + field("CBGyro_P")] = 252;
  r[11 + field("CBSchubMax")] = 252;
  r[11 + field("CB_GPS_P")] = 255; // no fifth Poti
  r[11 + field("CBGyro_I")] = 250;
  const ParamFormState f = RecordToForm(r);
  EXPECT_EQ(f.values[size_t(field("CBGyro_P"))].poti, 1);
  EXPECT_EQ(f.values[size_t(field("CBGyro_P"))].text, "Poti 2");
  EXPECT_EQ(f.values[size_t(field("CBSchubMax"))].poti, -1);
  EXPECT_EQ(f.values[size_t(field("CBSchubMax"))].text, "252");
  EXPECT_EQ(f.values[size_t(field("CB_GPS_P"))].text, "255");
  EXPECT_EQ(f.values[size_t(field("CBGyro_I"))].poti, -1);
  EXPECT_EQ(f.values[size_t(field("CBGyro_I"))].text, "250");
}

TEST(ParameterSet, FormAndRecordRoundTripEveryByteButTheBoardsOwn)
{
  const ParameterSet original = sampleSet();
  ParameterSet back;
  // Marks the bytes that the form does not carry, so that a write to them is seen. The highest is
  // 0xA0 + 82 = 242.
  for (int i : {0, 1, 79, 80, 81, 82})
    back[i] = uint8_t(0xA0 + i);
  const ParameterSet before = back;
  EXPECT_TRUE(FormToRecord(RecordToForm(original), back).isEmpty());
  // Not each byte comes back as it was, since the form can show less than a byte holds. Offset 2
  // has 17 and returns as 8, offset 78 has 37 and returns as 1. Behind the four letters of "Acro",
  // at 83 to 86, the name is filled with zeros.
  for (int i = 2; i < ParameterSet::kSize; ++i) {
    if (i >= 79 && i <= 82)
      EXPECT_EQ(back[i], before[i]) << "offset " << i << " belongs to the board";
    else if (i >= 2 && i <= 9)
      EXPECT_EQ(back[i], std::clamp<int>(original[i], 1, 8)) << "the channel spin edits show 1..8";
    else if (i == 77)
      EXPECT_EQ(back[i], original[i] & 0x1F) << "only five flip bits exist";
    else if (i == 78)
      EXPECT_EQ(back[i], original[i] ? 1 : 0);
    else if (i >= 83)
      EXPECT_EQ(back[i], i < 87 ? original[i] : 0) << "offset " << i;
    else
      EXPECT_EQ(back[i], original[i]) << "offset " << i;
  }
  EXPECT_EQ(back[0], before[0]);
  EXPECT_EQ(back[1], before[1]);
}

TEST(ParameterSet, FormToRecordTakesPotiEntriesLowBytesAndReportsBadTexts)
{
  ParamFormState f = ParamFormState::Initial();
  // The selected entry decides the byte: 251 + 2 = 253.
  f.values[size_t(field("CB_GPS_P"))] = {2, "Poti 3"};
  f.values[size_t(field("CB_J16_Bitmask"))].text = "300";
  f.values[size_t(field("CBGPS_PH_Login_time"))].text = "abc";
  f.values[size_t(field("CBAusrichtung"))].text = "-1";
  f.name = "a name longer than eleven";
  ParameterSet r;
  // Set beforehand to prove that a text which is no number leaves the old byte alone.
  r[11 + field("CBGPS_PH_Login_time")] = 9;
  // The list holds field indexes, not offsets in the record. One bad text does not stop the others
  // from being written.
  const QList<int> bad = FormToRecord(f, r);
  EXPECT_EQ(bad, QList<int>{field("CBGPS_PH_Login_time")});
  EXPECT_EQ(r[62], 253);
  EXPECT_EQ(r[56], 300 & 0xFF);
  EXPECT_EQ(r[30], 255);
  EXPECT_EQ(r[11 + field("CBGPS_PH_Login_time")], 9) << "a bad text keeps the byte";
  EXPECT_EQ(r.name(), "a name long");
  // The name is cut to 11 characters, at offsets 83 to 93, so the byte behind it stays zero.
  EXPECT_EQ(r[94], 0);
  // The initial texts, as a window that never saw a board writes them.
  EXPECT_EQ(r[11], 4);
  EXPECT_EQ(r[21], 200);
  EXPECT_EQ(r[2], 1);
  EXPECT_EQ(r[9], 8);
}

TEST(ParameterSet, LoopBitsAndConfigBitsGoBothWays)
{
  ParameterSet r;
  // 0x1A has bits 1, 3 and 4. Bits 0 to 3 fill the loops array in that order and bit 4 is the
  // triple switch.
  r[77] = 0x1A; // down, right, triple switch
  r[10] = 0xA5;
  // Any value but zero reads as set and is written back as 1.
  r[78] = 7;
  const ParamFormState f = RecordToForm(r);
  EXPECT_EQ(f.loops, (std::array<bool, 4>{false, true, false, true}));
  EXPECT_TRUE(f.tripleSwitch);
  EXPECT_EQ(f.globalConfig, 0xA5);
  EXPECT_TRUE(f.servoNickInvert);
  ParameterSet back;
  FormToRecord(f, back);
  EXPECT_EQ(back[77], 0x1A);
  EXPECT_EQ(back[10], 0xA5);
  EXPECT_EQ(back[78], 1);
}

struct LeaveCase
{
  const char* field;
  const char* typed;
  // True when an entry of the Poti list is selected; the text is then left as it is.
  bool poti;
  const char* after;
};

TEST(ParameterSet, LeavingAFieldKeepsItsValueInRange)
{
  // Number fields are kept to 250 because the values above it stand for Potis. A text that is no
  // number gives 250, an empty one 0, but CBGPSMaxRadius has a lower bound of 15 and gives that
  // for both. The last four rows are fields without a range, whose text stays as typed, even when
  // empty.
  const LeaveCase cases[] = {
      {"CBGyro_P", "300", false, "250"},
      {"CBGyro_P", "", false, "0"},
      {"CBGyro_P", "250", false, "250"},
      {"CBGyro_P", "abc", false, "250"},
      {"CBGyro_P", "Poti 2", true, "Poti 2"},
      {"CBSchubMax", "251", false, "250"},
      {"CBGPSMaxRadius", "5", false, "15"},
      {"CBGPSMaxRadius", "14", false, "15"},
      {"CBGPSMaxRadius", "15", false, "15"},
      {"CBGPSMaxRadius", "", false, "15"},
      {"CBGPSMaxRadius", "x", false, "15"},
      {"CBGPSAngleLimit", "400", false, "250"},
      {"CBGPSAngleLimit", "Poti 1", true, "Poti 1"},
      {"CB_J16_Bitmask", "255", false, "255"},
      {"CB_J17_Bitmask", "", false, ""},
      {"CBAusrichtung", "777", false, "777"},
      {"CBGPS_PH_Login_time", "", false, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ParamFieldLeaveText(field(c.field), c.typed, c.poti), c.after)
        << c.field << " '" << c.typed << "'";
}

// The two exceptions accept texts such as "-1", which FormToRecord then turns into a byte or
// reports.
TEST(ParameterSet, DigitsOnlyInAllButTwoFields)
{
  int free = 0;
  for (int i = 0; i < 66; ++i)
    free += ParamFieldDigitsOnly(i) ? 0 : 1;
  EXPECT_EQ(free, 2);
  EXPECT_FALSE(ParamFieldDigitsOnly(field("CBAusrichtung")));
  EXPECT_FALSE(ParamFieldDigitsOnly(field("CBGPS_PH_Login_time")));
}

TEST(ParameterSet, DependenciesAskOnlyWhenABitNeedsAnother)
{
  struct Case
  {
    uint8_t bits;
    bool answer;
    int questions;
    uint8_t result;
  };
  // Bit 0x02 needs 0x01 and bit 0x10 needs 0x08. A yes adds the needed bit, a no leaves the bits
  // as they were. 0x12 lacks both, so it asks twice and ends as 0x12 + 0x01 + 0x08 = 0x1B.
  const Case cases[] = {
      {0x02, true, 1, 0x03}, {0x02, false, 1, 0x02}, {0x03, true, 0, 0x03}, {0x10, false, 1, 0x10},
      {0x10, true, 1, 0x18}, {0x12, true, 2, 0x1B},  {0x00, true, 0, 0x00}, {0x18, false, 0, 0x18},
  };
  for (const auto& c : cases) {
    QStringList asked;
    const uint8_t out = CheckDependencies(c.bits, [&](const QString& t) {
      asked << t;
      return c.answer;
    });
    EXPECT_EQ(asked.size(), c.questions) << int(c.bits);
    EXPECT_EQ(out, c.result) << int(c.bits);
  }
  QString text;
  // The answer no is enough here, as it is the wording of the question that is checked.
  CheckDependencies(0x10, [&](const QString& t) {
    text = t;
    return false;
  });
  EXPECT_TRUE(text.startsWith("'Kompass: Ausrichtung fest' macht nur Sinn")) << text.toStdString();
  EXPECT_TRUE(text.endsWith("Compass not activated. Activate now ?"));
}

TEST(ParameterSet, BitPatternLeds)
{
  // 170 is 10101010 in binary, so the odd bits are lit.
  for (int bit = 0; bit < 8; ++bit)
    EXPECT_EQ(BitLedLit(170, bit), bit % 2 == 1) << bit;
  // The second argument is the weight of the bit, 1 to 128, while BitLedLit takes its number, 0 to
  // 7. Switching off 128 in 171 leaves 43; 300 with bit 1 set is 301, and 301 - 256 = 45.
  EXPECT_EQ(BitLedToggled(170, 1, true), 171);
  EXPECT_EQ(BitLedToggled(171, 128, false), 43);
  EXPECT_EQ(BitLedToggled(300, 1, true), 45) << "kept to 8 bits";
}

TEST(ParameterSet, ReceiverChannelsAreSignedLowByteFirst)
{
  // The first two bytes are no channel; channel i starts at 2 + 2 * i. 0x83 0xFF is 0xFF83, which
  // is -125 as a signed 16-bit number. The bytes not listed are zero, so the last channel is 0.
  uint8_t p[18] = {1, 0, 0x7D, 0x00, 0x83, 0xFF, 0x00, 0x80, 0xFF, 0x7F};
  std::array<int, 8> ch{};
  ASSERT_EQ(ReceiverChannels(p, 18, ch), 8);
  EXPECT_EQ(ch[0], 125);
  EXPECT_EQ(ch[1], -125);
  EXPECT_EQ(ch[2], -32768);
  EXPECT_EQ(ch[3], 32767);
  EXPECT_EQ(ch[7], 0);
}

TEST(ParameterSet, ReceiverChannelsAreOnlyThoseTheReplyCarriesWhole)
{
  uint8_t p[20] = {};
  // Each byte holds its own position, so channel 0 is 0x0302 = 770 and a value tells where it was
  // read.
  for (int i = 0; i < 20; ++i)
    p[i] = uint8_t(i);
  // Decoded lengths come in threes: 4 channels arrive as 12 bytes, 8 as 18.
  const struct
  {
    // After the two leading bytes each channel takes two, up to 8: 17 bytes carry (17 - 2) / 2 =
    // 7, and the odd byte is ignored. Lengths below 2 must give 0 and not a negative count.
    int length, carried;
  } cases[] = {{0, 0}, {2, 0}, {3, 0}, {4, 1}, {12, 5}, {17, 7}, {18, 8}, {20, 8}};
  for (const auto& c : cases) {
    std::array<int, 8> ch{};
    // Channels that the reply does not carry must keep this -1, so the caller can tell them from a
    // real 0.
    ch.fill(-1);
    EXPECT_EQ(ReceiverChannels(p, c.length, ch), c.carried) << c.length;
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(ch[size_t(i)], i < c.carried ? (3 + 2 * i) * 256 + 2 + 2 * i : -1) << c.length << " " << i;
  }
}

TEST(ParameterSet, AWriteTakesTheBankTheVersionAndTheBoardsOwnBytes)
{
  ParameterSet shown, board;
  for (int i = 0; i < ParameterSet::kSize; ++i) {
    // The two patterns run against each other, so the source of a byte can be told: offset 79 has
    // 79 in the shown set and 121 in the board's.
    shown[i] = uint8_t(i);
    board[i] = uint8_t(200 - i);
  }
  // The result mixes three sources: the bank from the argument, the bytes 79 to 82 from the board,
  // and the rest from the shown set, apart from the version byte, which is set to 75 whatever
  // either set holds.
  const ParameterSet out = shown.ForWrite(board, 3);
  for (int i = 0; i < ParameterSet::kSize; ++i) {
    SCOPED_TRACE(i);
    if (i == ParameterSet::kBank)
      EXPECT_EQ(out[i], 3);
    else if (i == ParameterSet::kVersionByte)
      EXPECT_EQ(out[i], 75);
    else if (i >= 79 && i <= 82)
      EXPECT_EQ(out[i], board[i]) << "the board's own bytes";
    else
      EXPECT_EQ(out[i], shown[i]);
  }
}

} // namespace
