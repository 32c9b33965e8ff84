// What the debug window paints and lays out while it only shows the values
// streaming in: under a real X server, against the board simulator through
// the real port.
#include "app/Program.h"
#include "common/LinkFixture.h"
#include "debug/DebugControls.h"
#include "debug/TFDebug.h"
#include "debug/ValuePanel.h"
#include "sim/SimBoardSet.h"
#include "widgets/LedMatrixLine.h"

#include <QAccessible>
#include <QApplication>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QPaintEvent>
#include <QTest>
#include <QTimer>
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

// Ten values a second under their names: the black panel draws the new
// values of a reply in one paint of their places alone (no value label
// paints itself, no name, nothing behind the panel), the turning character
// repaints itself alone, and nothing is laid out.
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

  auto* panel = c.operator()<ValuePanel>("AnalogPanel");
  ASSERT_NE(panel, nullptr);
  QRegion valuePlaces;
  for (int r = 0; r < DebugMonitor::kRows; ++r)
    valuePlaces += c.value(r)->geometry();
  QStringList others;
  for (auto it = counter.paints.begin(); it != counter.paints.end(); ++it) {
    QWidget* w = it.key();
    if (w->window() != debug)
      continue;
    if (w == panel) {
      // One paint a reply at most: the turning character turns once a reply.
      EXPECT_LE(it.value(), counter.paints.value(spinner) + 1);
      EXPECT_TRUE((counter.painted[w] - valuePlaces).isEmpty())
          << "the panel painted beyond its values: " << counter.painted[w].boundingRect().width() << " x "
          << counter.painted[w].boundingRect().height();
    } else if (w == spinner) {
      // Its frame may hide an edge of it.
      EXPECT_TRUE(w->rect().contains(counter.painted[w].boundingRect()));
    } else if (!qobject_cast<LedMatrixLine*>(w)) {
      // The remote display's lines repaint when their text changes.
      others << QString("%1 (%2 times)").arg(nameOf(w)).arg(it.value());
    }
  }
  EXPECT_GE(counter.paints.value(panel), 1) << "the values moved";
  EXPECT_TRUE(others.isEmpty()) << "painted besides the values: " << qPrintable(others.join("; "));
  QStringList laidOut;
  for (auto it = counter.layouts.begin(); it != counter.layouts.end(); ++it)
    if (it.key()->isWidgetType() && static_cast<QWidget*>(it.key())->window() == debug)
      laidOut << nameOf(it.key());
  EXPECT_TRUE(laidOut.isEmpty()) << "laid out: " << qPrintable(laidOut.join("; "));
}

// While the link is up the poll timer wakes the program every 100 ms, when
// there is something to send; stopped, or started again by another window,
// it is back on its 50 ms step, so the first tick comes after 50 ms.
TEST_F(DebugWindowIdle, ThePollWakesEvery100msWhileLinkedAnd50msAfterARestart)
{
  debug->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(debug));
  QTimer* timer = debug->pollTimer();
  EXPECT_EQ(timer->interval(), 50) << "before the link is up";
  ASSERT_TRUE(waitFor([&] { return debug->monitor().LinkUp() && timer->interval() == 100; }, 15000));
  timer->stop();
  EXPECT_EQ(timer->interval(), 50);
  timer->start();
  EXPECT_EQ(timer->interval(), 50);
  ASSERT_TRUE(waitFor([&] { return timer->interval() == 100; }, 5000));
  // Started again while it runs, as the window's own start does.
  timer->start();
  EXPECT_EQ(timer->interval(), 50);
  EXPECT_TRUE(timer->isActive());
}

// What a screen reader reads: every value shown is a text of its own,
// named by the number it shows, and it follows the values as they stream.
TEST_F(DebugWindowIdle, AScreenReaderReadsEveryValueShown)
{
  debug->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(debug));
  DebugControls c{debug};
  ASSERT_TRUE(waitFor([&] { return c.value(0)->text() != "??"; }, 15000));
  for (int r = 0; r < DebugMonitor::kRows; ++r) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c.value(r));
    ASSERT_NE(a, nullptr) << r;
    EXPECT_EQ(a->role(), QAccessible::StaticText) << r;
    EXPECT_FALSE(a->state().invisible) << r;
    EXPECT_EQ(a->text(QAccessible::Name), c.value(r)->text()) << r;
    EXPECT_EQ(a->parent()->object(), c.operator()<QWidget>("AnalogPanel")) << r;
  }
  const QString first = c.value(0)->text();
  ASSERT_TRUE(waitFor([&] { return c.value(0)->text() != first; }, 10000));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(c.value(0))->text(QAccessible::Name), c.value(0)->text());
}

