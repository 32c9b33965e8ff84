#include "update/TFUpdate.h"

#include "link/ComLink.h"

TFUpdate::TFUpdate(ComLink& link, QWidget* parent) : QDialog(parent), m_link(link)
{
  setWindowTitle("Online Versions");
}
