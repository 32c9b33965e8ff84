// Flashing bootloaders and fuses through avrdude.
#include "app/TFMain.h"
#include "core/Dialogs.h"
#include "core/Waiter.h"
#include "firmware/IspCommand.h"
#include "firmware/IspProgrammer.h"
#include "link/ComLink.h"
#include "link/ComTerminal.h"
#include "widgets/ComComboBox.h"
#include "widgets/ComLed.h"

#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QSettings>
#include <QToolButton>

namespace {
const QString kStartCaption = QStringLiteral("FLASH Bootloader (ISP)...");
const QString kStopCaption = QStringLiteral("! STOP !");

void ReopenPort(ComLink& link)
{
  if (link.port().isOpen())
    return;
  if (!link.port().open())
    link.WriteTerminal(QStringLiteral("\n\rFEHLER: Konnte COM-Port nicht öffnen !\n\r"), term::kLightRed);
}

} // namespace

IspProgrammer& TFMain::ispProgrammer()
{
  if (!m_isp) {
    m_isp = new IspProgrammer(m_link, this);
    connect(m_isp, &IspProgrammer::failed, this, [this](const QString& caption, const QString& text) {
      m_dialogs.MsgBox(caption, text, MsgIcon::None);
    });
  }
  return *m_isp;
}

void TFMain::Button1Click()
{
  IspProgrammer& isp = ispProgrammer();
  if (Button1->text() == kStopCaption) {
    isp.Stop();
    m_link.WriteTerminal(QStringLiteral("\n\rABBRUCH.\n\r"), term::kLightRed);
    m_link.waiter().Delay(500);
    ReopenPort(m_link);
    return;
  }
  // A second start while a run lasts (the caption was changed under us)
  // would fight over the programmer's port.
  if (isp.running())
    return;

  ComTerminal1->clearScreen();
  AutoUpdateArmed = false;
  const QString dirKey = QStringLiteral("Setup/OpenDialog1_InitialDir");
  const QString dir = QSettings().value(dirKey).toString();
  const QString file = m_dialogs.OpenFileName(kStartCaption, dir, QStringLiteral("HEX-Dateien (*.hex)"));
  if (file.isEmpty())
    return;
  QSettings().setValue(dirKey, QFileInfo(file).absolutePath());

  // The programmer usually sits on this same port.
  m_link.port().close();
  FlashBootloaderIsp(file);
}

bool TFMain::IspRunning() const
{
  return m_isp && m_isp->running();
}

void TFMain::FlashBootloaderIsp(const QString& fileName)
{
  const isp::Locations where = IspLocations ? *IspLocations : isp::DefaultLocations();
  QString shownPort = ComComboBox1->currentPort();
  if (shownPort.isEmpty())
    shownPort = m_link.port().portName();
  const isp::Settings settings = isp::ReadSettings(QDir(where.settingsDir).filePath(isp::kSettingsFileName),
                                                   isp::ProgrammerPortName(shownPort));
  const isp::Command cmd = isp::BuildCommand(fileName, settings);

  if (cmd.bootloader) {
    m_link.WriteTerminal(QStringLiteral("Datei: BOOTLOADER für "), term::kLightRed);
    m_link.WriteTerminal(isp::BoardName(cmd.board) + QStringLiteral("\n\r"), term::kWhite);
  }
  m_link.WriteTerminal(isp::ProgrammerProgramName() + QStringLiteral(" ") + cmd.argumentText +
                           QStringLiteral("\n\r"),
                       term::kGreen);
  if (!cmd.error.isEmpty()) {
    m_link.WriteTerminal(
        QStringLiteral("\n\rFEHLER: %1 in %2\n\r").arg(cmd.error, QString(isp::kSettingsFileName)),
        term::kLightRed);
    ReopenPort(m_link);
    return;
  }

  // avrdude gets the bare name: a drive letter or a colon in a full path
  // would be taken apart by its -U syntax.
  const QString copy = QDir(where.copyDir).filePath(cmd.bareName);
  const QFileInfo src(fileName), dst(copy);
  bool copied = true;
  if (!dst.exists() || src.canonicalFilePath() != dst.canonicalFilePath()) {
    QDir().mkpath(where.copyDir);
    QFile::remove(copy);
    copied = QFile::copy(fileName, copy);
  }
  if (!copied) {
    // Flashing whatever an earlier run left under that name would be worse
    // than not flashing at all.
    m_link.WriteTerminal(QStringLiteral("\n\rFEHLER: Konnte '%1' nicht nach '%2' kopieren !\n\r")
                             .arg(QDir::toNativeSeparators(fileName), QDir::toNativeSeparators(copy)),
                         term::kLightRed);
    ReopenPort(m_link);
    return;
  }

  Button1->setText(kStopCaption);
  {
    // avrdude has the port now: nothing else may open it or talk over it.
    // The STOP button stays.
    beginBusy(true);
    IspProgrammer& isp = ispProgrammer();
    isp.RunProgrammer(isp::FindProgrammer(where.programDir, where.searchPath), cmd.arguments, where.copyDir);
    endBusy(true);
  }
  Button1->setText(kStartCaption);
  ReopenPort(m_link);
}