// The panel draws a value pixel for pixel as a label of the same font,
// colour and size draws it on black: the window looks as it did when each
// value was a label of its own.
struct PanelDrawing : ::testing::TestWithParam<std::tuple<const char*, bool>>
{
};

TEST_P(PanelDrawing, AValueLooksAsALabelDrawsIt)
{
  const auto [text, italic] = GetParam();
  QFont font("Courier New");
  font.setStyleHint(QFont::TypeWriter);
  font.setBold(true);
  font.setPixelSize(15);
  font.setItalic(italic);
  const QSize size(QFontMetrics(font).horizontalAdvance("-32768") + 4, 17);
  const QColor colour(255, 96, 96);
  const auto dress = [&](QLabel* l) {
    l->setFont(font);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::Window, Qt::black);
    l->setPalette(p);
    l->setFixedSize(size);
  };

  QLabel alone(QString::fromUtf8(text));
  dress(&alone);
  alone.setAutoFillBackground(true);
  const QImage expected = alone.grab().toImage().convertToFormat(QImage::Format_RGB32);

  ValuePanel panel(nullptr);
  panel.setAutoFillBackground(true);
  QPalette pp = panel.palette();
  pp.setColor(QPalette::Window, Qt::black);
  panel.setPalette(pp);
  panel.setFixedSize(size.width() + 20, 3 * size.height());
  auto* other = new PanelValue("1", &panel);
  auto* value = new PanelValue("??", &panel);
  for (PanelValue* v : {other, value})
    dress(v);
  other->move(10, 0);
  value->move(10, size.height());
  panel.addValue(other);
  panel.addValue(value);
  panel.setValueText(1, QString::fromUtf8(text));
  EXPECT_EQ(value->text(), QString::fromUtf8(text));
  const QImage whole = panel.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QImage drawn = whole.copy(value->geometry());
  ASSERT_EQ(drawn.size(), expected.size());
  int differ = 0;
  for (int y = 0; y < drawn.height(); ++y)
    for (int x = 0; x < drawn.width(); ++x)
      differ += drawn.pixel(x, y) != expected.pixel(x, y);
  EXPECT_EQ(differ, 0) << "pixels that differ from the label's";
  // Nothing leans out of its place, not even a slanted last digit.
  const QImage right = whole.copy(QRect(value->geometry().right() + 1, value->y(), 10, value->height()));
  int lit = 0;
  for (int y = 0; y < right.height(); ++y)
    for (int x = 0; x < right.width(); ++x)
      lit += QColor(right.pixel(x, y)) != QColor(Qt::black);
  EXPECT_EQ(lit, 0) << "pixels lit right of the value";
}

INSTANTIATE_TEST_SUITE_P(Values, PanelDrawing,
                         ::testing::Combine(::testing::Values("-32768", "0", "-1", "12345", "??", "-7"),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           std::string name;
                           for (const char* c = std::get<0>(info.param); *c; ++c)
                             name += *c == '-'   ? std::string("minus")
                                     : *c == '?' ? std::string("unknown")
                                                 : std::string(1, *c);
                           return name + (std::get<1>(info.param) ? "_stale" : "_live");
                         });

// The turning character beside the values, drawn from its glyphs, looks
// as a label draws it: centred in its box.
struct SpinnerDrawing : ::testing::TestWithParam<QChar>
{
};

TEST_P(SpinnerDrawing, TheTurningCharacterLooksAsALabelDrawsIt)
{
  const QFont font("Courier New", 10, QFont::Bold);
  const QFontMetrics fm(font);
  const auto dress = [&](QLabel* l) {
    l->setFont(font);
    l->setAlignment(Qt::AlignCenter);
    l->setAutoFillBackground(true);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, Qt::black);
    p.setColor(QPalette::Window, QColor(240, 240, 240));
    l->setPalette(p);
    l->setFixedSize(fm.horizontalAdvance('-') + 4, fm.height() + 2);
  };
  QLabel label{QString(GetParam())};
  dress(&label);
  GlyphLabel glyphs{QString(GetParam()), nullptr};
  dress(&glyphs);
  const QImage expected = label.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QImage drawn = glyphs.grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(drawn.size(), expected.size());
  int differ = 0;
  for (int y = 0; y < drawn.height(); ++y)
    for (int x = 0; x < drawn.width(); ++x)
      differ += drawn.pixel(x, y) != expected.pixel(x, y);
  EXPECT_EQ(differ, 0) << "pixels that differ from the label's";
}

INSTANTIATE_TEST_SUITE_P(Turns, SpinnerDrawing,
                         ::testing::Values(QChar('|'), QChar('/'), QChar('-'), QChar('\\'), QChar(' '),
                                           QChar(0x00E9)),
                         [](const auto& info) { return std::to_string(info.index); });

} // namespace
