#pragma once
#include "firmware/Bootloader.h"

#include <QElapsedTimer>
#include <QWidget>

class QLabel;
class QProgressBar;
class QTimer;

// The running update's phase and a bar, shown over a corner of its parent
// (the terminal). It shows itself when an update starts, keeps the result a
// few seconds after the end and then goes away; a maintenance run that ends
// (phase Idle) takes it away at once.
class FlashProgress : public QWidget
{
  Q_OBJECT
public:
  explicit FlashProgress(QWidget* parent = nullptr);
  void follow(Bootloader& bootloader);
  void show(Bootloader::Phase phase, int percent);

  QString phaseText() const;
  int value() const;
  // The bar moves without a value (connecting, erasing).
  bool busy() const;
  // How long the result stays after the end.
  void setHideAfter(int ms) { m_hideAfterMs = ms; }
  static constexpr int kHideAfterMs = 3000;

  static QString PhaseName(Bootloader::Phase phase);

private:
  void place();
  void apply();

  QLabel* m_label;
  QProgressBar* m_bar;
  // The bar follows at most five times a second; a phase change shows at once.
  QTimer* m_later;
  QTimer* m_hide;
  int m_hideAfterMs = kHideAfterMs;
  QElapsedTimer m_sinceShown;
  Bootloader::Phase m_phase = Bootloader::Phase::Idle;
  Bootloader::Phase m_shownPhase = Bootloader::Phase::Idle;
  int m_percent = 0;
};
