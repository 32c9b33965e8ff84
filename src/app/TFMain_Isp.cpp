// Flashing bootloaders and fuses through avrdude.
#include "app/TFMain.h"

void TFMain::Button1Click()
{
}
