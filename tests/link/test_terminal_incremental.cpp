#include "TerminalStream.h"
#include "link/ComTerminal.h"

#include <QApplication>
#include <QBackingStore>
#include <QImage>
#include <QPixmap>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

// Runs on the offscreen platform, whose backing store holds every pixel the
// window shows, moved rows included.

namespace {

int differingPixels(const QImage& a, const QImage& b, const QRect& area)
{
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      n += a.pixel(x, y) != b.pixel(x, y);
  return n;
}

QImage render(ComTerminal& t)
{
  return t.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// What the window holds for the screen: its backing store, which the
// incremental paints and the moved rows went into.
QImage backingStoreImage(QWidget& w)
{
  QBackingStore* store = w.backingStore();
  QPaintDevice* device = store ? store->paintDevice() : nullptr;
  if (!device || device->devType() != QInternal::Image)
    return {};
  return static_cast<QImage*>(device)
      ->copy(0, 0, w.width(), w.height())
      .convertToFormat(QImage::Format_RGB32);
}

// Waits until the window's backing store shows, left of the scroll bar,
// what a full painting of the terminal gives; returns the differing pixels.
int differingFromAFullPainting(ComTerminal& t)
{
  auto* bar = t.findChild<QScrollBar*>();
  if (!bar)
    return -1;
  const QImage full = render(t);
  const QRect text(0, 0, bar->x(), full.height());
  QImage shown;
  QTest::qWaitFor(
      [&] {
        shown = backingStoreImage(t);
        return shown.size() == full.size() && differingPixels(shown, full, text) == 0;
      },
      2000);
  return shown.size() == full.size() ? differingPixels(shown, full, text) : -1;
}

// What reaches the screen after many small writes (rows moved up, only
// changed rows painted) is what a full painting gives.
TEST(TerminalPainting, PaintingPieceByPieceEndsAsAFullPainting)
{
  ComTerminal t;
  showAtCells(t);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&t));
  const QByteArray s = fixedStream() + fixedStream();
  for (qsizetype i = 0; i < s.size(); i += 37) {
    t.feed(s.mid(i, 37));
    QTest::qWait(1);
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return !t.framePending(); }, 2000));
  EXPECT_EQ(differingFromAFullPainting(t), 0);
}

// Waits until the window's backing store shows, where the scroll bar is,
// what a full painting of the scroll bar gives; returns the differing pixels.
int scrollBarDifferingFromAFullPainting(ComTerminal& t)
{
  auto* bar = t.findChild<QScrollBar*>();
  if (!bar)
    return -1;
  const QImage full = bar->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QRect area(QPoint(0, 0), full.size());
  QImage shown;
  auto differing = [&] {
    shown = backingStoreImage(t);
    if (shown.isNull())
      return -1;
    shown = shown.copy(bar->geometry());
    return shown.size() == full.size() ? differingPixels(shown, full, area) : -1;
  };
  (void)QTest::qWaitFor([&] { return differing() == 0; }, 2000);
  return differing();
}

struct PaintCounter : QObject
{
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override
  {
    paints += e->type() == QEvent::Paint;
    return false;
  }
};

// A terminal that another window of the program covers whole (the debug
// window over the main window) paints nothing while covered; the paint that
// comes once it is uncovered shows the text as it is by then.
TEST(TerminalPainting, ACoveredTerminalPaintsNothingAndShowsEverythingOnceUncovered)
{
  ComTerminal t;
  t.setFontPointSize(8);
  t.setGeometryCells(60, 10);
  t.resize(t.sizeHint());
  t.move(200, 200);
  t.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&t));
  t.feed("before\r\n");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !t.framePending(); }, 2000));

  QWidget cover;
  cover.setWindowModality(Qt::ApplicationModal);
  cover.setGeometry(t.frameGeometry().adjusted(-40, -40, 40, 40));
  cover.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
  ASSERT_EQ(QApplication::activeModalWidget(), &cover);
  QCoreApplication::processEvents();

  PaintCounter counter;
  t.installEventFilter(&counter);
  for (int i = 0; i < 20; ++i) {
    t.feed(QByteArray("line while covered ") + QByteArray::number(i) + "\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !t.framePending(); }, 2000));
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(counter.paints, 0) << "nobody could see those frames";

  cover.hide();
  t.repaint(); // as the window system asks once the cover is gone
  QCoreApplication::processEvents();
  EXPECT_GT(counter.paints, 0);
  EXPECT_EQ(differingFromAFullPainting(t), 0) << "the lines written while covered show at once";
}

// While output streams the scroll bar's range grows every frame, but its
// picture changes only now and then: the scroll bar is painted again exactly
// when it changes (what the window shows is always what a full painting of
// it gives) and not at all while its handle stays at the end at its shortest.
TEST(TerminalPainting, TheScrollBarIsPaintedOnlyWhenItsPictureChanges)
{
  ComTerminal t;
  showAtCells(t);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&t));
  auto* bar = t.findChild<QScrollBar*>();
  ASSERT_NE(bar, nullptr);
  PaintCounter counter;
  bar->installEventFilter(&counter);
  int line = 0;
  auto frameOfLines = [&](int n) {
    QByteArray s;
    for (int i = 0; i < n; ++i)
      s += "line " + QByteArray::number(line++) + "\r\n";
    t.feed(s);
    return QTest::qWaitFor([&] { return !t.framePending() && bar->maximum() == t.scrollbackLines(); }, 2000);
  };

  // The handle shrinks as the scrollback grows: frame by frame the bar shows
  // what it is.
  for (int f = 0; f < 60; ++f) {
    ASSERT_TRUE(frameOfLines(3));
    ASSERT_EQ(scrollBarDifferingFromAFullPainting(t), 0)
        << "frame " << f << ", " << t.scrollbackLines() << " lines above the screen";
  }

  // At its shortest and at the end, the bar stays as it is.
  ASSERT_TRUE(frameOfLines(3000));
  ASSERT_EQ(scrollBarDifferingFromAFullPainting(t), 0);
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  counter.paints = 0;
  for (int f = 0; f < 30; ++f)
    ASSERT_TRUE(frameOfLines(2));
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(counter.paints, 0) << "30 frames of output, nothing of the scroll bar changed";
  EXPECT_EQ(scrollBarDifferingFromAFullPainting(t), 0);

  // Read back, then to the end again: the handle moves each time (a full
  // painting, as the comparison makes, is a paint too: counted before).
  bar->setValue(bar->maximum() - 500);
  EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, 2000));
  EXPECT_EQ(scrollBarDifferingFromAFullPainting(t), 0);
  t.scrollToEnd();
  ASSERT_TRUE(frameOfLines(1));
  EXPECT_EQ(scrollBarDifferingFromAFullPainting(t), 0);
}

} // namespace
