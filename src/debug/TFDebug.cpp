#include "debug/TFDebug.h"

#include "link/ComLink.h"

TFDebug::TFDebug(ComLink& link, QWidget* parent) : QDialog(parent), m_link(link)
{
  setWindowTitle("Debug");
}
