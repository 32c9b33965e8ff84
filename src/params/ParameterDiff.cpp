/*
 * Compares two parameter sets, mixer grids or mixer records, lists the differences as rows of
 * text, and copies chosen rows of a set diff onto a set. For sets, three helpers append to one
 * list in turn, which fixes the row order. A set's row carries the offset of its byte, and a bit
 * number where single bits are compared; applied() works from these and takes the values from the
 * new set, not from the row's text. Mixer rows carry offset -1 and so never reach a parameter set.
 */
#include "params/ParameterDiff.h"

#include <algorithm>

namespace {

QString onOff(bool on)
{
  return on ? QStringLiteral("on") : QStringLiteral("off");
}

QString byteField(int offset)
{
  return QStringLiteral("byte %1").arg(offset);
}

// Adds one row per differing bit. From 0x05 to 0x06, bit 0 goes from on to off and bit 1 from off
// to on, while bit 2 gives no row. Both text arrays need at least named entries; higher bits are
// labelled by number.
void bits(ParameterDiff& d, int offset, uint8_t a, uint8_t b, const char* const* fields,
          const char* const* labels, int named)
{
  for (int bit = 0; bit < 8; ++bit) {
    const bool x = (a >> bit) & 1, y = (b >> bit) & 1;
    if (x == y)
      continue;
    if (bit < named)
      d.changes.append(
          {offset, QString::fromUtf8(fields[bit]), QString::fromUtf8(labels[bit]), onOff(x), onOff(y), bit});
    else
      d.changes.append({offset, QStringLiteral("byte %1 bit %2").arg(offset).arg(bit), QString(), onOff(x),
                        onOff(y), bit});
  }
}

} // namespace

// Starts from oldSet and takes over only what the rows point at, so newSet has to be the set the
// diff was made with. Differences whose rows were left out keep their old value.
ParameterSet ParameterDiff::applied(const ParameterSet& oldSet, const ParameterSet& newSet) const
{
  ParameterSet out = oldSet;
  for (const Change& c : changes) {
    if (c.offset < 0 || c.offset >= ParameterSet::kSize)
      continue;
    if (c.bit >= 0) {
      // Only the row's own bit is replaced, so bits of one byte can be chosen separately: old
      // 0x05, new 0x06 and only the row for bit 1 give 0x07.
      const uint8_t mask = uint8_t(1u << c.bit);
      out[c.offset] = uint8_t((out[c.offset] & ~mask) | (newSet[c.offset] & mask));
    } else if (c.field == "EName") {
      // The row's offset names just the first byte, so the whole name is copied here. The loop
      // also takes the byte right behind the name, and the second condition keeps it inside the
      // set.
      for (int o = ParameterSet::kName;
           o <= ParameterSet::kName + ParameterSet::kNameLength && o < ParameterSet::kSize; ++o)
        out[o] = newSet[o];
    } else {
      out[c.offset] = newSet[c.offset];
    }
  }
  return out;
}

// For a field marked poti, 251 to 254 read as "Poti 1" to "Poti 4", so 253 gives "Poti 3"; 250 and
// 255 stay plain numbers. The field index is not checked and must be valid.
QString ParamValueText(int field, uint8_t v)
{
  if (ParamFields()[size_t(field)].poti && v > 250 && v <= 254)
    return QStringLiteral("Poti %1").arg(v - 250);
  return QString::number(v);
}

