#include "link/ComLink.h"

#include "core/Waiter.h"
#include "link/FrameCodec.h"

ComLink::ComLink(Waiter& waiter, QObject* parent) : QObject(parent), m_waiter(waiter)
{
  // Real packets are at most 200 characters; a longer run without a carriage
  // return is noise and must not grow the buffer.
  m_packets.setMaxSize(4096);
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

void ComLink::SendFrame(char command, BoardAddr address, const QByteArray& data)
{
  SendFrame(command, address, reinterpret_cast<const uint8_t*>(data.constData()), unsigned(data.size()));
}

void ComLink::SendFrame(char command, BoardAddr address, const uint8_t* data, unsigned count)
{
  if (count > frame::kMaxSendPayload) {
    // Larger than the frame buffer: a fault of the caller, not of the port.
    m_port.close();
    Q_EMIT writeFailed("ERROR", "Write Error - Comport disabled !");
  } else if (m_port.isOpen()) {
    const QByteArray f = frame::Encode(command, address, data, count);
    m_port.clearRx();
    if (writeRaw(f))
      Q_EMIT frameWritten(f);
  }
  m_waiter.ProcessMessages();
}

bool ComLink::writeRaw(const QByteArray& bytes, RxOnlyRule rule)
{
  if ((rule == RxOnlyRule::Respect && m_rxOnly) || !m_port.isOpen() || m_writeDisabled)
    return false;
  if (m_port.writeNow(bytes) == ComPort::WriteResult::Ok)
    return true;
  reportWriteFailure();
  return false;
}

bool ComLink::writeTyped(const QByteArray& bytes)
{
  if (!m_terminalReaderId || !m_port.isOpen())
    return false;
  return m_port.write(bytes);
}

void ComLink::reportWriteFailure()
{
  // The device refused the bytes: nothing is written again in this run.
  m_writeDisabled = true;
  Q_EMIT writeFailed("ERROR", "Unexpected Comport ERROR - Restart application !");
}

void ComLink::WriteTerminal(const QString& text, TermColour colour)
{
  Q_EMIT terminalText(text, colour);
}

void ComLink::WaitForBytes(uint32_t n, int tries)
{
  // Nothing can arrive any more once the port is gone.
  const auto done = [&] { return m_port.rxCount() >= n || !m_port.isOpen(); };
  while (!done() && tries > 0) {
    m_waiter.WaitUntil(done, 200);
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
  m_writeDisabled = true;
  Q_EMIT writeFailed("Error Comport", "IO errro");
}

void ComLink::ComPort1Rx80Full()
{
  m_port.discardInput();
}

void ComLink::onPortLost(const QString& reason)
{
  // The system's own reason ("Resource temporarily unavailable") says little
  // to a pilot; it stays in brackets behind the plain words.
  ReportLinkState(
      QString("\n\rConnection lost: %1 was unplugged or closed by the other side, so the port was "
              "closed (%2). Click the LED to open it again.\n\r")
          .arg(m_port.portName(), reason),
      term::kLightRed);
}

void ComLink::ReportLinkState(const QString& text, TermColour colour)
{
  WriteTerminal(text, colour);
  QString line = text;
  line.remove('\n').remove('\r');
  Q_EMIT linkState(line.trimmed(), colour);
}
