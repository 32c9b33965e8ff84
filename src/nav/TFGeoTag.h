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

  // The edges in the edits: latitudes of the top and bottom edges,
  // longitudes of the left and right edges.
  void SetEdges(double top, double bottom, double left, double right);
  double EdgeTop() const;
  double EdgeBottom() const;
  double EdgeLeft() const;
  double EdgeRight() const;

protected:
  void showEvent(QShowEvent* e) override;

private:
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
  ComLink& m_link;
};