namespace {

// Bank, revision, channel assignment and the global configuration bits.
void DiffHead(ParameterDiff& d, const ParameterSet& a, const ParameterSet& b)
{
  if (a[ParameterSet::kBank] != b[ParameterSet::kBank])
    d.changes.append(
        {ParameterSet::kBank, "SE_ParamSet", "Parametersatz", QString::number(a[0]), QString::number(b[0])});
  if (a[ParameterSet::kVersionByte] != b[ParameterSet::kVersionByte])
    d.changes.append(
        {ParameterSet::kVersionByte, byteField(1), "Version", QString::number(a[1]), QString::number(b[1])});
  for (int i = 0; i < 8; ++i) {
    const int o = ParameterSet::kChannels + i;
    if (a[o] != b[o])
      d.changes.append({o, kParamChannelFields[i],
                        QStringLiteral("Kan\u00e1ly / Channels: %1").arg(kParamChannelNames[i]),
                        QString::number(a[o]), QString::number(b[o])});
  }
  static const char* fields[8] = {"CBGlobalConfig 0", "CBGlobalConfig 1", "CBGlobalConfig 2",
                                  "CBGlobalConfig 3", "CBGlobalConfig 4", "CBGlobalConfig 5",
                                  "CBGlobalConfig 6", "CBGlobalConfig 7"};
  // All eight bits are named here, so none falls into the numbered form.
  bits(d, ParameterSet::kGlobalConfig, a[ParameterSet::kGlobalConfig], b[ParameterSet::kGlobalConfig], fields,
       kGlobalConfigItems, 8);
}

// The values of the pages, each under its page and label.
void DiffValues(ParameterDiff& d, const ParameterSet& a, const ParameterSet& b)
{
  const auto& fields = ParamFields();
  for (int i = 0; i < ParameterSet::kValueCount; ++i) {
    // The same i picks the byte and its description, so the order of ParamFields() must follow the
    // order of the value bytes.
    const int o = ParameterSet::kValues + i;
    if (a[o] != b[o]) {
      const ParamField& f = fields[size_t(i)];
      d.changes.append({o, QString::fromUtf8(f.name),
                        QString::fromUtf8(f.topic) + ": " + QString::fromUtf8(f.label),
                        ParamValueText(i, a[o]), ParamValueText(i, b[o])});
    }
  }
}

// Looping bits, the camera servo, the board's own bytes, the name and the last byte.
void DiffTail(ParameterDiff& d, const ParameterSet& a, const ParameterSet& b)
{
  static const char* loopFields[5] = {"LoopUp", "LoopDown", "LoopLeft", "LoopRight", "Chk3fachSchalter"};
  static const char* loopLabels[5] = {"Looping: up", "Looping: down", "Looping: left", "Looping: right",
                                      "Looping: 3-way switch"};
  // Only bits 0 to 4 have names; a difference in bits 5 to 7 still gets a row, labelled by byte
  // and bit.
  bits(d, ParameterSet::kLoopConfig, a[ParameterSet::kLoopConfig], b[ParameterSet::kLoopConfig], loopFields,
       loopLabels, 5);
  const int servo = ParameterSet::kServoNickInvert;
  if (a[servo] != b[servo]) {
    // Values other than 0 and 1 are shown as numbers, so a change from 1 to 2 reads "on" and "2"
    // rather than "on" twice.
    auto text = [](uint8_t v) { return v <= 1 ? onOff(v) : QString::number(v); };
    d.changes.append(
        {servo, "ChkServoNickInvert", "Kamera: Kompensation umkehren", text(a[servo]), text(b[servo])});
  }
  for (int o = 79; o <= 82; ++o)
    if (a[o] != b[o])
      d.changes.append({o, byteField(o), "board's own byte", QString::number(a[o]), QString::number(b[o])});
  // The name as one row; bytes behind its end that differ while the names
  // read the same (a board may leave something there) each as a byte.
  if (a.name() != b.name()) {
    // applied() recognises this row by the text "EName"; under another field name only the first
    // byte would be copied.
    d.changes.append({ParameterSet::kName, "EName", "Name", a.name(), b.name()});
  } else {
    // Done only when the names read the same, as the single name row already covers these bytes
    // otherwise.
    for (int o = ParameterSet::kName; o < ParameterSet::kName + ParameterSet::kNameLength; ++o)
      if (a[o] != b[o])
        d.changes.append({o, byteField(o), "after the name", QString::number(a[o]), QString::number(b[o])});
  }
  if (a[94] != b[94])
    d.changes.append({94, byteField(94), QString(), QString::number(a[94]), QString::number(b[94])});
}

} // namespace

