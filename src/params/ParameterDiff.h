#pragma once
#include "params/MixerTable.h"
#include "params/ParameterSet.h"

#include <QList>
#include <QString>

// Names the window gives the controls outside the 66 value fields; the diff
// uses them so that a change reads as the window shows it.
inline constexpr const char* kParamChannelFields[8] = {"SE_Nick",  "SE_Roll",  "SE_Gas",   "SE_GIER",
                                                       "SE_Poti1", "SE_Poti2", "SE_Poti3", "SE_Poti4"};
inline constexpr const char* kParamChannelNames[8] = {"Nick",   "Roll",   "Gas",    "Gier",
                                                      "Poti 1", "Poti 2", "Poti 3", "Poti 4"};
inline constexpr const char* kGlobalConfigItems[8] = {
    "H\u00f6henregler",
    "H\u00f6henfunktion als Schalter",
    "Normal-Modus (sonst Heading Hold)",
    "Kompass",
    "Kompass: Ausrichtung fest",
    "GPS-Modul",
    "Neigungs\u00fcberwachung",
    "Drehraten\u00fcberwachung",
};

// What differs between two parameter sets (or two mixer tables), one row per
// control of the window: a value field by its name ("CBGyro_P"), the name
// ("EName"), a channel ("SE_Nick"), one item of the configuration group or
// one flip arrow. Bytes no control shows (the version, the board's own 79..82,
// the last byte) appear as "byte N". Values read as the window shows them:
// "Poti 2" for 252 where the field offers it, "on"/"off" for check items.
struct ParameterDiff
{
  struct Change
  {
    int offset = -1; // record offset (mixer: -1)
    QString field;   // the window's name for it
    QString label;   // what it means, as the window's caption says it
    QString oldValue;
    QString newValue;
    int bit = -1; // a row of one bit of the byte at offset (configuration, flips)
  };
  QList<Change> changes;

  bool isEmpty() const { return changes.isEmpty(); }
  qsizetype size() const { return changes.size(); }

  // Old is what is there now (the board, or what the window shows), new what would replace it.
  static ParameterDiff Of(const ParameterSet& oldSet, const ParameterSet& newSet);
  static ParameterDiff Of(const MixerGrid& oldGrid, const MixerGrid& newGrid);
  // Every byte of two mixer records that differs, as the board gets them:
  // the name, the revision (byte 0) and all 16 motors, also the four the
  // tab does not show; factors as signed numbers.
  static ParameterDiff Of(const MixerTable& oldTable, const MixerTable& newTable);
  // oldSet with only these rows taken from newSet (a row of a bit takes that
  // bit, the name row the whole name); rows of the mixer are passed over.
  ParameterSet applied(const ParameterSet& oldSet, const ParameterSet& newSet) const;
  // Both in one list: the set's rows first.
  void append(const ParameterDiff& other) { changes += other.changes; }

  // The rows as aligned text columns under a heading with the two names, for
  // the command line; "No differences." when there are none.
  QString text(const QString& oldName, const QString& newName) const;
};

// How the window shows a value byte of field index (0..65).
QString ParamValueText(int field, uint8_t value);
