#pragma once
#include <QDialog>

class ComLink;

class TOpenGL_Form : public QDialog
{
  Q_OBJECT
public:
  explicit TOpenGL_Form(ComLink& link, QWidget* parent = nullptr);

private:
  ComLink& m_link;
};
