#include "params/TFVL_Config.h"

#include "link/ComLink.h"

TFVL_Config::TFVL_Config(ComLink& link, QWidget* parent) : QDialog(parent), m_link(link)
{
  setWindowTitle("Settings");
}
