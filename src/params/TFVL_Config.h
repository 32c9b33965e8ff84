#pragma once
#include <QDialog>

class ComLink;

class TFVL_Config : public QDialog
{
  Q_OBJECT
public:
  explicit TFVL_Config(ComLink& link, QWidget* parent = nullptr);

private:
  ComLink& m_link;
};
