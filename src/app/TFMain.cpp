#include "app/TFMain.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/Dialogs.h"
#include "app/core/Waiter.h"
#include "link/ComLink.h"
#include "link/ComTerminal.h"
#include "widgets/ComLed.h"

TFMain::TFMain(ComLink& link, const CommandLine& cl, QWidget* parent)
  : QMainWindow(parent), m_link(link), m_cl(cl)
{
  auto* central = new QWidget(this);
  auto* col = new QVBoxLayout(central);
  col->setContentsMargins(0, 0, 0, 0);
  ComTerminal1 = new ComTerminal(central);
  col->addWidget(ComTerminal1, 1);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(2, 2, 2, 2);
  ComLed1 = new ComLed(central);
  ComLed1->setToolTip("Schnittstelle öffnen/trennen");
  ComComboBox1 = new QComboBox(central);
  ComComboBox1->setEditable(true);  // a pty or an unlisted adapter is typed in
  ComComboBox1->setFixedWidth(99);
  BDebug = new QPushButton("Debug...", central);
  BCheckUpdate = new QToolButton(central);
  BCheckUpdate->setText("?");
  BCheckUpdate->setToolTip("Online Versions...");
  BReset = new QToolButton(central);
  BReset->setText("E");
  Button2 = new QPushButton("Update Software (seriell)...", central);
  Button1 = new QPushButton("FLASH Bootloader (ISP)...", central);
  for (QWidget* w : {static_cast<QWidget*>(ComLed1), static_cast<QWidget*>(ComComboBox1),
                     static_cast<QWidget*>(BDebug), static_cast<QWidget*>(BCheckUpdate),
                     static_cast<QWidget*>(BReset), static_cast<QWidget*>(Button2),
                     static_cast<QWidget*>(Button1)})
    row->addWidget(w);
  row->addStretch(1);
  col->addLayout(row);
  setCentralWidget(central);

  connect(&m_link, &ComLink::terminalBytes, ComTerminal1, &ComTerminal::feed);
  connect(&m_link, &ComLink::terminalText, ComTerminal1, &ComTerminal::writeColoured);
  connect(ComTerminal1, &ComTerminal::keyTyped, this, [this](const QByteArray& b) {
    // Typed keys go out as they are, also while RxOnly or WriteDisabled is set.
    if (m_link.port().isOpen())
      m_link.port().write(b);
  });
  connect(&m_link.port(), &ComPort::opened, ComLed1, [this] { ComLed1->setLit(true); });
  connect(&m_link.port(), &ComPort::closed, ComLed1, [this] { ComLed1->setLit(false); });
  connect(ComLed1, &ComLed::clicked, this, &TFMain::ComLed1Click);
  connect(BDebug, &QPushButton::clicked, this, &TFMain::BDebugClick);
  connect(BCheckUpdate, &QToolButton::clicked, this, &TFMain::BCheckUpdateClick);

  if (!cl.port.isEmpty())
    m_link.port().setPortName(cl.port);
  refreshPortList();
  FirmwareSetup();
}

TFMain::~TFMain() = default;

void TFMain::refreshPortList()
{
  const QString current = m_link.port().portName();
  ComComboBox1->clear();
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
    ComComboBox1->addItem(info.systemLocation());
  if (ComComboBox1->findText(current) < 0)
    ComComboBox1->addItem(current);
  ComComboBox1->setCurrentText(current);
}

void TFMain::showEvent(QShowEvent* e)
{
  QMainWindow::showEvent(e);
  if (!m_setupDone)
    QTimer::singleShot(0, this, &TFMain::FormPaint);
}

void TFMain::FormPaint()
{
  if (m_setupDone)
    return;
  setWindowTitle(QString("Velkaro-Tool %1 - bench tool for the Velkaro boards").arg(VL_VERSION_TEXT));
  ComTerminal1->setGeometryCells(96, 25);
  m_setupDone = true;
  if (!m_link.port().open())
    m_link.WriteTerminal("\n\rFEHLER: Konnte COM-Port nicht öffnen !\n\r", term::kLightRed);
  SavedBaudRate = m_link.port().baudRate();
  m_link.WriteTerminal("---== www.velkaro.example ==---", term::kGreen);
}

void TFMain::ComLed1Click()
{
  refreshPortList();
  m_link.port().setPortName(ComComboBox1->currentText());
  if (m_link.port().isOpen())
    m_link.port().close();
  else if (!m_link.port().open())
    m_link.dialogs().MsgBox("Error", m_link.port().errorText(), MsgIcon::Error);
}

void TFMain::BDebugClick()
{
}

void TFMain::BCheckUpdateClick()
{
}

void TFMain::closeEvent(QCloseEvent* e)
{
  if (!m_link.WriteDisabled)
    m_link.port().close();
  m_link.waiter().ProcessMessages();
  m_link.detachReaders();
  e->accept();
}
