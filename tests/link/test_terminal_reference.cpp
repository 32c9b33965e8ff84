/*
 * Feeds the same bytes to TerminalScreen and to Reference, a wrapper around libvterm's screen
 * layer, and compares the two. Reference learns through the push and pop callbacks which lines
 * leave and re-enter the screen, and keeps them as converted cells. sameText checks scrollback
 * length, cursor, scrollback and screen in that order and stops at the first difference. The input
 * is random pieces drawn from a seed, a long flood of coloured lines, and a short text followed by
 * size changes. Both sides must get the same input and size changes in the same order.
 */
#include "link/TerminalScreen.h"

#include <QByteArray>
#include <deque>
#include <gtest/gtest.h>
#include <random>
#include <vector>

extern "C" {
#include <vterm.h>
}

// The terminal keeps its own cells over libvterm's state layer. Whatever the
// board sends, it must show exactly what libvterm's own screen layer shows:
// the same characters, colours and boldness on the screen and in the lines
// that scrolled off, and the cursor in the same place. The reference below is
// libvterm's screen with a scrollback kept as the terminal keeps its own.

namespace {

using Cell = TerminalScreen::Cell;

class Reference
{
public:
  Reference(int rows, int cols) : m_cols(cols)
  {
    m_vt = vterm_new(rows, cols);
    vterm_set_utf8(m_vt, 1);
    m_screen = vterm_obtain_screen(m_vt);
    // Static because libvterm keeps the pointer and not a copy. The entries go by position: the
    // last two are the ones for a line pushed to the scrollback and a line popped from it.
    static const VTermScreenCallbacks callbacks = {nullptr, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr, &push,   &pop};
    vterm_screen_set_callbacks(m_screen, &callbacks, this);
    vterm_screen_set_damage_merge(m_screen, VTERM_DAMAGE_SCROLL);
    vterm_screen_reset(m_screen, 1);
    VTermColor fg, bg;
    vterm_color_rgb(&fg, 255, 255, 255);
    vterm_color_rgb(&bg, 0, 0, 0);
    vterm_state_set_default_colors(vterm_obtain_state(m_vt), &fg, &bg);
    // Reset once more after the default colours are set, so that the pen and the blank cells start
    // out white on black.
    vterm_screen_reset(m_screen, 1);
  }
  ~Reference() { vterm_free(m_vt); }

  void feed(const QByteArray& b)
  {
    vterm_input_write(m_vt, b.constData(), size_t(b.size()));
    vterm_screen_flush_damage(m_screen);
  }
  void setSize(int rows, int cols)
  {
    // Kept lines are cut or padded to the new width, since sameText reads every column of each.
    // This and m_cols come before vterm_set_size, which may call push and pop before it returns.
    for (auto& line : m_lines)
      line.resize(size_t(cols), Cell{});
    m_cols = cols;
    vterm_set_size(m_vt, rows, cols);
    vterm_screen_flush_damage(m_screen);
  }
  int scrollback() const { return int(m_lines.size()); }
  const std::vector<Cell>& line(int i) const { return m_lines[size_t(i)]; }
  Cell screenCell(int row, int col) const
  {
    VTermScreenCell c;
    vterm_screen_get_cell(m_screen, VTermPos{row, col}, &c);
    return convert(c);
  }
  QPoint cursor() const
  {
    VTermPos p;
    vterm_state_get_cursorpos(vterm_obtain_state(m_vt), &p);
    return QPoint(p.col, p.row);
  }

private:
  Cell convert(VTermScreenCell c) const
  {
    Cell out;
    // An empty cell has 0 here and the right half of a wide character has 0xFFFFFFFF; both count
    // as a space. Combining characters sit in the later entries of chars and are not compared.
    out.ch = c.chars[0] && c.chars[0] != 0xFFFFFFFF ? char32_t(c.chars[0]) : U' ';
    // A colour may be a palette index; its rgb fields can be read only after this conversion.
    vterm_screen_convert_color_to_rgb(m_screen, &c.fg);
    vterm_screen_convert_color_to_rgb(m_screen, &c.bg);
    out.fg = qRgb(c.fg.rgb.red, c.fg.rgb.green, c.fg.rgb.blue);
    out.bg = qRgb(c.bg.rgb.red, c.bg.rgb.green, c.bg.rgb.blue);
    // Reverse is folded into the colours, so a cell needs no flag for it.
    if (c.attrs.reverse)
      std::swap(out.fg, out.bg);
    out.bold = c.attrs.bold;
    return out;
  }
  static int push(int cols, const VTermScreenCell* cells, void* user)
  {
    auto* self = static_cast<Reference*>(user);
    std::vector<Cell> line(size_t(self->m_cols), Cell{});
    for (int i = 0; i < std::min(cols, self->m_cols); ++i)
      line[size_t(i)] = self->convert(cells[i]);
    self->m_lines.push_back(std::move(line));
    // Each push adds one line, so dropping the oldest one is enough to keep the limit.
    if (self->m_lines.size() > size_t(TerminalScreen::kMaxScrollback))
      self->m_lines.pop_front();
    return 1;
  }
  static int pop(int cols, VTermScreenCell* cells, void* user)
  {
    auto* self = static_cast<Reference*>(user);
    // 0 tells libvterm that no line is left to bring back.
    if (self->m_lines.empty())
      return 0;
    const std::vector<Cell> line = std::move(self->m_lines.back());
    self->m_lines.pop_back();
    for (int i = 0; i < cols; ++i) {
      VTermScreenCell& c = cells[i];
      c = {};
      // The right half of a wide character was stored as a space, so each cell comes back with
      // width 1. Reverse stays off because convert has already swapped the colours.
      c.width = 1;
      const Cell src = i < int(line.size()) ? line[size_t(i)] : Cell{};
      c.chars[0] = src.ch;
      c.attrs.bold = src.bold;
      vterm_color_rgb(&c.fg, qRed(src.fg), qGreen(src.fg), qBlue(src.fg));
      vterm_color_rgb(&c.bg, qRed(src.bg), qGreen(src.bg), qBlue(src.bg));
    }
    return 1;
  }

