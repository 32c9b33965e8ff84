#include "gps/TFGPS.h"

#include "link/ComLink.h"

TFGPS::TFGPS(ComLink& link, QWidget* parent) : QDialog(parent), m_link(link)
{
  setWindowTitle("GPS");
}
