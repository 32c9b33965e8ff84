#include "nav/TFNav.h"

#include "link/ComLink.h"

TFNav::TFNav(ComLink& link, QWidget* parent) : QDialog(parent), m_link(link)
{
  setWindowTitle("OSD Data");
}

void TFNav::ShowOsdData(const uint8_t* payload, int length)
{
  Q_UNUSED(payload);
  Q_UNUSED(length);
  ++m_osdReplies;
}
