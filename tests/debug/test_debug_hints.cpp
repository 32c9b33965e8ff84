// What tells a new user where they stand in the debug window: the line that
// says what to check when no board answers, values that look stale once the
// link is lost, texts that fit in every style, and a tooltip on every button.
#include "app/Program.h"
#include "app/TFMain.h"
#include "common/LinkFixture.h"
#include "debug/DebugControls.h"
#include "debug/TFDebug.h"
#include "sim/SimBoardSet.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QPalette>
#include <QScrollArea>
#include <QStyle>
#include <QStyleFactory>
#include <QTabBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {

struct DebugHintsOnSim : LinkFixture
{
  std::unique_ptr<SimBoardSet> sim;
  std::unique_ptr<Program> program;
  TFDebug* debug = nullptr;
  DebugControls c{nullptr};

  void start(const SimOptions& options)
  {
    sim = std::make_unique<SimBoardSet>(options);
    ASSERT_TRUE(sim->start()) << sim->errorText().toStdString();
    program = std::make_unique<Program>(link, dialogs, CommandLine{});
    debug = &program->FDebug();
    c.w = debug;
    ASSERT_TRUE(openPort(sim->devicePath()));
  }
  void TearDown() override
  {
    if (debug)
      debug->pollTimer()->stop();
    LinkFixture::TearDown();
  }
};

TEST_F(DebugHintsOnSim, SilentLineSaysWhatToCheckAfterTenSecondsAndTheLineGoesWhenABoardAnswers)
{
  SimOptions silent;
  silent.silent = true;
  start(silent);
  QLabel* hint = c.operator()<QLabel>("LNoBoard");
  ASSERT_NE(hint, nullptr);
  QElapsedTimer clock;
  clock.start();
  debug->show();
  ASSERT_TRUE(waitFor([&] { return hint->isVisible(); }, 15000));
  // Counted in poll ticks of 50 ms: not before about ten seconds.
  EXPECT_GE(clock.elapsed(), 9500);
  const QString text = hint->text();
  EXPECT_FALSE(text.contains('\n'));
  EXPECT_TRUE(text.contains(sim->devicePath())) << text.toStdString();
  for (const char* what : {"port", "57600", "cable", "power"})
    EXPECT_TRUE(text.contains(what)) << what << " in " << text.toStdString();
  // One line, and all of it shown.
  EXPECT_GE(hint->width(), hint->sizeHint().width());
  EXPECT_LE(hint->height(), 2 * hint->fontMetrics().height() + 12);

  sim->options().silent = false;
  ASSERT_TRUE(waitFor([&] { return !hint->isVisible(); }, 5000));
  EXPECT_TRUE(debug->monitor().LinkUp());
}

TEST_F(DebugHintsOnSim, ValuesTurnItalicWhenTheLinkIsLostKeepTheirColourAndComeBackWithTheNextValues)
{
  start({});
  debug->show();
  QLabel* v = c.value(0);
  // Live values: the subscription goes out within 52 ticks.
  ASSERT_TRUE(waitFor([&] { return v->text() != "??" && debug->monitor().LinkUp(); }, 15000));
  EXPECT_FALSE(v->font().italic());
  QList<QColor> colours;
  for (int r = 0; r < DebugMonitor::kRows; ++r)
    colours << c.value(r)->palette().color(QPalette::WindowText);
  EXPECT_FALSE(c.operator()<QLabel>("LNoBoard")->isVisible());

  sim->options().silent = true;
  ASSERT_TRUE(waitFor([&] { return !debug->monitor().LinkUp(); }, 6000));
  for (int r = 0; r < DebugMonitor::kRows; ++r) {
    EXPECT_TRUE(c.value(r)->font().italic()) << r;
    EXPECT_EQ(c.value(r)->palette().color(QPalette::WindowText), colours[r]) << r;
  }
  const QString frozen = v->text();
  EXPECT_NE(frozen, "??");

  sim->options().silent = false;
  ASSERT_TRUE(waitFor([&] { return !v->font().italic(); }, 15000));
  for (int r = 0; r < DebugMonitor::kRows; ++r)
    EXPECT_FALSE(c.value(r)->font().italic()) << r;
}

// ---- layout ---------------------------------------------------------------

QPalette DarkPalette()
{
  // What a dark desktop theme (Adwaita dark) hands the program.
  QPalette p;
  p.setColor(QPalette::Window, QColor(36, 36, 36));
  p.setColor(QPalette::WindowText, QColor(238, 238, 236));
  p.setColor(QPalette::Base, QColor(30, 30, 30));
  p.setColor(QPalette::AlternateBase, QColor(45, 45, 45));
  p.setColor(QPalette::Text, QColor(238, 238, 236));
  p.setColor(QPalette::Button, QColor(53, 53, 53));
  p.setColor(QPalette::ButtonText, QColor(238, 238, 236));
  p.setColor(QPalette::Highlight, QColor(53, 132, 228));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::ToolTipBase, QColor(53, 53, 53));
  p.setColor(QPalette::ToolTipText, QColor(238, 238, 236));
  return p;
}

struct LayoutCase
{
  QString style;
  bool dark;
  int pointSize; // the desktop's font; Adwaita's is 11 pt
};

