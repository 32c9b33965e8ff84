#pragma once
#include <QDialog>
#include <cstdint>

class ComLink;
class QLabel;
class QSpinBox;
class QTabWidget;
class QWidget;

class TFVL_Config : public QDialog
{
  Q_OBJECT
public:
  explicit TFVL_Config(ComLink& link, QWidget* parent = nullptr);

  // The tabs of the parameter set; hidden until a set of the supported
  // revision has arrived.
  QTabWidget* PageControl1 = nullptr;
  QWidget* TabMotorMixer = nullptr;
  // Bank of the set shown (1..5; 0 is the board's default set).
  QSpinBox* SE_ParamSet = nullptr;

  // Replies handed over by the receive dispatch, with the decoded length.
  // 'Q' of the supported revision: the set as the board sent it.
  void ReceiveParameterSet(const uint8_t* payload, int length);
  // Lets the two bit-pattern groups follow their fields.
  void CheckBitMaskGroups();
  // 'S': the board took the set.
  void ParameterSetWritten(const uint8_t* payload, int length);
  // 'P': the receiver channels.
  void ShowReceiverChannels(const uint8_t* payload, int length);
  // 'N': the mixer table read from the board; 'M': the answer to a mixer write.
  void MixerTableRead(const uint8_t* payload, int length);
  void MixerTableWritten(const uint8_t* payload, int length);

  // Shows or hides the mixer tab (the debug window's settings button decides).
  void SetMixerTabVisible(bool visible);
  bool MixerTabVisible() const;

  // How many replies of each kind arrived; the parameter pages fill them in.
  int setsReceived() const { return m_setsReceived; }
  int channelReplies() const { return m_channelReplies; }

private:
  ComLink& m_link;
  QLabel* m_noData = nullptr;
  int m_setsReceived = 0;
  int m_channelReplies = 0;
  bool m_mixerTabVisible = false;
};