  VTerm* m_vt;
  // Belongs to m_vt and goes with it in vterm_free.
  VTermScreen* m_screen;
  int m_cols;
  // Oldest line first, at most kMaxScrollback of them.
  std::deque<std::vector<Cell>> m_lines;
};

// The same text in both, or the first place where they differ.
::testing::AssertionResult sameText(const TerminalScreen& ours, const Reference& ref)
{
  // Checked first: with equal counts, index i below means the same line on both sides.
  if (ours.scrollbackLines() != ref.scrollback())
    return ::testing::AssertionFailure()
           << "scrollback " << ours.scrollbackLines() << " lines, libvterm's " << ref.scrollback();
  if (ours.cursor() != ref.cursor())
    return ::testing::AssertionFailure() << "cursor at " << ours.cursor().x() << "," << ours.cursor().y()
                                         << ", libvterm's at " << ref.cursor().x() << "," << ref.cursor().y();
  std::vector<Cell> row(size_t(ours.columns()));
  for (int i = 0; i < ref.scrollback(); ++i) {
    // The terminal numbers its lines from firstLine(), the reference from 0.
    ours.lineCells(ours.firstLine() + i, row.data());
    for (int c = 0; c < ours.columns(); ++c)
      if (!(row[size_t(c)] == ref.line(i)[size_t(c)]))
        return ::testing::AssertionFailure()
               << "scrollback line " << i << " column " << c << ": '" << char(row[size_t(c)].ch) << "' "
               << std::hex << row[size_t(c)].fg << "/" << row[size_t(c)].bg << ", libvterm's '"
               << char(ref.line(i)[size_t(c)].ch) << "' " << ref.line(i)[size_t(c)].fg << "/"
               << ref.line(i)[size_t(c)].bg;
  }
  for (int r = 0; r < ours.rows(); ++r) {
    ours.lineCells(ours.screenTop() + r, row.data());
    for (int c = 0; c < ours.columns(); ++c) {
      const Cell want = ref.screenCell(r, c);
      // The terminal's two ways to read a cell, lineCells and cell, must both agree with libvterm.
      if (!(row[size_t(c)] == want) || !(ours.cell(ours.screenTop() + r, c) == want))
        return ::testing::AssertionFailure()
               << "row " << r << " column " << c << ": U+" << std::hex << uint32_t(row[size_t(c)].ch) << " "
               << row[size_t(c)].fg << "/" << row[size_t(c)].bg << (row[size_t(c)].bold ? " bold" : "")
               << ", libvterm's U+" << uint32_t(want.ch) << " " << want.fg << "/" << want.bg
               << (want.bold ? " bold" : "");
    }
  }
  return ::testing::AssertionSuccess();
}

// Pieces of a board's output that pass the terminal's guard unchanged, each
// one whole: text (wide and combining characters among it), controls, cursor
// moves, erases, inserts and deletes, scroll regions and scrolls, colours of
// every kind, reverse screen, protected cells, double-width lines, resets.
QByteArray piece(std::mt19937& rng, int rows, int cols)
{
  // Both ends are included. Every choice draws from rng, so a seed fixes the whole stream.
  const auto n = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const auto num = [&](int lo, int hi) { return QByteArray::number(n(lo, hi)); };
  // Of 31 numbers, plain text has four and colours two; the default takes only 30, the forward
  // tab.
  switch (n(0, 30)) {
  case 0:
  case 1:
  case 2:
  case 3: {
    QByteArray s;
    // Up to ten characters more than a row holds, so some texts run over the right margin.
    for (int k = n(1, cols + 10); k > 0; --k)
      s += char(n(0x21, 0x7E));
    return s;
  }
  case 4:
    return "\r\n";
  case 5:
    return QByteArray("\n").repeated(n(1, rows + 3));
  case 6:
    return QByteArray(1, "\r\b\t\x0b\x0c"[n(0, 4)]);
  case 7:
    // 0 and one past the last row or column are drawn too, to cover positions that must be
    // clamped.
    return "\x1b[" + num(0, rows + 1) + ";" + num(0, cols + 1) + "H";
  case 8:
    return "\x1b[" + num(0, 6) + "ABCDEFGd`"[n(0, 8)];
  case 9:
    return "\x1b[" + num(0, 2) + "JK"[n(0, 1)];
  case 10:
    return "\x1b[" + num(0, 6) + "@PXLM"[n(0, 4)];
  case 11:
    return "\x1b[" + num(0, rows + 1) + "ST"[n(0, 1)];
  case 12:
    // With 25 rows the top lies in 1 to 12 and the bottom in 12 to 25. One draw in four gives the
    // whole screen back.
    return n(0, 3) ? "\x1b[" + num(1, rows / 2) + ";" + num(rows / 2, rows) + "r" : QByteArray("\x1b[r");
  case 13:
    return QByteArray("\x1b") + "DEM"[n(0, 2)];
  case 14:
  case 15: {
    static const char* const sgr[] = {"0", "1", "22", "7", "27", "4", "31", "42", "39", "49", "97", "104"};
    return "\x1b[" + QByteArray(sgr[n(0, 11)]) + ";" + sgr[n(0, 11)] + "m";
  }
  case 16:
    return "\x1b[38;5;" + num(0, 255) + ";48;5;" + num(0, 255) + "m";
  case 17:
    return "\x1b[38;2;" + num(0, 255) + ";" + num(0, 255) + ";" + num(0, 255) + "m";
  case 18:
    return n(0, 1) ? "\x1b[?5h" : "\x1b[?5l";
  case 19:
    return n(0, 1) ? "\x1b[?7l" : "\x1b[?7h";
  case 20:
    return n(0, 1) ? "\x1b[4h" : "\x1b[4l";
  case 21:
    // The literals are split because "\x1b7" would be read as a single hex escape; the same goes
    // for the "e" after \x9f below.
    return n(0, 1) ? "\x1b"
                     "7"
                   : "\x1b"
                     "8";
  case 22:
    return QByteArray("\x1b#") + "3568"[n(0, 3)];
  case 23:
    return "\x1b[" + num(0, 2) + "\"q";
  case 24:
    return "\x1b[?" + num(0, 2) + "JK"[n(0, 1)];
  case 25:
    // Wide characters, then combining ones.
    return n(0, 1) ? QByteArray("\xe6\x97\xa5\xe6\x9c\xac") : QByteArray("e\xcc\x81o\xcc\x88");
  case 26:
    return "Gr\xc3\xbc\xc3\x9f"
           "e \xe2\x82\xac";
  case 27:
    return n(0, 9) ? QByteArray("\x1bH") : QByteArray("\x1b[3g");
  case 28:
    // A full reset comes once in 21 draws here, as it wipes the modes and text that earlier pieces
    // built up.
    return n(0, 20) ? QByteArray("\x1b[?6h")
                    : QByteArray("\x1b"
                                 "c");
  case 29:
    return "\x1b[?6l";
  default:
    return "\x1b[" + num(0, 3) + "I";
  }

} // namespace

struct RandomStreams : ::testing::TestWithParam<int>
{
};

TEST_P(RandomStreams, ShowWhatLibvtermsOwnScreenShows)
{
  // The parameter is the seed, so a failing stream can be run again by its number.
  std::mt19937 rng{uint32_t(GetParam())};
  // The program's size first, then others. (libvterm 0.1.4 itself writes
  // past its tab stops and line table when the size changes under text, so
  // each stream keeps one size.)
  const int rows = GetParam() == 1 ? 25 : std::uniform_int_distribution<int>(3, 40)(rng);
  const int cols = GetParam() == 1 ? 96 : std::uniform_int_distribution<int>(10, 120)(rng);
  TerminalScreen ours(rows, cols);
  Reference ref(rows, cols);
  QByteArray all;
  for (int step = 0; step < 3000; ++step) {
    const QByteArray b = piece(rng, rows, cols);
    all += b;
    ours.feedUtf8(b.constData(), size_t(b.size()));
    ref.feed(b);
    // Compared after each piece, so the last piece printed is the one that brought the difference
    // out.
    ASSERT_TRUE(sameText(ours, ref)) << "after " << all.right(400).toHex(' ').toStdString() << " last "
                                     << b.toHex(' ').toStdString();
  }

} // namespace

// The end is excluded: seeds 1 to 24.
INSTANTIATE_TEST_SUITE_P(Seeds, RandomStreams, ::testing::Range(1, 25));

// A long flood of coloured lines: thousands of lines through the scrollback,
// its oldest ones dropped once it is full.
TEST(TerminalReference, FloodThroughAFullScrollback)
{
  TerminalScreen ours(25, 96);
  Reference ref(25, 96);
  QByteArray chunk;
  for (int i = 0; i < 6000; ++i) {
    chunk += "\x1b[3" + QByteArray::number(i % 8) + "mline " + QByteArray::number(i) + "\x1b[0m\x1b[80G" +
             QByteArray::number(i % 100) + "%\r\n";
    // After every 40th line the cursor is saved, the top two rows are written over, and the cursor
    // returns, so the flood goes on where it was.
    if (i % 40 == 39)
      chunk += "\x1b"
               "7\x1b[1;60H\x1b[44;37m files: " +
               QByteArray::number(i) +
               " \x1b[0m\x1b[2;60H\x1b[K\x1b"
               "8";
    // Checked between lines, so no sequence is split across two feeds.
    if (chunk.size() > 4000) {
      ours.feed(chunk.constData(), size_t(chunk.size()));
      ref.feed(chunk);
      chunk.clear();
    }
  }
  ours.feed(chunk.constData(), size_t(chunk.size()));
  ref.feed(chunk);
  // 6000 line feeds on 25 rows move the cursor down 24 times and scroll 5976 times.
  EXPECT_EQ(ours.scrollbackLines(), TerminalScreen::kMaxScrollback);
  EXPECT_TRUE(sameText(ours, ref));
}

} // namespace
namespace {

// Lines go to the scrollback when the screen shrinks and come back when it
// grows, coloured, also under a reversed screen.
TEST(TerminalReference, LinesLeaveAndComeBackWhenTheScreenChangesItsSize)
{
  // Bit 0 reverses the screen and bit 1 resets the colours before the size changes; variant 3 does
  // both.
  for (int variant = 0; variant < 4; ++variant) {
    TerminalScreen ours(5, 10);
    Reference ref(5, 10);
    QByteArray b = variant & 1 ? "\x1b[?5h" : "";
    // Seven lines on five rows: "one" and "two" are in the scrollback before the first size
    // change.
    b += "\x1b[31;44mone\r\ntwo\r\nthree\r\nfour\r\nfive\r\nsix\r\nseven";
    if (variant & 2)
      b += "\x1b[0m";
    ours.feedUtf8(b.constData(), size_t(b.size()));
    ref.feed(b);
    EXPECT_TRUE(sameText(ours, ref)) << variant << " before";
    // Three rows are added but only two lines wait in the scrollback, so pop runs empty. The two
    // new columns test the padding of kept lines.
    ours.setSize(8, 12);
    ref.setSize(8, 12);
    EXPECT_TRUE(sameText(ours, ref)) << variant << " grown";
    ours.setSize(3, 12);
    ref.setSize(3, 12);
    EXPECT_TRUE(sameText(ours, ref)) << variant << " shrunk";
  }
}

} // namespace
