/*
 * Lets the user enter the four edges of a map picture in degrees and hands them back as plain
 * numbers. The constructor lays four spin boxes around a frame and ties their changes to four
 * corner labels, each pairing one latitude edit with one longitude edit. A caller can preset the
 * edits with SetEdges, runs the dialog and, once it is accepted, reads the edges through the
 * getters; the dialog itself writes no file. The spin boxes hold the sole copy of the values, so
 * the labels are the one thing that must follow them.
 */
#include "nav/TFGeoTag.h"

#include "link/ComLink.h"

#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScreen>

namespace {
QDoubleSpinBox* CoordinateEdit(QWidget* parent, double limit, double start)
{
  auto* e = new QDoubleSpinBox(parent);
  e->setLocale(QLocale::c()); // '.' as the decimal separator, whatever the desktop uses
  // Decimals and range must precede the value, because a spin box rounds and clamps what it is
  // given: with Qt's default of two decimals 53.332312 would be kept as 53.33.
  e->setDecimals(6);
  e->setRange(-limit, limit);
  e->setSingleStep(0.001);
  e->setValue(start);
  e->setMinimumWidth(110);
  e->setAlignment(Qt::AlignRight);
  return e;
}
} // namespace

TFGeoTag::TFGeoTag(ComLink& link, QWidget* parent) : QDialog(parent), m_link(link)
{
  // Numbers the program formats or reads use '.'.
  QLocale::setDefault(QLocale::c());
  setWindowTitle("Please insert GPS positions...");
  setModal(true);

  EOben = CoordinateEdit(this, 90, 53.332312);
  ELinks = CoordinateEdit(this, 180, 7.356465);
  ERechts = CoordinateEdit(this, 180, 7.476575);
  EUnten = CoordinateEdit(this, 90, 53.246238);
  EOben->setToolTip("Latitude of the top edge");
  EUnten->setToolTip("Latitude of the bottom edge");
  ELinks->setToolTip("Longitude of the left edge");
  ERechts->setToolTip("Longitude of the right edge");
  Lol = new QLabel(this);
  Lor = new QLabel(this);
  Lul = new QLabel(this);
  Lur = new QLabel(this);
  Lor->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  Lur->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  Button1 = new QPushButton("Save to file", this);
  Button2 = new QPushButton("Cancel", this);
  Button1->setDefault(true);
  const std::pair<QObject*, const char*> named[] = {
      {EOben, "EOben"}, {ELinks, "ELinks"}, {ERechts, "ERechts"}, {EUnten, "EUnten"},   {Lol, "Lol"},
      {Lor, "Lor"},     {Lul, "Lul"},       {Lur, "Lur"},         {Button1, "Button1"}, {Button2, "Button2"}};
  for (const auto& [object, name] : named)
    object->setObjectName(name);

  // A frame in the middle stands for the map; the edits sit at its edges.
  auto* map = new QLabel("Map", this);
  map->setAlignment(Qt::AlignCenter);
  map->setFrameShape(QFrame::Box);
  map->setMinimumSize(120, 70);

  auto* g = new QGridLayout(this);
  g->addWidget(Lol, 0, 0);
  g->addWidget(EOben, 0, 1, Qt::AlignHCenter);
  g->addWidget(Lor, 0, 2);
  g->addWidget(ELinks, 1, 0, Qt::AlignVCenter);
  g->addWidget(map, 1, 1);
  g->addWidget(ERechts, 1, 2, Qt::AlignVCenter);
  g->addWidget(Lul, 2, 0);
  g->addWidget(EUnten, 2, 1, Qt::AlignHCenter);
  g->addWidget(Lur, 2, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);
  g->addLayout(buttons, 3, 0, 1, 3);

  // Accepting just closes the dialog with its result code; the edits keep their values for the
  // caller to read.
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
  for (QDoubleSpinBox* e : {EOben, ELinks, ERechts, EUnten})
    connect(e, &QDoubleSpinBox::valueChanged, this, &TFGeoTag::UpdateCornerLabels);
  // The start values were set before the connections above existed, so no signal has filled the
  // labels yet.
  UpdateCornerLabels();
  // A fixed dialog border.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
}

// Format 'g' drops trailing zeros, so 53.500000 and 7.356465 give "(53.5 : 7.356465)". Very small
// values turn to exponent form: 0.00001 becomes "1e-05".
QString TFGeoTag::CornerText(double lat, double lon)
{
  return "(" + QString::number(lat, 'g', 15) + " : " + QString::number(lon, 'g', 15) + ")";
}

void TFGeoTag::UpdateCornerLabels()
{
  Lor->setText(CornerText(EOben->value(), ERechts->value()));
  Lol->setText(CornerText(EOben->value(), ELinks->value()));
  Lur->setText(CornerText(EUnten->value(), ERechts->value()));
  Lul->setText(CornerText(EUnten->value(), ELinks->value()));
}

// Values are rounded to six decimals and clamped to each edit's range. Each edit that changes
// refreshes the labels at once, so they show a mix of old and new edges until the last call.
void TFGeoTag::SetEdges(double top, double bottom, double left, double right)
{
  EOben->setValue(top);
  EUnten->setValue(bottom);
  ELinks->setValue(left);
  ERechts->setValue(right);
}

double TFGeoTag::EdgeTop() const
{
  return EOben->value();
}

double TFGeoTag::EdgeBottom() const
{
  return EUnten->value();
}

double TFGeoTag::EdgeLeft() const
{
  return ELinks->value();
}

double TFGeoTag::EdgeRight() const
{
  return ERechts->value();
}

void TFGeoTag::showEvent(QShowEvent* e)
{
  UpdateCornerLabels();
  QDialog::showEvent(e);
  // Runs at each show, so a position the user dragged the dialog to is not kept. Subtracting half
  // the size puts the middle, not the corner, at the screen's centre: 959 - 199 = 760 for a 400
  // pixel wide dialog on a 1920 pixel screen.
  if (const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen())
    move(s->availableGeometry().center() - rect().center());
}
