#pragma once
#include <QDialog>

class ComLink;
class QDoubleSpinBox;
class QLabel;
class QPushButton;

// "Please insert GPS positions...": the latitudes of the map's top and
// bottom edges and the longitudes of its left and right edges, laid out like
// the edges themselves, with the four corners shown as they will be written.
class TFGeoTag : public QDialog
{
  Q_OBJECT
public:
  explicit TFGeoTag(ComLink& link, QWidget* parent = nullptr);

  void UpdateCornerLabels();
  // The corner text: "(" + latitude + " : " + longitude + ")", numbers in
  // their shortest form with up to 15 significant digits.
  static QString CornerText(double lat, double lon);

  QDoubleSpinBox* EOben = nullptr;
  QDoubleSpinBox* ELinks = nullptr;
  QDoubleSpinBox* ERechts = nullptr;
  QDoubleSpinBox* EUnten = nullptr;
  QLabel* Lol = nullptr;
  QLabel* Lor = nullptr;
  QLabel* Lul = nullptr;
  QLabel* Lur = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;

protected:
  void showEvent(QShowEvent* e) override;

private:
  ComLink& m_link;
};
