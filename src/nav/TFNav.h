#pragma once
#include <QDialog>

class ComLink;

class TFNav : public QDialog
{
  Q_OBJECT
public:
  explicit TFNav(ComLink& link, QWidget* parent = nullptr);

private:
  ComLink& m_link;
};
