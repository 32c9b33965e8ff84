#pragma once
#include <QByteArray>
#include <QString>
#include <cstdint>

// Who receives the replies. Every handler is called during the dispatch, with
// a pointer into the shared payload buffer and the number of bytes the frame
// actually carried (a multiple of three: the codec works in groups of three).
// Bytes beyond that length still hold what earlier frames left; a handler that
// wants the bytes later must copy them now.
class ReplyConsumer
{
public:
  virtual ~ReplyConsumer() = default;

  // 'D': debug values. ChartRecording/AddSample run first, then the values.
  virtual bool ChartRecording() { return false; }
  virtual void AddSample() {}
  virtual void ShowDebugValues(const uint8_t* payload, int length) {}
  // 'A': a channel label; text is payload byte 1 on, textLength bytes carried.
  virtual void ShowLabel(uint8_t index, const uint8_t* text, int textLength) {}
  // 'C': attitude for the 3D view.
  virtual void OnAttitudeReply(const uint8_t* payload, int length) {}
  // 'H': one line of the remote display (line below 4 only).
  virtual void ShowDisplayLine(int line, const uint8_t* chars, int charCount) {}
  // 'G': the polled board answered.
  virtual void OnLinkReply() {}
  // 'N', 'M', 'P', 'S': the parameter window.
  virtual void MixerTableRead(const uint8_t* payload, int length) {}
  virtual void MixerTableWritten(const uint8_t* payload, int length) {}
  virtual void ShowReceiverChannels(const uint8_t* payload, int length) {}
  virtual void ParameterSetWritten(const uint8_t* payload, int length) {}
  // 'Q' from the flight controller with the supported revision.
  virtual void ParameterSetAccepted(uint8_t setNumber, const uint8_t* payload, int length) {}
  // 'Q' from the flight controller with any other revision; text is the warning.
  virtual void ParameterSetIncompatible(uint8_t setNumber, const QString& text) {}
  // 'O' from the navigation board.
  virtual void ShowOsdData(const uint8_t* payload, int length) {}
  // 'V': version information of the board.
  virtual void OnVersionReply(const uint8_t* payload, int length) {}
  // 'I': status report.
  virtual void StatusReport(const uint8_t* payload, int length) {}
  // 'D', 'H' and 'I' are signs of life for the debug window's link watch.
  virtual void ResetSilentTicks() {}
};

// Checks each received packet, decodes its payload into the shared buffer and
// hands it to the consumer by the reply letter. It judges only one reply
// itself: a parameter set whose revision this tool does not support.
class ReceiveDispatcher
{
public:
  static constexpr int kPayloadSize = 2048;
  static constexpr uint8_t kParamSetRevision = 75;

  enum class Outcome { Dispatched, BadCheck, Ignored };

  ReceiveDispatcher(uint8_t (&payload)[kPayloadSize], uint8_t& boardAddress, uint8_t& labelBoardAddress,
                    ReplyConsumer& consumer);

  // packet: the characters between '#' and '\r', address first.
  Outcome Dispatch(const QByteArray& packet);

  static QString IncompatibleText(uint8_t setNumber);

  quint64 badFrames() const { return m_badFrames; }
  quint64 ignoredFrames() const { return m_ignoredFrames; }

private:
  int decode(const QByteArray& packet);

  uint8_t* m_payload;
  uint8_t& m_boardAddress;
  uint8_t& m_labelBoardAddress;
  ReplyConsumer& m_consumer;
  quint64 m_badFrames = 0;
  quint64 m_ignoredFrames = 0;
};
