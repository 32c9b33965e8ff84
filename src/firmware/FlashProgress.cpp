/*
 * Turns the bootloader's progress reports into a small label and bar. The signal connected in
 * follow() calls show(), which stores the newest phase and percent and either runs apply() at once
 * or leaves that to a single-shot timer. apply() carries the stored state to the widgets and
 * decides whether the display is visible. The read-back methods ask the widgets, so they tell what
 * is drawn, which can lag behind the last report.
 */
#include "firmware/FlashProgress.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <algorithm>

FlashProgress::FlashProgress(QWidget* parent) : QWidget(parent)
{
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 2, 4, 2);
  m_label = new QLabel(this);
  m_label->setMinimumWidth(160);
  m_bar = new QProgressBar(this);
  m_bar->setRange(0, 100);
  row->addWidget(m_label);
  row->addWidget(m_bar, 1);
  m_later = new QTimer(this);
  m_later->setSingleShot(true);
  connect(m_later, &QTimer::timeout, this, &FlashProgress::apply);
  m_hide = new QTimer(this);
  m_hide->setSingleShot(true);
  connect(m_hide, &QTimer::timeout, this, [this] { setVisible(false); });
  setAutoFillBackground(true);
  setFixedSize(340, 26);
  setVisible(false);
}

void FlashProgress::place()
{
  // With a parent 800 wide, x is 800 - 340 - 24 = 436. Without a parent the position is left
  // alone.
  if (QWidget* p = parentWidget())
    move(p->width() - width() - 24, 6);
  raise();
}

void FlashProgress::follow(Bootloader& bootloader)
{
  connect(&bootloader, &Bootloader::progressChanged, this,
          [this](Bootloader::Phase phase, int percent) { show(phase, percent); });
}

QString FlashProgress::PhaseName(Bootloader::Phase phase)
{
  switch (phase) {
  case Bootloader::Phase::Idle:
    return {};
  case Bootloader::Phase::Connecting:
    return tr("Connecting to the bootloader");
  case Bootloader::Phase::Erasing:
    return tr("Erasing");
  case Bootloader::Phase::Writing:
    return tr("Writing");
  case Bootloader::Phase::Verifying:
    return tr("Verifying");
  case Bootloader::Phase::Finished:
    return tr("Update finished");
  case Bootloader::Phase::Failed:
    return tr("Update failed");
  }
  return {};
}

void FlashProgress::show(Bootloader::Phase phase, int percent)
{
  constexpr int kEveryMs = 200;
  m_phase = phase;
  m_percent = percent;
  // A report 50 ms after the last redraw starts the timer for the remaining 150 ms. Further
  // reports until then only replace the stored values, so the timer draws the newest one.
  if (phase != m_shownPhase || percent >= 100 || !m_sinceShown.isValid() ||
      m_sinceShown.elapsed() >= kEveryMs)
    apply();
  else if (!m_later->isActive())
    m_later->start(int(kEveryMs - m_sinceShown.elapsed()));
}

void FlashProgress::apply()
{
  // This redraw already covers whatever the pending timer would have drawn.
  m_later->stop();
  m_sinceShown.start();
  m_shownPhase = m_phase;
  // Placed anew at each redraw, because the parent's width may have changed since the last one.
  place();
  m_label->setText(PhaseName(m_phase));
  // Connecting and erasing have no measurable progress: the bar just moves.
  const bool busy = m_phase == Bootloader::Phase::Connecting || m_phase == Bootloader::Phase::Erasing;
  // A range of 0 to 0 puts QProgressBar into its busy animation; busy() recognises that state by
  // the maximum of 0.
  m_bar->setRange(0, busy ? 0 : 100);
  if (!busy)
    m_bar->setValue(std::clamp(m_percent, 0, 100));
  const bool ended = m_phase == Bootloader::Phase::Finished || m_phase == Bootloader::Phase::Failed;
  if (m_phase == Bootloader::Phase::Idle) {
    m_hide->stop();
    setVisible(false);
  } else if (ended) {
    setVisible(true);
    m_hide->start(m_hideAfterMs);
  } else {
    // A hide timer still running from an earlier result would otherwise take the display away in
    // the middle of the new run.
    m_hide->stop();
    setVisible(true);
  }
}

QString FlashProgress::phaseText() const
{
  return m_label->text();
}

int FlashProgress::value() const
{
  return m_bar->value();
}

bool FlashProgress::busy() const
{
  return m_bar->maximum() == 0;
}
