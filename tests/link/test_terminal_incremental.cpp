#include "TerminalStream.h"
#include "link/ComTerminal.h"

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

// What reaches the screen after many small writes (rows moved up, only
// changed rows painted) is what a full painting gives.
TEST(TerminalPainting, PaintingPieceByPieceEndsAsAFullPainting)
{
  ComTerminal t;
  t.setFontPointSize(8);
  t.setGeometryCells(96, 25);
  t.resize(t.sizeHint());
  t.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&t));
  const QByteArray s = fixedStream() + fixedStream();
  for (qsizetype i = 0; i < s.size(); i += 37) {
    t.feed(s.mid(i, 37));
    QTest::qWait(1);
  }
  auto* bar = t.findChild<QScrollBar*>();
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !t.framePending(); }, 2000));
  const QImage full = render(t);
  QImage shown;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        shown = backingStoreImage(t);
        return shown.size() == full.size() &&
               differingPixels(shown, full, QRect(0, 0, bar->x(), full.height())) == 0;
      },
      2000));
  EXPECT_EQ(differingPixels(shown, full, QRect(0, 0, bar->x(), full.height())), 0);
}

} // namespace
