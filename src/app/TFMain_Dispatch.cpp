// The receive dispatcher: every packet the reader cuts out goes through here.
#include "app/TFMain.h"

void TFMain::ComDataPacket1Packet(const QByteArray& packet)
{
  Q_UNUSED(packet);
}
