// Every control a keyboard or screen reader user can reach has a name, in
// every window of the program, as the program builds and shows them.
#include "app/Program.h"
#include "app/TFMain.h"
#include "common/LinkFixture.h"
#include "debug/TFDebug.h"
#include "gps/TFGPS.h"
#include "nav/TFGeoTag.h"
#include "nav/TFNav.h"
#include "params/TFVL_Config.h"
#include "update/TFUpdate.h"
#include "view3d/TOpenGL_Form.h"
#include "widgets/AccessibleNames.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

namespace {

struct AccessibleNames : LinkFixture
{
  std::unique_ptr<Program> program;
  void SetUp() override
  {
    LinkFixture::SetUp();
    program = std::make_unique<Program>(link, dialogs, CommandLine{});
  }

  // The focusable controls of a shown window that a screen reader could
  // not name, or would name by the value they hold.
  static QStringList Unnamed(QWidget* window)
  {
    QStringList unnamed;
    for (QWidget* w : window->findChildren<QWidget*>()) {
      if (w->window() != window || w->focusPolicy() == Qt::NoFocus || w->focusProxy() ||
          (w->parentWidget() && w->parentWidget()->focusProxy() == w))
        continue;
      if (qobject_cast<QLineEdit*>(w) && qobject_cast<QAbstractSpinBox*>(w->parentWidget()))
        continue; // a spin box's own edit
      if (qobject_cast<QLineEdit*>(w) && qobject_cast<QComboBox*>(w->parentWidget()))
        continue;
      // On Linux Qt's combo box reports its current value as its name and
      // leaves the caption to the label relation (the buddy): it needs a
      // name of its own all the same.
      const QString name = qobject_cast<QComboBox*>(w) ? w->accessibleName() : SpokenName(w);
      if (name.trimmed().isEmpty())
        unnamed << QString("%1 (%2)").arg(w->objectName(), w->metaObject()->className());
    }
    return unnamed;
  }
};

TEST_F(AccessibleNames, EveryFocusableControlOfEveryWindowHasAName)
{
  const QList<QWidget*> windows = {&program->FMain(),       &program->FDebug(), &program->FVL_Config(),
                                   &program->FUpdate(),     &program->FGPS(),   &program->FGeoTag(),
                                   &program->OpenGL_Form(), &program->FNav()};
  for (QWidget* w : windows) {
    w->show();
    QCoreApplication::processEvents();
    const QStringList unnamed = Unnamed(w);
    EXPECT_TRUE(unnamed.isEmpty()) << w->metaObject()->className() << ": "
                                   << unnamed.join(", ").toStdString();
    w->hide();
  }
}

TEST_F(AccessibleNames, ACaptionNamesTheControlBesideItAndBecomesItsBuddy)
{
  QWidget window;
  auto* grid = new QGridLayout(&window);
  auto* caption = new QLabel("Osa-X:", &window);
  auto* spin = new QSpinBox(&window);
  auto* combo = new QComboBox(&window);
  combo->addItems({"Poti 1", "Poti 2"});
  combo->setToolTip("Gyro P");
  auto* bare = new QSpinBox(&window);
  bare->setObjectName("SE_ParamSet");
  grid->addWidget(caption, 0, 0);
  grid->addWidget(spin, 0, 1);
  grid->addWidget(combo, 1, 1);
  grid->addWidget(bare, 2, 1);
  NameUnnamedControls(&window);
  EXPECT_EQ(SpokenName(spin), "Osa-X");
  EXPECT_EQ(caption->buddy(), spin);
  EXPECT_EQ(combo->accessibleName(), "Gyro P") << "a tool tip rather than the current value";
  EXPECT_EQ(SpokenName(bare), "SE_ParamSet");
  // A name the window gave stays.
  spin->setAccessibleName("Points");
  NameUnnamedControls(&window);
  EXPECT_EQ(SpokenName(spin), "Points");
}

} // namespace
