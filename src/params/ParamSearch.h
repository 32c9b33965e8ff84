#pragma once
#include <QList>
#include <QString>

// Every control of the parameter window a user may look for, across its
// pages: the 66 value fields, the eight channels, the name and the items of
// the configuration group, found by name ("CBGyro_P") and by caption.
struct ParamSearchEntry
{
  QString name;        // the control's object name; "CBGlobalConfig.N" for item N of the group
  QString label;       // its caption in the window
  QString page;        // the tab it is on
  int field = -1;      // value field index, -1 for the others
  int configItem = -1; // item of the configuration group, -1 for the others
};

const QList<ParamSearchEntry>& ParamSearchEntries();

// The entries matching text: every word of it is found, case and accents
// aside ("hohe" finds "Höhe"), in the name, the caption or the page. An
// empty text matches nothing.
QList<ParamSearchEntry> FindParameters(const QString& text);
// "Gyro P — Gyro (CBGyro_P)", as the search list shows an entry.
QString ParamSearchText(const ParamSearchEntry& entry);
