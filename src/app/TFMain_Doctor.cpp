/*
 * Shows the port's error text; only the Why answer opens the doctor dialog, which deletes itself
 * on closing, since no pointer to it is kept.
 */
#include "app/TFMain.h"
#include "core/Dialogs.h"
#include "link/ComLink.h"
#include "link/DoctorDialog.h"

void TFMain::ShowPortError()
{
  if (m_dialogs.MsgBox("Error", m_link.port().errorText(), MsgIcon::Error, MsgButtons::OkWhy) ==
      MsgResult::Why)
    ShowDoctor();
}

void TFMain::ShowDoctor()
{
  auto* doctor = new DoctorDialog(m_link.port().portName(), &m_link.port(), m_link.waiter(), this);
  doctor->setAttribute(Qt::WA_DeleteOnClose);
  doctor->open();
}
