#pragma once
#include "debug/SampleStore.h"
#include "debug/ScopePlot.h"

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>

class CsvImport;
class DebugMonitor;
class ScopeCompare;
struct Recording;
class Dialogs;
class Waiter;
class QGroupBox;
class QListWidget;
class QPushButton;
class QScrollBar;
class QSpinBox;

// The debug window's scope: the chart with its scroll bar and "BACK" button,
// and the controls the window places in its bottom panel: the group
// "Osciloskop" (START/PAUSE, STOP, the number of points), the channel list
// and the two CSV buttons. Every sample lives in the panel's SampleStore; the
// chart, the scroll bar and the export read it from there.
class ScopePanel : public QWidget
{
  Q_OBJECT
public:
  ScopePanel(DebugMonitor& core, Dialogs& dialogs, Waiter& waiter, QWidget* parent = nullptr);
  ~ScopePanel() override;

  // The series, one for each channel, in channel order.
  const QList<ScopeSeries*>& series() const { return Series; }
  // The controls the debug window places in its bottom panel; the chart
  // with its scroll bar and "BACK" stays in this panel.
  struct Placed
  {
    ScopePlot* Chart1;
    QGroupBox* GroupOsciloskop;
    QPushButton* BStart;
    QPushButton* BStop;
    QSpinBox* SEAnzahlPunkte;
    QListWidget* ChartListBox1;
    QPushButton* BExportCSV;
    QPushButton* BLoadCSV;
    QPushButton* BCompare; // "Porovnat...": the comparison of two recordings
  };
  Placed placed() const;

  bool Recording() const { return m_recording; }
  qint32 SampleIndex() const { return m_sampleIndex; }
  bool ClearOnStart() const { return m_clearOnStart; }
  const SampleStore& Store() const { return m_store; }

  // Where AddSample takes the receive time of the reply (µs, a clock that
  // does not go back): the port's stamp, so a replay records the recorded
  // times. Without one, the time of the call.
  void SetReceiveClock(std::function<qint64()> clock) { m_receiveClock = std::move(clock); }
  // The receive dispatch's steps for a 'D' reply while recording.
  void AddSample();
  void ChartPoint(int channel, int16_t value);

  // The channel list shows the series afresh (titles, ticks).
  void ReReadSeries();
  // The series' titles follow the channel names.
  void TitlesChanged();
  // Bit i set: series i is drawn.
  quint32 VisibleMask() const;
  // The part of the window that full-chart mode hides.
  void SetBottomPanel(QWidget* panel) { m_bottomPanel = panel; }

  // User events.
  void BStartClick();
  void BStopClick();
  void SEAnzahlPunkteChange();
  void Chart1DblClick();
  void BFullScreenClick();
  void BExportCSVClick();
  void BLoadCSVClick();
  void BCompareClick();

  // The comparison window, once opened (null before).
  ScopeCompare* Compare() const { return m_compare; }
  // What shows two parameter sets' differences in the comparison window.
  using DiffViewFactory =
      std::function<QWidget*(const QByteArray& first, const QByteArray& second, QWidget* parent)>;
  void SetParameterDiffView(DiffViewFactory factory) { m_diffView = std::move(factory); }
  // A CSV file or a session recording into the chart, as an import does; an
  // "Error" box says why one cannot be read. A session's parameter set is
  // kept for the comparison.
  bool LoadRecording(const QString& path);

Q_SIGNALS:
  // A tick or a name in the channel list changed: the name labels follow.
  void channelListChanged();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  // Controls, named as the users' documentation names them.
  ScopePlot* Chart1 = nullptr;
  QScrollBar* ChartScrollBar1 = nullptr;
  QPushButton* BFullScreen = nullptr;
  QGroupBox* GroupOsciloskop = nullptr;
  QPushButton* BStart = nullptr;
  QPushButton* BStop = nullptr;
  QSpinBox* SEAnzahlPunkte = nullptr;
  QListWidget* ChartListBox1 = nullptr;
  QPushButton* BExportCSV = nullptr;
  QPushButton* BLoadCSV = nullptr;
  QPushButton* BCompare = nullptr;
  QList<ScopeSeries*> Series;

  void buildChart();
  void buildOsciloskop();
  void buildChannelList();
  // Loading a CSV file: the series the file's columns fill, then its lines a
  // slice at a time (Cancel keeps what was read).
  void prepareImport(const CsvImport& in);
  void readImport(CsvImport& in, const QString& path);
  int pointsN() const;
  void setBottomAxis(double min, double max);
  void setScrollBar(int min, int max, int position);
  void scrollTo(int position);
  void showError(const QString& caption, const QString& text);

  DebugMonitor& m_core;
  Dialogs& m_dialogs;
  Waiter& m_waiter;
  SampleStore m_store;
  QWidget* m_bottomPanel = nullptr;
  bool m_recording = false;
  qint32 m_sampleIndex = 1;
  bool m_clearOnStart = true;
  bool m_settingScroll = false;
  bool m_importing = false;
  QString m_lastDir;
  std::function<qint64()> m_receiveClock;
  ScopeCompare* m_compare = nullptr;
  DiffViewFactory m_diffView;
  QByteArray m_parameterSet; // read in the session the chart was loaded from
};
