#pragma once
#include "debug/Recording.h"
#include "debug/ScopePlot.h"

#include <QDialog>
#include <functional>

class Dialogs;
class QCheckBox;
class QComboBox;
class QLabel;
class QLayout;
class QPushButton;
class QSpinBox;
class QTimer;
class QTreeWidget;
class QVBoxLayout;
class SpectrumPlot;

// "Compare recordings": a second recording laid over the chart's own (live
// or loaded), before and after a change of the tuning. Recording 2 is drawn
// in lighter shades of the same channels, its first sample at the position
// "2 starts at" gives (Shift and drag on the chart moves it; "Align 2 at A"
// moves the point of 2 under cursor B onto cursor A). The cursors A and B
// show, for every visible channel, both recordings' values there and the
// differences, and the time between them; the spectrum shows a chosen
// channel of each, over the cursors' span when they are on; and when both
// recordings are sessions that read a parameter set, what differs between
// the sets.
class ScopeCompare : public QDialog
{
  Q_OBJECT
public:
  ScopeCompare(ScopePlot& chart, const QList<ScopeSeries*>& series, const SampleStore& first,
               Dialogs& dialogs, QWidget* parent = nullptr);
  ~ScopeCompare() override;

  // What shows the differences of two parameter sets (95 bytes each).
  using DiffViewFactory =
      std::function<QWidget*(const QByteArray& first, const QByteArray& second, QWidget* parent)>;
  void SetParameterDiffView(DiffViewFactory factory);
  // The parameter set recording 1 read, when it came from a session.
  void SetFirstParameterSet(const QByteArray& set);
  // Loads a file into the chart as recording 1 (the panel's import); false
  // when it could not be read (the panel has said why).
  void SetFirstLoader(std::function<bool(const QString& path)> loader) { m_loadFirst = std::move(loader); }

  // Reads path as recording 2; on failure an "Error" box names the file and
  // the reason, and what was shown stays.
  bool LoadSecond(const QString& path);
  const Recording* Second() const { return m_second.get(); }
  // Recording 1 changed (new samples, loaded anew): the readouts follow.
  void FirstChanged();
  // The cursors' readout afresh, and the spectrum a moment later: a cursor
  // dragged over a long recording does not wait for a transform at every step.
  void Refresh();
  void RefreshSpectrum();

private:
  QWidget* buildRecordings();
  QLayout* buildPlacement();
  void buildReadout(QVBoxLayout* col);
  void buildSpectrum(QVBoxLayout* col);
  QWidget* buildParameters();
  void connectControls();
  void offsetChanged(int offset);
  void cursorsToggled(bool on);
  void align();
  void showParameters();
  QString deltaTime(const SampleStore& s, double a, double b, double offset) const;

  ScopePlot& m_chart;
  const QList<ScopeSeries*>& m_series;
  const SampleStore& m_first;
  Dialogs& m_dialogs;
  std::unique_ptr<Recording> m_second;
  QByteArray m_firstSet;
  DiffViewFactory m_diffView;
  std::function<bool(const QString&)> m_loadFirst;
  QPushButton* m_bLoadFirst = nullptr;
  QPushButton* m_bLoadSecond = nullptr;
  QLabel* m_lSecond = nullptr;
  QSpinBox* m_seOffset = nullptr;
  QPushButton* m_bAlign = nullptr;
  QCheckBox* m_cbCursors = nullptr;
  QLabel* m_lDeltaT = nullptr;
  QTreeWidget* m_tReadout = nullptr;
  QComboBox* m_cbSpectrumChannel = nullptr;
  SpectrumPlot* m_spectrum = nullptr;
  QLabel* m_lPeaks = nullptr;
  QLabel* m_lParams = nullptr;
  QWidget* m_paramDiff = nullptr; // the diff view, while both sets are known
  QVBoxLayout* m_paramBox = nullptr;
  QTimer* m_spectrumTimer = nullptr;
  QString m_lastDir;
};
