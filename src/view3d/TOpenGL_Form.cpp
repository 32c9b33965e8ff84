#include "view3d/TOpenGL_Form.h"

#include "link/ComLink.h"

TOpenGL_Form::TOpenGL_Form(ComLink& link, QWidget* parent) : QDialog(parent), m_link(link)
{
  setWindowTitle("3D");
}

void TOpenGL_Form::Redraw()
{
  ++m_redraws;
  update();
}