ParameterDiff ParameterDiff::Of(const ParameterSet& a, const ParameterSet& b)
{
  ParameterDiff d;
  DiffHead(d, a, b);
  DiffValues(d, a, b);
  DiffTail(d, a, b);
  return d;
}

ParameterDiff ParameterDiff::Of(const MixerGrid& a, const MixerGrid& b)
{
  static const char* columns[4] = {"Gas", "Nick", "Roll", "Yaw"};
  ParameterDiff d;
  if (a.name != b.name)
    d.changes.append({-1, "EMixerName", "Mixer: Name", a.name, b.name});
  // Motors count from 1 in the text: f[0][1] appears as "Motor 1 Nick".
  for (int m = 0; m < MixerTable::kShownMotors; ++m)
    for (int c = 0; c < 4; ++c)
      if (a.f[size_t(m)][size_t(c)] != b.f[size_t(m)][size_t(c)])
        d.changes.append({-1, QStringLiteral("Motor %1 %2").arg(m + 1).arg(columns[c]), "Mixer",
                          QString::number(a.f[size_t(m)][size_t(c)]),
                          QString::number(b.f[size_t(m)][size_t(c)])});
  return d;
}

ParameterDiff ParameterDiff::Of(const MixerTable& a, const MixerTable& b)
{
  static const char* columns[4] = {"Gas", "Nick", "Roll", "Yaw"};
  ParameterDiff d;
  if (a.bytes[0] != b.bytes[0])
    d.changes.append(
        {-1, "byte 0", "Mixer: revision", QString::number(a.bytes[0]), QString::number(b.bytes[0])});
  bool nameBytes = false;
  // Compares raw bytes 1 to 12, padding included, so a row can appear even when both names look
  // alike.
  for (int i = MixerTable::kName; i < MixerTable::kFactors; ++i)
    nameBytes = nameBytes || a.bytes[size_t(i)] != b.bytes[size_t(i)];
  if (nameBytes)
    d.changes.append({-1, "EMixerName", "Mixer: Name", a.name(), b.name()});
  // Covers all 16 motors, unlike the grid comparison, which stops at the 12 on the tab.
  for (int m = 0; m < MixerTable::kMotors; ++m)
    for (int c = 0; c < 4; ++c)
      if (a.factor(m, c) != b.factor(m, c))
        d.changes.append({-1, QStringLiteral("Motor %1 %2").arg(m + 1).arg(columns[c]),
                          m < MixerTable::kShownMotors
                              ? QStringLiteral("Mixer")
                              : QStringLiteral("Mixer (not on the tab, always sent as -1)"),
                          QString::number(a.factor(m, c)), QString::number(b.factor(m, c))});
  return d;
}

QString ParameterDiff::text(const QString& oldName, const QString& newName) const
{
  if (changes.isEmpty())
    return QStringLiteral("No differences.\n");
  // Each column is as wide as its longest entry or its heading; 5 is the length of "Field".
  qsizetype wf = 5, wo = oldName.size(), wn = newName.size();
  for (const Change& c : changes) {
    wf = std::max(wf, c.field.size());
    wo = std::max(wo, c.oldValue.size());
    wn = std::max(wn, c.newValue.size());
  }
  auto row = [&](const QString& f, const QString& o, const QString& n, const QString& l) {
    QString line = f.leftJustified(wf + 2) + o.leftJustified(wo + 2) + n.leftJustified(wn + 2) + l;
    // Padding is cut from the end, so a row without a meaning stops right after its new value.
    while (line.endsWith(' '))
      line.chop(1);
    return line + '\n';
  };
  QString out = row("Field", oldName, newName, "Meaning");
  for (const Change& c : changes)
    out += row(c.field, c.oldValue, c.newValue, c.label);
  return out;
}
