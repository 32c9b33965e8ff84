#pragma once
#include <QDialog>

class ComLink;

class TOpenGL_Form : public QDialog
{
  Q_OBJECT
public:
  explicit TOpenGL_Form(ComLink& link, QWidget* parent = nullptr);

  // Draws the model again with the debug window's latest attitude; the debug
  // window's poll calls it on every tick while this window is visible.
  void Redraw();
  int redraws() const { return m_redraws; }

private:
  ComLink& m_link;
  int m_redraws = 0;
};
