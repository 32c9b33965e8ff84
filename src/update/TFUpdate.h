#pragma once
#include <QDialog>

class ComLink;

class TFUpdate : public QDialog
{
  Q_OBJECT
public:
  explicit TFUpdate(ComLink& link, QWidget* parent = nullptr);

private:
  ComLink& m_link;
};
