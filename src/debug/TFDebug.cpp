#include "debug/TFDebug.h"

#include "link/ComLink.h"

TFDebug::TFDebug(ComLink& link, QWidget* parent) : QDialog(parent), m_link(link)
{
  setWindowTitle("Debug");
}

void TFDebug::SetDisplayLine(int line, const QString& text)
{
  if (line >= 0 && line < m_displayLines.size())
    m_displayLines[line] = text;
}
