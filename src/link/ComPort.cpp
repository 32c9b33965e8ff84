#include "link/ComPort.h"

#include <algorithm>
#include <cstring>

#ifdef Q_OS_LINUX
#include <linux/serial.h>
#include <sys/ioctl.h>
#endif

ComPort::ComPort(QObject* parent) : QObject(parent), m_port(new QSerialPort(this))
{
#ifdef Q_OS_WIN
  m_name = "COM1";
#else
  m_name = "/dev/ttyUSB0";
#endif
  connect(m_port, &QSerialPort::readyRead, this, &ComPort::onReadyRead);
  connect(m_port, &QSerialPort::errorOccurred, this, &ComPort::onError);
}

ComPort::~ComPort() = default;

void ComPort::setPortName(const QString& name)
{
  m_name = name;
}

bool ComPort::setBaudRate(qint32 baud)
{
  m_baud = baud;
  if (m_port->isOpen())
    return m_port->setBaudRate(baud);
  return true;
}

bool ComPort::isOpen() const
{
  return m_port->isOpen();
}

bool ComPort::open()
{
  m_errorText.clear();
  if (m_port->isOpen())
    return true;
  // A bare name such as ttyUSB0 or COM3 is what the port list holds; a path
  // (a pty, an adapter the list does not show) is opened as typed.
  m_port->setPortName(m_name);
  m_port->setBaudRate(m_baud);
  m_port->setDataBits(QSerialPort::Data8);
  m_port->setParity(QSerialPort::NoParity);
  m_port->setStopBits(QSerialPort::OneStop);
  m_port->setFlowControl(QSerialPort::NoFlowControl);
  m_port->setReadBufferSize(kInputBuffer);
  if (!m_port->open(QIODevice::ReadWrite)) {
    const auto err = m_port->error();
    const QString detail = m_port->errorString();
    if (err == QSerialPort::PermissionError && detail.contains("lock", Qt::CaseInsensitive))
      m_errorText = tr("%1 is in use by another program (%2). Close that program and try again.")
                        .arg(m_name, detail);
    else if (err == QSerialPort::PermissionError)
#ifdef Q_OS_LINUX
      m_errorText = tr("No permission to open %1 (%2). Add your user to the 'dialout' group "
                       "(sudo adduser $USER dialout), then log out and in again.")
                        .arg(m_name, detail);
#else
      m_errorText = tr("%1 cannot be opened: access denied (%2). It may be in use by another program.")
                        .arg(m_name, detail);
#endif
    else if (err == QSerialPort::DeviceNotFoundError)
      m_errorText = tr("%1 does not exist. Is the USB adapter plugged in?").arg(m_name);
    else
      m_errorText = tr("%1 cannot be opened: %2").arg(m_name, detail);
    m_port->clearError();
    return false;
  }
  // DTR and RTS stay off; a pty cannot set them, which is harmless.
  m_port->setDataTerminalReady(false);
  m_port->setRequestToSend(false);
  m_port->clearError();
#ifdef Q_OS_LINUX
  // USB adapters hold short replies up to their latency timer; ask for low
  // latency where the driver knows it.
  serial_struct ss{};
  if (::ioctl(int(m_port->handle()), TIOCGSERIAL, &ss) == 0) {
    ss.flags |= ASYNC_LOW_LATENCY;
    ::ioctl(int(m_port->handle()), TIOCSSERIAL, &ss);
  }
#endif
  Q_EMIT opened();
  return true;
}

void ComPort::close()
{
  if (!m_port->isOpen())
    return;
  m_closing = true;
  m_port->close();
  m_port->clearError();
  m_closing = false;
  Q_EMIT closed();
}

bool ComPort::write(const QByteArray& bytes)
{
  if (!m_port->isOpen())
    return false;
  const qint64 n = m_port->write(bytes);
  return n == bytes.size();
}

void ComPort::flush()
{
  if (m_port->isOpen())
    m_port->flush();
}

void ComPort::discardInput()
{
  if (m_port->isOpen()) {
    m_port->clear(QSerialPort::Input);
    m_port->readAll();
  }
}

int ComPort::attachReader(Reader reader)
{
  const int id = m_nextReader++;
  m_readers.emplace(id, std::move(reader));
  return id;
}

void ComPort::detachReader(int id)
{
  m_readers.erase(id);
}

void ComPort::storeRaw(const QByteArray& bytes)
{
  const uint32_t room = uint32_t(kRxBufferSize - 1) - std::min<uint32_t>(RxCount, kRxBufferSize - 1);
  const uint32_t n = std::min<uint32_t>(room, uint32_t(bytes.size()));
  std::memcpy(RxBuffer + RxCount, bytes.constData(), n);
  RxCount += n;
  RxBuffer[RxCount] = 0;
  m_rxDropped += uint32_t(bytes.size()) - n;
}

void ComPort::onReadyRead()
{
  if (m_port->bytesAvailable() > kInputBuffer * 8 / 10)
    Q_EMIT rx80Full();
  const QByteArray bytes = m_port->readAll();
  if (bytes.isEmpty())
    return;
  if (m_readers.empty()) {
    storeRaw(bytes);
    Q_EMIT rxChar(int(bytes.size()));
    return;
  }
  // A reader may attach or detach others while it runs (the bootloader code
  // detaches everything from inside a wait): take a copy first.
  const auto readers = m_readers;
  for (const auto& [id, reader] : readers)
    if (m_readers.count(id))
      reader(bytes);
}

void ComPort::onError(QSerialPort::SerialPortError error)
{
  if (m_closing || !m_port->isOpen())
    return;
  // On Linux an unplugged adapter or a closed pty shows up as a flood of
  // ReadError while isOpen() stays true: close on the first one.
  if (error == QSerialPort::ReadError || error == QSerialPort::ResourceError) {
    const QString reason = m_port->errorString();
    close();
    Q_EMIT portLost(reason);
  }
}
