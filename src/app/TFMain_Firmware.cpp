// Firmware update over the serial bootloader and the maintenance commands.
#include "app/TFMain.h"

void TFMain::Button2Click()
{
}

void TFMain::BResetClick()
{
}

void TFMain::ActivateBind1Click()
{
}

void TFMain::Timer1Timer()
{
}
