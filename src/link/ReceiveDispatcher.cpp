#include "link/ReceiveDispatcher.h"

#include "link/FrameCodec.h"

#include <cstring>

namespace {
// Every reply letter the program handles.
constexpr char kReplyLetters[] = "DACHGNMPOVSQI";
} // namespace

bool ReceiveDispatcher::IsReplyLetter(char letter)
{
  return letter != '\0' && std::strchr(kReplyLetters, letter) != nullptr;
}

QString ReceiveDispatcher::IncompatibleText(uint8_t setNumber)
{
  return QString("%1 Pilotra is NOT compatible to this Velkaro-Tool ! \n\rSETTING dialog deactivated!\n\r"
                 "Update functions are still active... !")
      .arg(unsigned(setNumber));
}

bool ReceiveDispatcher::subscribe(char letter, Handler handler)
{
  if (!IsReplyLetter(letter) || !handler)
    return false;
  m_subscriptions.push_back({letter, std::move(handler)});
  return true;
}

void ReceiveDispatcher::subscribeIncompatibleParameterSet(IncompatibleHandler handler)
{
  if (handler)
    m_incompatible.push_back(std::move(handler));
}

ReceiveDispatcher::Outcome ReceiveDispatcher::ignore()
{
  ++m_ignoredFrames;
  return Outcome::Ignored;
}

void ReceiveDispatcher::deliver(char letter, BoardAddr address, int length)
{
  const Reply reply{letter, address, m_payload, length};
  // By index: a handler may subscribe further handlers while it runs.
  for (std::size_t i = 0; i < m_subscriptions.size(); ++i)
    if (m_subscriptions[i].letter == letter) {
      const Handler h = m_subscriptions[i].handler;
      h(reply);
    }
}

ReceiveDispatcher::Outcome ReceiveDispatcher::Dispatch(const QByteArray& packet)
{
  if (m_divert)
    return m_divert->Dispatch(packet);
  if (!FrameCheck(packet)) {
    ++m_badFrames;
    return Outcome::BadCheck;
  }
  if (packet.size() < 4) // address, letter and the two check characters
    return ignore();
  const BoardAddr address = frame::AddressOf(packet[0]);
  const char letter = packet[1];
  if (!IsReplyLetter(letter))
    return ignore();
  // OSD data only from the navigation board, parameter sets only from the
  // flight controller; from anyone else they are not even decoded.
  if ((letter == 'O' && address != BoardAddr::Routra) || (letter == 'Q' && address != BoardAddr::Pilotra))
    return ignore();

  if (letter == 'D')
    m_boardAddress = address;
  else if (letter == 'A')
    m_labelBoardAddress = address;
  // A checked packet has at most 200 characters, so at most 147 bytes land
  // in the 2048-byte buffer; the rest of it keeps earlier frames' bytes.
  const int n = DecodePayload(packet, m_payload);
  if (letter == 'V')
    m_boardAddress = address;

  if (letter == 'Q') {
    // Without the revision byte there is nothing to judge; an older frame's
    // byte in the buffer must not decide it.
    if (n < 2)
      return ignore();
    if (m_payload[1] != kParamSetRevision) {
      const uint8_t setNumber = m_payload[0];
      const QString text = IncompatibleText(setNumber);
      for (std::size_t i = 0; i < m_incompatible.size(); ++i) {
        const IncompatibleHandler h = m_incompatible[i];
        h(setNumber, text);
      }
      return Outcome::Dispatched;
    }
  }
  deliver(letter, address, n);
  return Outcome::Dispatched;
}
