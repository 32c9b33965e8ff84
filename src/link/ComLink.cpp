#include "link/ComLink.h"

#include "core/Dialogs.h"
#include "core/Waiter.h"
#include "link/FrameCodec.h"

#include <exception>
#include <stdexcept>

ComLink::ComLink(Waiter& waiter, Dialogs& dialogs, QObject* parent)
    : QObject(parent), m_waiter(waiter), m_dialogs(dialogs)
{
  // Real packets are at most 200 characters; a longer run without a carriage
  // return is noise and must not grow the buffer.
  m_packets.setMaxSize(4096);
  connect(&m_packets, &TComDataPacket::packetReceived, this, &ComLink::packetReceived);
  connect(&m_port, &ComPort::portLost, this, &ComLink::onPortLost);
  connect(&m_port, &ComPort::rx80Full, this, &ComLink::ComPort1Rx80Full);
  connect(&m_port, &ComPort::rlsdChange, this, &ComLink::ComPort1RLSDChange);
  attachReaders();
}

void ComLink::attachReaders()
{
  if (!m_packetReaderId)
    m_packetReaderId = m_port.attachReader([this](const QByteArray& b) { m_packets.feed(b); });
  if (!m_terminalReaderId)
    m_terminalReaderId = m_port.attachReader([this](const QByteArray& b) { Q_EMIT terminalBytes(b); });
}

void ComLink::detachReaders()
{
  m_port.detachReader(m_packetReaderId);
  m_port.detachReader(m_terminalReaderId);
  m_packetReaderId = m_terminalReaderId = 0;
  m_packets.reset();
}

void ComLink::SendFrame(char command, uint8_t address, const QByteArray& data)
{
  SendFrame(command, address, reinterpret_cast<const uint8_t*>(data.constData()), unsigned(data.size()));
}

void ComLink::SendFrame(char command, uint8_t address, const uint8_t* data, unsigned count)
{
  try {
    if (count > frame::kMaxSendPayload)
      throw std::length_error("payload larger than the frame buffer");
    const QByteArray f = frame::Encode(command, address, data, count);
    if (m_port.isOpen()) {
      m_port.clearRx();
      if (!RxOnly && m_port.isOpen() && !WriteDisabled) {
        if (m_port.writeNow(f) == ComPort::WriteResult::Ok) {
          Q_EMIT frameWritten(f);
        } else {
          // The device refused the bytes: nothing is written again in this run.
          WriteDisabled = true;
          m_dialogs.MsgBox("ERROR", "Unexpected Comport ERROR - Restart application !", MsgIcon::Error);
        }
      }
    }
  } catch (const std::exception&) {
    m_port.close();
    m_dialogs.MsgBox("ERROR", "Write Error - Comport disabled !", MsgIcon::Error);
  }
  m_waiter.ProcessMessages();
}

void ComLink::WriteTerminal(const QString& text, const QColor& colour)
{
  Q_EMIT terminalText(text, colour);
}

void ComLink::WaitForBytes(uint32_t n, int tries)
{
  while (m_port.RxCount < n && tries > 0) {
    m_waiter.WaitUntil([&] { return m_port.RxCount >= n; }, 200);
    --tries;
  }
}

int ComLink::BaudRateNumber(qint32 baud)
{
  switch (baud) {
  case 9600:
  case 19200:
  case 38400:
  case 57600:
  case 115200:
    return baud;
  default:
    return 0;
  }
}

void ComLink::ComPort1RLSDChange()
{
  if (!m_port.hasPendingIoError())
    return;
  WriteDisabled = true;
  m_dialogs.MsgBox("Error Comport", "IO errro", MsgIcon::Error);
}

void ComLink::ComPort1Rx80Full()
{
  m_port.discardInput();
}

void ComLink::onPortLost(const QString& reason)
{
  // The system's own reason ("Resource temporarily unavailable") says little
  // to a pilot; it stays in brackets behind the plain words.
  WriteTerminal(QString("\n\rConnection lost: %1 was unplugged or closed by the other side, so the port was "
                        "closed (%2). Click the LED to open it again.\n\r")
                    .arg(m_port.portName(), reason),
                term::kLightRed);
}
