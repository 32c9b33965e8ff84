#pragma once
#include <QDialog>

class ComLink;

class TFGeoTag : public QDialog
{
  Q_OBJECT
public:
  explicit TFGeoTag(ComLink& link, QWidget* parent = nullptr);

private:
  ComLink& m_link;
};