// Every text of the window's bottom panel at the window's default size: each
// control as large as its text needs, and all of it inside the visible part
// of the window (the panel scrolls sideways only on a narrower screen).
QStringList ClippedTexts(QWidget* window)
{
  QStringList clipped;
  auto* scroller = window->findChild<QScrollArea*>("BottomScroller");
  const QList<QWidget*> all = scroller->widget()->findChildren<QWidget*>();
  for (QWidget* w : all) {
    if (!w->isVisible())
      continue;
    QString text;
    QSize need;
    if (auto* l = qobject_cast<QLabel*>(w)) {
      // The analog panel's names end in an ellipsis on purpose, the whole
      // name in the tooltip; its values have a column of fixed width.
      if (l->parentWidget() && l->parentWidget()->objectName() == "AnalogPanel")
        continue;
      text = l->text();
      if (text.trimmed().isEmpty())
        continue;
      need =
          l->wordWrap() ? QSize(l->minimumSizeHint().width(), l->heightForWidth(l->width())) : l->sizeHint();
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      text = b->text();
      if (text.isEmpty())
        continue;
      // The text itself with a little margin; the styles' minimum button
      // width is no text's need.
      const QFontMetrics fm = b->fontMetrics();
      QString shown = text;
      shown.replace("&&", "\x01").remove('&').replace('\x01', '&');
      need = QSize(fm.horizontalAdvance(shown) + 6, fm.height());
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
      text = g->title();
      if (text.isEmpty())
        continue;
      need = g->minimumSizeHint();
    } else if (auto* t = qobject_cast<QTabBar*>(w)) {
      text = "tabs";
      need = t->minimumSizeHint();
    } else {
      continue;
    }
    const QString name = w->objectName().isEmpty() ? text : w->objectName();
    if (w->width() < need.width() || w->height() < need.height())
      clipped << QString("%1: %2x%3 < %4x%5")
                     .arg(name)
                     .arg(w->width())
                     .arg(w->height())
                     .arg(need.width())
                     .arg(need.height());
    else if (w->visibleRegion().boundingRect() != w->rect())
      clipped << QString("%1: only partly visible").arg(name);
  }
  return clipped;
}

struct DebugLayout : LinkFixture, ::testing::WithParamInterface<LayoutCase>
{
  QString oldStyle;
  QPalette oldPalette;
  QFont oldFont;
  void SetUp() override
  {
    LinkFixture::SetUp();
    oldStyle = QApplication::style()->name();
    oldPalette = QApplication::palette();
    oldFont = QApplication::font();
  }
  void TearDown() override
  {
    QApplication::setStyle(oldStyle);
    QApplication::setPalette(oldPalette);
    QApplication::setFont(oldFont);
    LinkFixture::TearDown();
  }
};

TEST_P(DebugLayout, EveryGroupHasTheRoomItsTextsNeedAtTheDefaultSize)
{
  // An empty style: what the desktop's theme gave the program, as it is.
  if (!GetParam().style.isEmpty()) {
    QStyle* style = QStyleFactory::create(GetParam().style);
    // Fusion and Windows are built into every Qt.
    ASSERT_NE(style, nullptr) << "no style " << GetParam().style.toStdString();
    QApplication::setStyle(style);
    QApplication::setPalette(GetParam().dark ? DarkPalette() : style->standardPalette());
    QFont font = QApplication::font();
    font.setPointSize(GetParam().pointSize);
    QApplication::setFont(font);
  }

  TFDebug debug(link, dialogs);
  debug.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&debug));
  // The layout settles in posted events after the window is shown.
  QTest::qWaitFor([&] { return ClippedTexts(&debug).isEmpty(); }, 5000);
  const QStringList clipped = ClippedTexts(&debug);
  EXPECT_TRUE(clipped.isEmpty()) << "scale " << qgetenv("QT_SCALE_FACTOR").constData() << ": "
                                 << clipped.join("; ").toStdString();
  QGroupBox* minvaro = debug.findChild<QGroupBox*>("GroupMinvaro");
  ASSERT_NE(minvaro, nullptr);
  EXPECT_EQ(minvaro->visibleRegion().boundingRect(), minvaro->rect());
  debug.pollTimer()->stop();
}

std::vector<LayoutCase> LayoutCases()
{
  std::vector<LayoutCase> cases{{QString(), false, 0}};
  // The styles every Qt build has; a desktop's own (GTK) style is one more.
  for (const char* s : {"Fusion", "Windows"})
    for (bool dark : {false, true})
      for (int pt : {9, 11})
        cases.push_back({s, dark, pt});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Styles, DebugLayout, ::testing::ValuesIn(LayoutCases()), [](const auto& info) {
  if (info.param.style.isEmpty())
    return std::string("Desktop");
  return QString("%1_%2_%3pt")
      .arg(info.param.style, info.param.dark ? "dark" : "light")
      .arg(info.param.pointSize)
      .toStdString();
});

// Every button says what it does before it is pressed.
TEST_F(DebugHintsOnSim, EveryButtonOfTheMainAndDebugWindowHasATooltip)
{
  start({});
  QStringList missing;
  for (QWidget* window : {static_cast<QWidget*>(&program->FMain()), static_cast<QWidget*>(debug)})
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
      // The tab bar's scroll arrows and the spin boxes' steps are Qt's own.
      if (b->window() != window || b->objectName().startsWith("qt_") || b->parent()->inherits("QTabBar"))
        continue;
      if (b->toolTip().trimmed().isEmpty())
        missing << (b->objectName().isEmpty() ? b->text() : b->objectName());
    }
  EXPECT_TRUE(missing.isEmpty()) << missing.join(", ").toStdString();
}

} // namespace
