#include "params/TFVL_Config.h"

#include "link/ComLink.h"

#include <QLabel>
#include <QSpinBox>
#include <QStackedLayout>
#include <QTabWidget>
#include <QVBoxLayout>

TFVL_Config::TFVL_Config(ComLink& link, QWidget* parent) : QDialog(parent), m_link(link)
{
  setWindowTitle("Settings");
  auto* col = new QVBoxLayout(this);
  SE_ParamSet = new QSpinBox(this);
  SE_ParamSet->setRange(0, 5);
  SE_ParamSet->setValue(1);
  col->addWidget(SE_ParamSet);
  auto* stack = new QWidget(this);
  auto* layers = new QStackedLayout(stack);
  layers->setStackingMode(QStackedLayout::StackAll);
  PageControl1 = new QTabWidget(stack);
  TabMotorMixer = new QWidget(PageControl1);
  m_noData = new QLabel("Keine Daten empfangen / no data received", stack);
  m_noData->setAlignment(Qt::AlignCenter);
  layers->addWidget(PageControl1);
  layers->addWidget(m_noData);
  col->addWidget(stack, 1);
  PageControl1->hide();
}

void TFVL_Config::ReceiveParameterSet(const uint8_t* payload, int length)
{
  Q_UNUSED(payload);
  Q_UNUSED(length);
  ++m_setsReceived;
}

void TFVL_Config::CheckBitMaskGroups() {}

void TFVL_Config::ParameterSetWritten(const uint8_t* payload, int length)
{
  Q_UNUSED(payload);
  Q_UNUSED(length);
}

void TFVL_Config::ShowReceiverChannels(const uint8_t* payload, int length)
{
  Q_UNUSED(payload);
  Q_UNUSED(length);
  if (isVisible())
    ++m_channelReplies;
}

void TFVL_Config::MixerTableRead(const uint8_t* payload, int length)
{
  Q_UNUSED(payload);
  Q_UNUSED(length);
}

void TFVL_Config::MixerTableWritten(const uint8_t* payload, int length)
{
  Q_UNUSED(payload);
  Q_UNUSED(length);
}

void TFVL_Config::SetMixerTabVisible(bool visible)
{
  m_mixerTabVisible = visible;
  const int i = PageControl1->indexOf(TabMotorMixer);
  if (visible && i < 0)
    PageControl1->addTab(TabMotorMixer, "Mixer");
  else if (!visible && i >= 0)
    PageControl1->removeTab(i);
}

bool TFVL_Config::MixerTabVisible() const
{
  return m_mixerTabVisible;
}
