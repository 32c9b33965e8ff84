#pragma once
#include <QElapsedTimer>
#include <QWidget>

#include "firmware/Bootloader.h"

class QLabel;
class QProgressBar;
class QTimer;

// The running update's phase and a bar, shown over a corner of its parent
// (the terminal). It shows itself when an update starts and keeps the result
// until the next one.
class FlashProgress : public QWidget
{
  Q_OBJECT
public:
  explicit FlashProgress(QWidget* parent = nullptr);
  void follow(Bootloader& bootloader);
  void show(Bootloader::Phase phase, int percent);

  QString phaseText() const;
  int value() const;

  static QString PhaseName(Bootloader::Phase phase);

private:
  void place();
  void apply();

  QLabel* m_label;
  QProgressBar* m_bar;
  // The bar follows at most five times a second; a phase change shows at once.
  QTimer* m_later;
  QElapsedTimer m_sinceShown;
  Bootloader::Phase m_phase = Bootloader::Phase::Idle;
  Bootloader::Phase m_shownPhase = Bootloader::Phase::Idle;
  int m_percent = 0;
};
