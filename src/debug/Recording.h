#pragma once
#include "debug/SampleStore.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

// A recording of the debug values read back from a file, for laying two of
// them over each other: a CSV file of the chart (its export, --record-csv)
// or a session recording (--record, "Record session..."). A session is read
// through the program's own receive path: its received bytes go through the
// packet reader and the receive dispatch, every 'D' reply is a sample at its
// recorded time, the 'A' replies name the channels, and the last parameter
// set the flight controller sent ('Q', the supported revision) is kept.
struct Recording
{
  enum class Kind { Csv, Session };

  QString path;
  Kind kind = Kind::Csv;
  std::unique_ptr<SampleStore> store = std::make_unique<SampleStore>();
  QStringList titles; // one per channel, 32
  int channels = 0;   // the channels the file fills (a session: 32)
  // The last parameter set read in the session (95 bytes), empty when none.
  QByteArray parameterSet;
  qint64 skipped = 0; // CSV values that were no number, or missing
  // A session that ends inside a record, or has a damaged one: read up to there.
  QString warning;

  // Which kind a file is, by its first bytes.
  static bool IsSession(const QString& path);
  // Reads the file whole. False with error naming the file and the reason.
  bool Load(const QString& path, QString* error);
  // Seconds from the first sample to the last, by their receive times; -1
  // when the recording has none.
  double Seconds() const;

private:
  bool loadCsv(const QString& path, QString* error);
  bool loadSession(const QString& path, QString* error);
};
