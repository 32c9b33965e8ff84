#include "TerminalStream.h"
#include "link/ComTerminal.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

// The terminal's pixels after a fixed stream of sequences, compared with
// reference pictures. VL_WRITE_TERMINAL_REFERENCE=1 writes the pictures
// instead, for a deliberate change of the look.

namespace {

QImage render(ComTerminal& t)
{
  return t.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QString fixture(const char* name)
{
  return QStringLiteral(VL_TERMINAL_FIXTURES) + "/" + name;
}

void compareWith(const QImage& got, const char* name)
{
  const QString path = fixture(name);
  if (qEnvironmentVariableIntValue("VL_WRITE_TERMINAL_REFERENCE")) {
    ASSERT_TRUE(got.save(path)) << path.toStdString();
    return;
  }
  QImage want(path);
  ASSERT_FALSE(want.isNull()) << "no reference picture " << path.toStdString();
  want = want.convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(got.size(), want.size());
  int differing = 0;
  QPoint first(-1, -1);
  for (int y = 0; y < got.height(); ++y)
    for (int x = 0; x < got.width(); ++x)
      if (got.pixel(x, y) != want.pixel(x, y)) {
        if (!differing)
          first = QPoint(x, y);
        ++differing;
      }
  if (differing)
    got.save(QDir::temp().filePath(QStringLiteral("terminal-got-%1").arg(name)));
  EXPECT_EQ(differing, 0) << name << ": first differing pixel at " << first.x() << "," << first.y();
}

TEST(TerminalPainting, FixedStreamLooksAsTheReference)
{
  ComTerminal t;
  // The pictures were made with this font (fonts-dejavu-core); the
  // fallback for "Courier New" depends on the fonts installed.
  t.setFontFamilies({"DejaVu Sans Mono"});
  t.setFontPointSize(8);
  t.setGeometryCells(96, 25);
  t.resize(t.sizeHint());
  t.show();
  t.feed(fixedStream());
  // The scroll bar follows within a display frame.
  auto* bar = t.findChild<QScrollBar*>();
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !t.framePending(); }, 2000));
  EXPECT_EQ(bar->maximum(), t.scrollbackLines());
  compareWith(render(t), "terminal-live.png");

  // Scrolled back: the scrollback's lines are painted like the screen's.
  bar->setValue(bar->maximum() - 9);
  compareWith(render(t), "terminal-scrolled.png");
}

// The terminal's cells painted one at a time, as the terminal once did: a
// background box, then the character in it.
QImage paintedCellByCell(const ComTerminal& t, QSize size)
{
  QImage img(size, QImage::Format_RGB32);
  QPainter p(&img);
  p.fillRect(img.rect(), Qt::black);
  p.setFont(t.terminalFont());
  const QFontMetrics fm(t.terminalFont());
  const int cw = fm.horizontalAdvance('M'), chh = fm.height();
  for (int r = 0; r < t.rows(); ++r) {
    const QString text = t.rowText(r).leftJustified(t.columns(), ' ');
    for (int c = 0; c < t.columns(); ++c) {
      const QRect box(2 + c * cw, 2 + r * chh, cw, chh);
      if (t.backgroundAt(r, c) != QColor(0, 0, 0))
        p.fillRect(box, t.backgroundAt(r, c));
      if (text[c] != ' ') {
        p.setPen(t.foregroundAt(r, c));
        p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, QString(text[c]));
      }
    }
  }
  return img;
}

int differingPixels(const QImage& a, const QImage& b, const QRect& area)
{
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      n += a.pixel(x, y) != b.pixel(x, y);
  return n;
}

// In the font the terminal really uses here, runs of cells look exactly as
// cells painted one by one.
TEST(TerminalPainting, RunsLookAsCellsPaintedOneByOne)
{
  ComTerminal t;
  showAtCells(t);
  t.feed(fixedStream());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !t.framePending(); }, 2000));
  const QImage got = render(t);
  const QImage want = paintedCellByCell(t, got.size());
  auto* bar = t.findChild<QScrollBar*>();
  ASSERT_NE(bar, nullptr);
  const QRect text(0, 0, bar->x(), got.height());
  EXPECT_EQ(differingPixels(got, want, text), 0) << t.terminalFont().family().toStdString();
}

} // namespace
