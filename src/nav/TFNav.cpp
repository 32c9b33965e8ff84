#include "nav/TFNav.h"

#include "link/ComLink.h"

TFNav::TFNav(ComLink& link, QWidget* parent) : QDialog(parent), m_link(link)
{
  setWindowTitle("Navigation");
}
