#include "link/ReceiveDispatcher.h"

#include "link/FrameCodec.h"

ReceiveDispatcher::ReceiveDispatcher(uint8_t (&payload)[kPayloadSize], uint8_t& boardAddress,
                                     uint8_t& labelBoardAddress, ReplyConsumer& consumer)
    : m_payload(payload), m_boardAddress(boardAddress), m_labelBoardAddress(labelBoardAddress),
      m_consumer(consumer)
{
}

QString ReceiveDispatcher::IncompatibleText(uint8_t setNumber)
{
  return QString("%1 Pilotra is NOT compatible to this Velkaro-Tool ! \n\rSETTING dialog deactivated!\n\r"
                 "Update functions are still active... !")
      .arg(unsigned(setNumber));
}

int ReceiveDispatcher::decode(const QByteArray& packet)
{
  // A checked packet has at most 200 characters, so at most 147 bytes land
  // in the 2048-byte buffer; the rest of it keeps earlier frames' bytes.
  return DecodePayload(packet, m_payload);
}

ReceiveDispatcher::Outcome ReceiveDispatcher::Dispatch(const QByteArray& packet)
{
  if (!FrameCheck(packet)) {
    ++m_badFrames;
    return Outcome::BadCheck;
  }
  if (packet.size() < 4) { // address, letter and the two check characters
    ++m_ignoredFrames;
    return Outcome::Ignored;
  }
  const char addressChar = packet[0];
  const char letter = packet[1];
  const uint8_t address = uint8_t(uint8_t(addressChar) - 0x61);
  uint8_t* p = m_payload;

  switch (letter) {
  case 'D': {
    m_boardAddress = address;
    const int n = decode(packet);
    if (m_consumer.ChartRecording())
      m_consumer.AddSample();
    m_consumer.ShowDebugValues(p, n);
    m_consumer.ResetSilentTicks();
    break;
  }
  case 'A': {
    m_labelBoardAddress = address;
    const int n = decode(packet);
    if (n >= 1)
      m_consumer.ShowLabel(p[0], p + 1, n - 1);
    break;
  }
  case 'C': {
    const int n = decode(packet);
    m_consumer.OnAttitudeReply(p, n);
    break;
  }
  case 'H': {
    const int n = decode(packet);
    if (n >= 1 && p[0] < 4)
      m_consumer.ShowDisplayLine(p[0], p + 1, n - 1);
    m_consumer.ResetSilentTicks();
    break;
  }
  case 'G':
    decode(packet);
    m_consumer.OnLinkReply();
    break;
  case 'N': {
    const int n = decode(packet);
    m_consumer.MixerTableRead(p, n);
    break;
  }
  case 'M': {
    const int n = decode(packet);
    m_consumer.MixerTableWritten(p, n);
    break;
  }
  case 'P': {
    const int n = decode(packet);
    m_consumer.ShowReceiverChannels(p, n);
    break;
  }
  case 'O': {
    if (addressChar != 'c') {
      ++m_ignoredFrames;
      return Outcome::Ignored;
    }
    const int n = decode(packet);
    m_consumer.ShowOsdData(p, n);
    break;
  }
  case 'V': {
    const int n = decode(packet);
    m_boardAddress = address;
    m_consumer.OnVersionReply(p, n);
    break;
  }
  case 'S': {
    const int n = decode(packet);
    m_consumer.ParameterSetWritten(p, n);
    break;
  }
  case 'Q': {
    if (addressChar != 'b') {
      ++m_ignoredFrames;
      return Outcome::Ignored;
    }
    const int n = decode(packet);
    // Without the revision byte there is nothing to judge; an older frame's
    // byte in the buffer must not decide it.
    if (n < 2) {
      ++m_ignoredFrames;
      return Outcome::Ignored;
    }
    if (p[1] == kParamSetRevision)
      m_consumer.ParameterSetAccepted(p[0], p, n);
    else
      m_consumer.ParameterSetIncompatible(p[0], IncompatibleText(p[0]));
    break;
  }
  case 'I': {
    const int n = decode(packet);
    m_consumer.ResetSilentTicks();
    m_consumer.StatusReport(p, n);
    break;
  }
  default:
    ++m_ignoredFrames;
    return Outcome::Ignored;
  }
  return Outcome::Dispatched;
}
