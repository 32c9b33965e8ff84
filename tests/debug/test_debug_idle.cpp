// What the debug window paints and lays out while it only shows the values
// streaming in: under a real X server, against the board simulator through
// the real port.
#include "app/Program.h"
#include "common/LinkFixture.h"
#include "debug/DebugControls.h"
#include "debug/TFDebug.h"
#include "sim/SimBoardSet.h"
#include "widgets/LedMatrixLine.h"

#include <QApplication>
#include <QHash>
#include <QLabel>
#include <QPaintEvent>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Every paint and layout request of the program's widgets, by widget.
struct EventCounter : QObject
{
  QHash<QWidget*, int> paints;
  QHash<QWidget*, QRegion> painted;
  QHash<QObject*, int> layouts;
  bool eventFilter(QObject* o, QEvent* e) override
  {
    if (e->type() == QEvent::Paint && o->isWidgetType()) {
      auto* w = static_cast<QWidget*>(o);
      ++paints[w];
      painted[w] += static_cast<QPaintEvent*>(e)->region();
    } else if (e->type() == QEvent::LayoutRequest) {
      ++layouts[o];
    }
    return false;
  }
  void reset()
  {
    paints.clear();
    painted.clear();
    layouts.clear();
  }
};

QString nameOf(QObject* o)
{
  QString n = o->metaObject()->className();
  if (!o->objectName().isEmpty())
    n += "/" + o->objectName();
  if (o->parent() && o->parent()->isWidgetType())
    n += " in " + nameOf(o->parent());
  return n;
}

struct DebugWindowIdle : LinkFixture
{
  std::unique_ptr<SimBoardSet> sim;
  std::unique_ptr<Program> program;
  TFDebug* debug = nullptr;
  EventCounter counter;

  void SetUp() override
  {
    LinkFixture::SetUp();
    sim = std::make_unique<SimBoardSet>(SimOptions{});
    ASSERT_TRUE(sim->start()) << sim->errorText().toStdString();
    program = std::make_unique<Program>(link, dialogs, CommandLine{});
    debug = &program->FDebug();
    ASSERT_TRUE(openPort(sim->devicePath()));
  }
  void TearDown() override
  {
    qApp->removeEventFilter(&counter);
    debug->pollTimer()->stop();
    LinkFixture::TearDown();
  }
};

// Ten values a second under their names: each new value repaints its own
// label and nothing behind it (the black panel, the group, the bottom panel),
// the turning character repaints itself alone, and nothing is laid out.
TEST_F(DebugWindowIdle, ANewValueRepaintsItsLabelAloneAndNothingIsLaidOut)
{
  debug->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(debug));
  DebugControls c{debug};
  ASSERT_TRUE(
      waitFor([&] { return debug->monitor().VersionKnown() && !debug->monitor().LabelsPending(); }, 15000));
  // Until the values stream.
  QString last = c.value(0)->text();
  int changes = 0;
  ASSERT_TRUE(waitFor(
      [&] {
        if (c.value(0)->text() != last) {
          last = c.value(0)->text();
          ++changes;
        }
        return changes >= 3;
      },
      10000));
  auto* spinner = c.operator()<QLabel>("LRxDaten");
  qApp->installEventFilter(&counter);
  ASSERT_TRUE(waitFor([&] { return counter.paints.value(spinner) >= 15; }, 10000))
      << "the turning character turns with every reply";
  qApp->removeEventFilter(&counter);

  QStringList others;
  int values = 0;
  for (auto it = counter.paints.begin(); it != counter.paints.end(); ++it) {
    QWidget* w = it.key();
    if (w->window() != debug)
      continue;
    const bool value = w->objectName().startsWith("ValueLabel");
    if (value) {
      ++values;
      EXPECT_EQ(counter.painted[w].boundingRect(), w->rect()) << qPrintable(nameOf(w));
    } else if (w == spinner) {
      // Its frame may hide an edge of it.
      EXPECT_TRUE(w->rect().contains(counter.painted[w].boundingRect()));
    } else if (!qobject_cast<LedMatrixLine*>(w)) {
      // The remote display's lines repaint when their text changes.
      others << QString("%1 (%2 times)").arg(nameOf(w)).arg(it.value());
    }
  }
  EXPECT_GE(values, 1) << "the values moved";
  EXPECT_TRUE(others.isEmpty()) << "painted besides the values: " << qPrintable(others.join("; "));
  QStringList laidOut;
  for (auto it = counter.layouts.begin(); it != counter.layouts.end(); ++it)
    if (it.key()->isWidgetType() && static_cast<QWidget*>(it.key())->window() == debug)
      laidOut << nameOf(it.key());
  EXPECT_TRUE(laidOut.isEmpty()) << "laid out: " << qPrintable(laidOut.join("; "));
}

} // namespace
