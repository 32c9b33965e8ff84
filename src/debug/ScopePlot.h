#pragma once
#include "debug/ColumnReducer.h"
#include "debug/SampleStore.h"

#include <QColor>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QWidget>

class QFontMetrics;
class QPainter;
class QRubberBand;

// One channel's line on the chart: its title, colour, whether it is drawn
// and whether the legend lists it.
class ScopeSeries : public QObject
{
  Q_OBJECT
public:
  using QObject::QObject;
  QString name() const { return m_name; }
  void setName(const QString& name);
  QColor color() const { return m_color; }
  void setColor(const QColor& c);
  bool isVisible() const { return m_visible; }
  void setVisible(bool on);
  bool inLegend() const { return m_inLegend; }
  void setInLegend(bool on);

Q_SIGNALS:
  void changed();

private:
  QString m_name;
  QColor m_color = Qt::white;
  bool m_visible = true;
  bool m_inLegend = true;
};

// The scope chart: black, the series against the right axis, the horizontal
// axis in sample positions, the legend on the right. It draws only the
// visible range of the store, reduced per pixel column (ColumnReducer), so a
// redraw costs the same at any length of the recording.
//
// Mouse: drag a box to the lower right to zoom into it, drag to the left to
// zoom back out; drag with the right button to pan sideways; the wheel zooms
// the horizontal axis around the pointer, out at most to the whole
// recording. A double click is reported. Keys (once the chart has the
// focus): Home shows the whole recording, + and - zoom, the arrows pan by a
// tenth of the axis.
class ScopePlot : public QWidget
{
  Q_OBJECT
public:
  ScopePlot(const SampleStore& store, const QList<ScopeSeries*>& series, QWidget* parent = nullptr);

  // The horizontal axis' limits.
  void SetBottomAxis(double min, double max);
  double BottomMin() const { return m_xMin; }
  double BottomMax() const { return m_xMax; }
  // Back to an automatic right axis (ends a zoom).
  void SetRightAxisAutomatic();
  // The whole recording on the horizontal axis, from its first sample to its
  // last, through the same per-column reduction as any other view.
  void ShowWholeRecording();
  // Zooms the horizontal axis by factor (below 1 zooms in) around position
  // at, within the whole recording once the view would be wider than it.
  void ZoomBottomAxis(double factor, double at);
  bool Zoomed() const { return m_yZoomed; }
  double RightMin() const { return m_yBottom; }
  double RightMax() const { return m_yTop; }

  // The plot area inside the widget, and how samples map onto it, as of the
  // last paint (or layout).
  QRect PlotArea() const;
  PlotMapping Mapping() const;

  // Draws one channel's line, clipped to the plot area. The last point is
  // drawn on its own as well: the painter leaves out the end pixel of a line.
  static void DrawLine(QPainter& p, const QList<QPoint>& line, const PlotMapping& map, const QColor& colour);

  // Where the legend lists each series it names (index into the series),
  // last series first, in as many columns as the chart's height needs.
  struct LegendEntry
  {
    int series;
    QRect rect;
  };
  QList<LegendEntry> LegendEntries() const;

  // Every sample drawn instead of the reduced line; for comparisons.
  void SetReduced(bool on) { m_reduced = on; }

  // A second recording laid over the first (ScopePlotCompare.cpp): drawn
  // underneath through the same reduction, each channel in a lighter shade
  // of its series' colour, its sample at position x drawn at x + offset.
  // Null: none.
  void SetOverlay(const SampleStore* store, double offset);
  const SampleStore* Overlay() const { return m_overlay; }
  double OverlayOffset() const { return m_overlayOffset; }
  static QColor OverlayColour(const QColor& seriesColour);
  // The A/B cursors, two positions on the horizontal axis. Drag one with
  // the left button; with the pointer over the chart, A and B put them there.
  void SetCursors(bool on, double a, double b);
  bool CursorsOn() const { return m_cursorsOn; }
  double CursorA() const { return m_cursorA; }
  double CursorB() const { return m_cursorB; }

Q_SIGNALS:
  void doubleClicked();
  // The user zoomed or panned the horizontal axis.
  void bottomAxisChangedByUser();
  // The user moved a cursor, or (Shift and the left button) the overlay.
  void cursorsMovedByUser();
  void overlayMovedByUser(double offset);

protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

private:
  // A frame's three layers: grid and axis labels, the lines, the legend.
  void paintAxes(QPainter& p, const PlotMapping& map, const QFontMetrics& fm);
  void paintLines(QPainter& p, const PlotMapping& map);
  void paintLegend(QPainter& p, const QFontMetrics& fm);
  void autoScale(const PlotMapping& xOnly);
  // The overlay and the cursors: true when they took the event.
  void paintOverlay(QPainter& p, const PlotMapping& map, quint32 shown);
  void paintCursors(QPainter& p, const PlotMapping& map);
  bool overlayRange(const PlotMapping& xOnly, quint32 shown, int& lo, int& hi) const;
  bool comparePress(QMouseEvent* e);
  bool compareMove(QMouseEvent* e);
  bool compareRelease(QMouseEvent* e);
  bool compareKey(QKeyEvent* e);
  double positionAt(int x) const;
  int legendWidth() const;
  static double niceStep(double span, int maxTicks, double minStep);

  const SampleStore& m_store;
  const QList<ScopeSeries*>& m_series;
  double m_xMin = 1, m_xMax = 20;
  double m_yBottom = -10, m_yTop = 10;
  bool m_yZoomed = false;
  bool m_reduced = true;
  QRubberBand* m_band = nullptr;
  QPoint m_pressAt;
  Qt::MouseButton m_dragButton = Qt::NoButton;
  double m_panFromMin = 0, m_panFromMax = 0;
  double m_unzoomMin = 1, m_unzoomMax = 20;
  const SampleStore* m_overlay = nullptr;
  double m_overlayOffset = 0;
  bool m_cursorsOn = false;
  double m_cursorA = 0, m_cursorB = 0;
  enum class CompareDrag { None, CursorA, CursorB, Overlay } m_compareDrag = CompareDrag::None;
  double m_dragFromOffset = 0;
};
