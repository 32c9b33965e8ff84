#include "link/ComTerminal.h"

#include <QDir>
#include <QImage>
#include <QPixmap>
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

} // namespace
