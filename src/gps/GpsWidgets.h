#pragma once
#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>
#include <array>

// The display pieces of the GPS window. Column i of every row sits at
// x = 22 * i (bars 20 px wide, 2 px apart), so lamps, bars and numbers of a
// channel line up.
namespace gpsui {

constexpr int kColumns = 16;
constexpr int kPitch = 22;
constexpr int kBarWidth = 20;

// SVInfo: one bar per channel, 0..50 dBHz, on black.
class SignalBars : public QWidget
{
  Q_OBJECT
public:
  static constexpr int kMaximum = 50;
  explicit SignalBars(QWidget* parent = nullptr);
  void setValue(int column, int value, const QColor& colour);
  int value(int column) const { return m_values[column]; }
  // The satellite's number in that column, for screen readers; empty when
  // the channel has none.
  void setLabel(int column, const QString& label);
  QString label(int column) const { return m_labels[column]; }
  QSize sizeHint() const override { return {kColumns * kPitch, 150}; }
  QSize minimumSizeHint() const override { return sizeHint(); }

protected:
  void paintEvent(QPaintEvent*) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

private:
  std::array<int, kColumns> m_values{};
  std::array<QColor, kColumns> m_colours{};
  std::array<QString, kColumns> m_labels;
};

// VrScale1: the fixed 0..50 scale beside the bars.
class Scale : public QWidget
{
  Q_OBJECT
public:
  explicit Scale(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {26, 150}; }
  QSize minimumSizeHint() const override { return sizeHint(); }

protected:
  void paintEvent(QPaintEvent*) override;
};

// SV_Leds: a lamp per channel, lit when its satellite is used.
class LampRow : public QWidget
{
  Q_OBJECT
public:
  explicit LampRow(QWidget* parent = nullptr);
  void setOn(int column, bool on);
  bool isOn(int column) const { return m_on[column]; }
  QSize sizeHint() const override { return {kColumns * kPitch, 14}; }
  QSize minimumSizeHint() const override { return sizeHint(); }

protected:
  void paintEvent(QPaintEvent*) override;

private:
  std::array<bool, kColumns> m_on{};
};

// A row of 16 two-digit number displays, transparent on the window's black.
class NumberRow : public QWidget
{
  Q_OBJECT
public:
  explicit NumberRow(QWidget* parent = nullptr);
  void setNumber(int column, const QString& text, const QColor& colour);
  QString text(int column) const { return m_texts[column]; }
  QColor colour(int column) const { return m_colours[column]; }
  QSize sizeHint() const override { return {kColumns * kPitch + 3, 14}; }
  QSize minimumSizeHint() const override { return sizeHint(); }

protected:
  void paintEvent(QPaintEvent*) override;

private:
  std::array<QString, kColumns> m_texts;
  std::array<QColor, kColumns> m_colours;
};

// The sky as seen from the receiver: north up, east right, the horizon on
// the outer ring, the zenith in the middle; one dot per satellite with its id.
class SkyPlot : public QWidget
{
  Q_OBJECT
public:
  struct Satellite
  {
    int id = 0;
    int elevation = 0;
    int azimuth = 0;
    QColor colour;
  };
  explicit SkyPlot(QWidget* parent = nullptr);
  void setSatellites(const QList<Satellite>& satellites);
  const QList<Satellite>& satellites() const { return m_satellites; }
  // Where a satellite is drawn, in widget coordinates.
  QPointF position(int elevation, int azimuth) const;
  QSize sizeHint() const override { return {230, 230}; }
  QSize minimumSizeHint() const override { return {180, 180}; }

protected:
  void paintEvent(QPaintEvent*) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

private:
  QList<Satellite> m_satellites;
};

} // namespace gpsui
