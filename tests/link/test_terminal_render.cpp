#include "link/ComTerminal.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

// The terminal's pixels after a fixed stream of sequences, compared with
// reference pictures. VL_WRITE_TERMINAL_REFERENCE=1 writes the pictures
// instead, for a deliberate change of the look.

namespace {

QByteArray fixedStream()
{
  QByteArray s;
  s += "\x1b[2J\x1b[H";
  s += "plain text, then \x1b[1mbold\x1b[0m and \x1b[7mreverse\x1b[0m\r\n";
  for (int c = 30; c <= 37; ++c)
    s += "\x1b[" + QByteArray::number(c) + "mfg" + QByteArray::number(c) + "\x1b[0m ";
  s += "\r\n";
  for (int c = 90; c <= 97; ++c)
    s += "\x1b[" + QByteArray::number(c) + "mfg" + QByteArray::number(c) + "\x1b[0m ";
  s += "\r\n";
  for (int c = 40; c <= 47; ++c)
    s += "\x1b[" + QByteArray::number(c) + "mbg" + QByteArray::number(c) + "\x1b[0m ";
  s += "\r\n";
  for (int i = 0; i < 24; ++i)
    s += "\x1b[38;5;" + QByteArray::number(16 + i * 9) + ";48;5;" + QByteArray::number(232 + i) + "m#";
  s += "\x1b[0m\r\n";
  s +=
      "\x1b[38;2;255;80;80mFEHLER\x1b[38;2;0;255;0m gruen \x1b[38;2;255;255;0mgelb\x1b[38;2;255;255;255m\r\n";
  s += "Latin-1: Gr\xfc\xdf"
       "e \xe4\xf6\xfc \xc4\xd6\xdc \xb0 \xb5 \xa9\r\n";
  // A directory listing with colours and cursor moves.
  for (int i = 0; i < 30; ++i) {
    s += "\x1b[01;34mdir" + QByteArray::number(i) + "\x1b[0m  ";
    s += "\x1b[01;32mrun" + QByteArray::number(i * 7) + ".sh\x1b[0m  ";
    s += "file_" + QByteArray::number(i * 13) + ".txt";
    s += "\x1b[70G" + QByteArray::number(i * 1031) + " bytes\r\n";
  }
  s += "\x1b[5;20H\x1b[43;30m overwritten \x1b[0m";
  s += "\x1b[7;1Hwrapping line " + QByteArray(100, '=') + ">";
  s += "\x1b[12;40Hgone\x1b[12;40H\x1b[K";
  s += "\x1b[20;1H\x1b[2Kline twenty \x1b[1;36mcyan\x1b[0m and `~{}|\\";
  s += "\x1b[25;1Hlast row";
  return s;
}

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
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() == t.scrollbackLines(); }, 2000));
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
  t.setFontPointSize(8);
  t.setGeometryCells(96, 25);
  t.resize(t.sizeHint());
  t.show();
  t.feed(fixedStream());
  const QImage got = render(t);
  const QImage want = paintedCellByCell(t, got.size());
  auto* bar = t.findChild<QScrollBar*>();
  ASSERT_NE(bar, nullptr);
  const QRect text(0, 0, bar->x(), got.height());
  EXPECT_EQ(differingPixels(got, want, text), 0) << t.terminalFont().family().toStdString();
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
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() == t.scrollbackLines(); }, 2000));
  const QImage full = render(t);
  QImage shown;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        shown = t.screen()->grabWindow(t.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        return shown.size() == full.size() &&
               differingPixels(shown, full, QRect(0, 0, bar->x(), full.height())) == 0;
      },
      2000));
  EXPECT_EQ(differingPixels(shown, full, QRect(0, 0, bar->x(), full.height())), 0);
}

} // namespace
