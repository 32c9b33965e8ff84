#pragma once
#include <QDialog>

class ComLink;

class TFGPS : public QDialog
{
  Q_OBJECT
public:
  explicit TFGPS(ComLink& link, QWidget* parent = nullptr);

private:
  ComLink& m_link;
};
