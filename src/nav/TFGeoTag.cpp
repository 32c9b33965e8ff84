#include "nav/TFGeoTag.h"

#include "link/ComLink.h"

TFGeoTag::TFGeoTag(ComLink& link, QWidget* parent) : QDialog(parent), m_link(link)
{
  setWindowTitle("GeoTag");
}
