#pragma once
#include <QDialog>

class ComLink;

class TFDebug : public QDialog
{
  Q_OBJECT
public:
  explicit TFDebug(ComLink& link, QWidget* parent = nullptr);

private:
  ComLink& m_link;
};
