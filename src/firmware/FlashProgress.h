#pragma once
#include <QWidget>

#include "firmware/Bootloader.h"

class QLabel;
class QProgressBar;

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

  QLabel* m_label;
  QProgressBar* m_bar;
};
