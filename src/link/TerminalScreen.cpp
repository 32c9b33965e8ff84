#include "link/TerminalScreen.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <vterm.h>
}

// The state layer's callbacks: libvterm parses and keeps the cursor, the
// modes and the pen; the cells are ours.
struct TerminalStateCallbacks
{
  static TerminalScreen* self(void* user) { return static_cast<TerminalScreen*>(user); }
  static int putglyph(VTermGlyphInfo* info, VTermPos pos, void* user)
  {
    self(user)->putGlyph(info->chars, info->width, info->protected_cell, pos.row, pos.col);
    return 1;
  }
  static int movecursor(VTermPos pos, VTermPos, int, void* user)
  {
    self(user)->moveCursor(pos.row, pos.col);
    return 1;
  }
  static int scrollrect(VTermRect r, int downward, int rightward, void* user)
  {
    self(user)->scrollRect(r.start_row, r.end_row, r.start_col, r.end_col, downward, rightward);
    return 1;
  }
  static int moverect(VTermRect dest, VTermRect src, void* user)
  {
    self(user)->moveRect(dest.start_row, dest.start_col, src.start_row, src.start_col,
                         dest.end_row - dest.start_row, dest.end_col - dest.start_col);
    return 1;
  }
  static int erase(VTermRect r, int selective, void* user)
  {
    self(user)->eraseRect(r.start_row, r.end_row, r.start_col, r.end_col, selective != 0);
    return 1;
  }
  static int setpenattr(VTermAttr attr, VTermValue* value, void* user)
  {
    self(user)->setPen(int(attr), value);
    return 1;
  }
  static int settermprop(VTermProp prop, VTermValue* value, void* user)
  {
    return self(user)->setProp(int(prop), value) ? 1 : 0;
  }
  static int resize(int rows, int cols, VTermPos* delta, void* user)
  {
    return self(user)->resizeGrid(rows, cols, &delta->row) ? 1 : 0;
  }
  static int setlineinfo(int row, const VTermLineInfo* now, const VTermLineInfo* before, void* user)
  {
    if (now->doublewidth != before->doublewidth || now->doubleheight != before->doubleheight)
      self(user)->setLineInfo(row, now->doublewidth, before->doublewidth);
    return 1;
  }
  static void output(const char* s, size_t len, void* user)
  {
    if (self(user)->onAnswer)
      self(user)->onAnswer(QByteArray(s, qsizetype(len)));
  }
};

namespace {

const VTermStateCallbacks kStateCallbacks = {
    &TerminalStateCallbacks::putglyph,
    &TerminalStateCallbacks::movecursor,
    &TerminalStateCallbacks::scrollrect,
    &TerminalStateCallbacks::moverect,
    &TerminalStateCallbacks::erase,
    nullptr,
    &TerminalStateCallbacks::setpenattr,
    &TerminalStateCallbacks::settermprop,
    nullptr,
    &TerminalStateCallbacks::resize,
    &TerminalStateCallbacks::setlineinfo,
};

// Windows code page 1252 for 0x80-0x9F, the boards' 8-bit text; the five
// codes it leaves undefined show the replacement glyph.
constexpr char16_t kCp1252[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

void appendUtf8(std::string& out, char32_t c)
{
  if (c < 0x80) {
    out.push_back(char(c));
  } else if (c < 0x800) {
    out.push_back(char(0xC0 | (c >> 6)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else {
    out.push_back(char(0xE0 | (c >> 12)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  }
}

// Final bytes of the sequences whose numbers are counts or positions: a
// number larger than the screen means nothing more than the screen's edge,
// and libvterm runs some of them as a loop (tab forward, tab back, repeat).
bool isCountFinal(unsigned char f)
{
  switch (f) {
  case '@':
  case 'A':
  case 'B':
  case 'C':
  case 'D':
  case 'E':
  case 'F':
  case 'G':
  case 'H':
  case 'I':
  case 'L':
  case 'M':
  case 'P':
  case 'S':
  case 'T':
  case 'X':
  case 'Z':
  case '`':
  case 'a':
  case 'b':
  case 'd':
  case 'e':
  case 'f':
  case 'j':
  case 'k':
    return true;
  default:
    return false;
  }
}

constexpr int kMaxNumber = 9999;   // mode numbers reach 2004
constexpr qsizetype kMaxCsi = 128; // longer sequences are dropped whole

} // namespace

TerminalScreen::TerminalScreen(int rows, int columns) : m_rows(rows), m_cols(columns)
{
  m_damage.assign(size_t(m_rows), true);
  m_grid.assign(size_t(m_rows) * size_t(m_cols), Stored{});
  m_rowAt.resize(size_t(m_rows));
  for (int r = 0; r < m_rows; ++r)
    m_rowAt[size_t(r)] = r;
  m_vt = vterm_new(m_rows, m_cols);
  vterm_set_utf8(m_vt, 1);
  // A VT100 answers the board's status queries (cursor position, device
  // attributes) on the line.
  vterm_output_set_callback(m_vt, &TerminalStateCallbacks::output, this);
  m_state = vterm_obtain_state(m_vt);
  vterm_state_set_callbacks(m_state, &kStateCallbacks, this);
  vterm_state_reset(m_state, 1);
  // White on black is the normal pen.
  VTermColor fg, bg;
  vterm_color_rgb(&fg, 255, 255, 255);
  vterm_color_rgb(&bg, 0, 0, 0);
  vterm_state_set_default_colors(m_state, &fg, &bg);
  vterm_state_reset(m_state, 1);
  m_ringWidth = m_cols;
  m_damageAny = true;
  m_out.reserve(16384);
}

TerminalScreen::~TerminalScreen()
{
  vterm_free(m_vt);
}

void TerminalScreen::setSize(int rows, int columns)
{
  rows = std::max(rows, 1);
  columns = std::max(columns, 1);
  if (columns != m_ringWidth) {
    std::vector<Stored> ring(size_t(m_sbCount) * size_t(columns), kRingBlank);
    for (int i = 0; i < m_sbCount; ++i)
      std::copy_n(ringLine(i), std::min(columns, m_ringWidth), ring.begin() + qsizetype(i) * columns);
    m_ring.swap(ring);
    m_ringWidth = columns;
    m_sbStart = 0;
  }
  // libvterm moves the cursor and asks the grid to follow (resizeGrid).
  vterm_set_size(m_vt, rows, columns);
  if (m_rows != rows || m_cols != columns) {
    int delta = 0;
    resizeGrid(rows, columns, &delta);
  }
  m_scrolled = m_rows;
  m_damage.assign(size_t(m_rows), true);
  m_damageAny = true;
  m_cursorMoved = false;
}

TerminalScreen::Stored* TerminalScreen::ringLine(int index)
{
  return m_ring.data() + size_t((m_sbStart + index) % kMaxScrollback) * size_t(m_ringWidth);
}

const TerminalScreen::Stored* TerminalScreen::ringLine(int index) const
{
  return m_ring.data() + size_t((m_sbStart + index) % kMaxScrollback) * size_t(m_ringWidth);
}

void TerminalScreen::feed(const char* bytes, size_t count)
{
  guard(reinterpret_cast<const unsigned char*>(bytes), count, false);
}

void TerminalScreen::feedUtf8(const char* bytes, size_t count)
{
  guard(reinterpret_cast<const unsigned char*>(bytes), count, true);
}

void TerminalScreen::putText(char32_t c)
{
  appendUtf8(m_out, c);
  m_lastGraphic = c;
}

void TerminalScreen::guard(const unsigned char* p, size_t n, bool utf8)
{
  for (size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    // Cancel and substitute end any sequence.
    if (b == 0x18 || b == 0x1A) {
      m_in = In::Ground;
      m_out.push_back(char(b));
      ++i;
      continue;
    }
    switch (m_in) {
    case In::Ground:
      i += inGround(p + i, n - i, utf8);
      break;
    case In::Esc:
    case In::EscInter:
      i += inEscape(b);
      break;
    case In::Csi:
    case In::CsiSkip:
      i += inCsi(b);
      break;
    case In::String:
    case In::StringEsc:
      i += inString(b);
      break;
    }
  }
  flush();
}

size_t TerminalScreen::inGround(const unsigned char* p, size_t n, bool utf8)
{
  const unsigned char b = p[0];
  if (b >= 0x20 && b < 0x7F) {
    // Plain text goes over in one piece.
    size_t e = 1;
    while (e < n && p[e] >= 0x20 && p[e] < 0x7F)
      ++e;
    m_out.append(reinterpret_cast<const char*>(p), e);
    m_lastGraphic = p[e - 1];
    return e;
  }
  if (b == 0x1B) {
    m_in = In::Esc;
    m_csi.clear();
  } else if (b < 0x20 || b == 0x7F) {
    m_out.push_back(char(b));
  } else if (b < 0x80) {
    m_out.push_back(char(b));
    m_lastGraphic = b;
  } else if (utf8) {
    // The program's own text: a C1 control in UTF-8 (C2 80 to C2 9F)
    // would reach libvterm as one, so it shows the replacement glyph.
    if (b == 0xC2 && n > 1 && p[1] >= 0x80 && p[1] < 0xA0) {
      putText(0xFFFD);
      return 2;
    }
    m_out.push_back(char(b));
  } else if (b < 0xA0) {
    putText(kCp1252[b - 0x80]);
  } else {
    putText(b);
  }
  return 1;
}

size_t TerminalScreen::inEscape(unsigned char b)
{
  // The escape is held back until it is complete, so libvterm never sees a
  // broken one.
  if (b == 0x1B) {
    m_in = In::Esc;
    m_csi.clear();
  } else if (b < 0x20) {
    m_out.push_back(char(b)); // a control inside an escape still acts
  } else if (b >= 0x80 || b == 0x7F) {
    m_in = In::Ground;
    return 0; // the escape is dropped, the byte is text
  } else if (m_in == In::Esc && b == '[') {
    m_in = In::Csi;
  } else if (m_in == In::Esc && (b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X')) {
    // Control strings (titles, device control, application strings) mean
    // nothing here, and libvterm 0.1.4 crashes on some status requests
    // among them: they are dropped whole.
    m_in = In::String;
  } else if (b < 0x30) {
    m_csi.push_back(char(b));
    m_in = m_csi.size() > 2 ? In::Ground : In::EscInter; // more intermediates: dropped
  } else if (m_in == In::EscInter && (b == '[' || b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X')) {
    // libvterm would start a sequence here despite the intermediate bytes,
    // past this guard: the escape is dropped.
    m_in = In::Ground;
  } else {
    if (m_csi.empty() && b == 'c')
      m_leftRightMargins = false; // a reset switches the side margins off
    m_out.push_back('\x1b');
    m_out.append(m_csi);
    m_out.push_back(char(b));
    m_in = In::Ground;
  }
  return 1;
}

size_t TerminalScreen::inCsi(unsigned char b)
{
  if (b == 0x1B) {
    m_in = In::Esc;
    m_csi.clear();
  } else if (b < 0x20) {
    m_out.push_back(char(b));
  } else if (b >= 0x80 || b == 0x7F) {
    m_in = In::Ground;
    return 0;
  } else if (b >= 0x40) {
    if (m_in == In::Csi)
      endCsi(b);
    m_in = In::Ground;
  } else if (m_in == In::Csi) {
    m_csi.push_back(char(b));
    if (qsizetype(m_csi.size()) > kMaxCsi)
      m_in = In::CsiSkip;
  }
  return 1;
}

size_t TerminalScreen::inString(unsigned char b)
{
  if (m_in == In::String) {
    if (b == 0x1B)
      m_in = In::StringEsc;
    else if (b == 0x07)
      m_in = In::Ground;
    return 1;
  }
  if (b == '\\') {
    m_in = In::Ground;
    return 1;
  }
  // An escape inside a string ends it and starts anew.
  m_in = In::Esc;
  m_csi.clear();
  return 0;
}

bool TerminalScreen::csiTooLong() const
{
  // libvterm 0.1.4 keeps 16 arguments, one leader and a few intermediates
  // and writes past its arrays on more.
  int separators = 0, intermediates = 0, leaders = 0;
  for (size_t k = 0; k < m_csi.size(); ++k) {
    const char c = m_csi[k];
    if (c == ';' || c == ':')
      ++separators;
    else if (c >= 0x20 && c < 0x30)
      ++intermediates;
    else if (c >= 0x3C && c <= 0x3F && (k > 0 || ++leaders > 1))
      return true;
    else if (intermediates && c >= 0x30)
      return true; // a parameter after an intermediate byte is no sequence
  }
  return separators > 15 || intermediates > 2;
}

namespace {
// Digits from k on as one number (at most a million); k ends after them.
qint64 takeNumber(const std::string& csi, size_t& k)
{
  qint64 v = 0;
  for (; k < csi.size() && csi[k] >= '0' && csi[k] <= '9'; ++k)
    v = std::min<qint64>(v * 10 + (csi[k] - '0'), 1000000);
  return v;
}
} // namespace

void TerminalScreen::endCsi(unsigned char final)
{
  if (csiTooLong())
    return; // dropped
  const bool plain = m_csi.empty() || (m_csi[0] >= '0' && m_csi[0] <= ';');
  bool intermediate = false;
  bool tooLarge = false;
  int firstNumber = -1;
  const int limit = isCountFinal(final) ? std::max(m_rows, m_cols) : kMaxNumber;
  for (size_t k = 0; k < m_csi.size();) {
    const char c = m_csi[k];
    if (c >= '0' && c <= '9') {
      const qint64 v = takeNumber(m_csi, k);
      if (v > limit)
        tooLarge = true;
      if (firstNumber < 0)
        firstNumber = int(std::min<qint64>(v, limit));
      continue;
    }
    if (c >= 0x20 && c < 0x30)
      intermediate = true;
    if (c == ';' && firstNumber < 0)
      firstNumber = 0;
    ++k;
  }
  if (final == 'b' && plain && !intermediate) {
    repeatLastGraphic(firstNumber);
    return;
  }
  if (takenAsSaveOrRestore(final))
    return;
  m_out.append("\x1b[", 2);
  if (!tooLarge) {
    m_out.append(m_csi);
  } else {
    // Numbers beyond the screen (or beyond any mode) mean its edge.
    for (size_t k = 0; k < m_csi.size();) {
      if (m_csi[k] >= '0' && m_csi[k] <= '9')
        m_out.append(std::to_string(std::min<qint64>(takeNumber(m_csi, k), limit)));
      else
        m_out.push_back(m_csi[k++]);
    }
  }
  m_out.push_back(char(final));
}

bool TerminalScreen::takenAsSaveOrRestore(unsigned char final)
{
  // ANSI.SYS's save and restore of the cursor, taken as xterm takes them:
  // as ESC 7 and ESC 8. libvterm reads the first as setting the left and
  // right margins and ignores the second; with those margins switched on
  // (mode ?69) the first keeps that meaning.
  if (m_csi.empty() && ((final == 's' && !m_leftRightMargins) || final == 'u')) {
    m_out.append(final == 's' ? "\x1b"
                                "7"
                              : "\x1b"
                                "8");
    return true;
  }
  if (m_csi.size() > 1 && m_csi[0] == '?' && (final == 'h' || final == 'l'))
    for (size_t k = 1; k < m_csi.size();) {
      if (takeNumber(m_csi, k) == 69)
        m_leftRightMargins = final == 'h';
      while (k < m_csi.size() && (m_csi[k] < '0' || m_csi[k] > '9'))
        ++k;
    }
  return false;
}

void TerminalScreen::repeatLastGraphic(int count)
{
  // libvterm 0.1.4 spins on this with nothing (or a control) before it, so
  // it is done here, up to the right edge.
  flush();
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(m_vt), &pos);
  const int n = std::min(std::max(count, 1), m_cols - pos.col);
  if (m_lastGraphic)
    for (int k = 0; k < n; ++k)
      appendUtf8(m_out, m_lastGraphic);
}

void TerminalScreen::flush()
{
  if (!m_out.empty()) {
    vterm_input_write(m_vt, m_out.data(), m_out.size());
    m_out.clear();
  }
  if ((m_damageAny || m_cursorMoved) && onChanged)
    onChanged();
}

void TerminalScreen::clearScrollback()
{
  m_sbCount = 0;
  m_sbStart = 0;
  m_ring.clear();
  m_damage.assign(size_t(m_rows), true);
  m_damageAny = true;
  if (onChanged)
    onChanged();
}

void TerminalScreen::damageRows(int from, int to)
{
  from = std::max(from, 0);
  to = std::min(to, int(m_damage.size()));
  for (int r = from; r < to; ++r)
    m_damage[size_t(r)] = true;
  if (from < to)
    m_damageAny = true;
}

void TerminalScreen::moveCursor(int row, int col)
{
  const QPoint old = m_cursor;
  m_cursor = QPoint(col, row);
  damageRows(old.y(), old.y() + 1);
  damageRows(row, row + 1);
}

TerminalScreen::Damage TerminalScreen::takeDamage()
{
  Damage d;
  d.rows.assign(m_damage.begin(), m_damage.end());
  d.any = m_damageAny;
  d.scrolled = m_scrolled;
  m_scrolled = 0;
  std::fill(m_damage.begin(), m_damage.end(), false);
  m_damageAny = false;
  m_cursorMoved = false;
  return d;
}

QRgb TerminalScreen::rgb(const void* colour) const
{
  VTermColor c;
  std::memcpy(&c, colour, sizeof c);
  vterm_state_convert_color_to_rgb(m_state, &c);
  return qRgb(c.rgb.red, c.rgb.green, c.rgb.blue);
}

void TerminalScreen::setPen(int attr, const void* raw)
{
  const auto* value = static_cast<const VTermValue*>(raw);
  switch (VTermAttr(attr)) {
  case VTERM_ATTR_BOLD:
    m_pen.flags = uint32_t(value->boolean ? m_pen.flags | kBold : m_pen.flags & ~kBold);
    break;
  case VTERM_ATTR_REVERSE:
    m_pen.flags = uint32_t(value->boolean ? m_pen.flags | kReverse : m_pen.flags & ~kReverse);
    break;
  case VTERM_ATTR_FOREGROUND:
    // The palette cannot change (its sequences never reach libvterm), so a
    // colour is turned into RGB once, here, not for every cell read.
    m_pen.fg = rgb(&value->color);
    break;
  case VTERM_ATTR_BACKGROUND:
    m_pen.bg = rgb(&value->color);
    break;
  default:
    break; // underline, italic, blink and the rest are not drawn
  }
}

bool TerminalScreen::setProp(int prop, const void* raw)
{
  const auto* value = static_cast<const VTermValue*>(raw);
  switch (VTermProp(prop)) {
  case VTERM_PROP_ALTSCREEN:
    // There is no alternate screen: switching to it is refused, and the
    // board's text stays where the scrollback can reach it.
    if (value->boolean)
      return false;
    damageRows(0, m_rows);
    return true;
  case VTERM_PROP_REVERSE:
    m_reverseScreen = value->boolean;
    damageRows(0, m_rows);
    return true;
  default:
    return true;
  }
}

void TerminalScreen::putGlyph(const uint32_t* chars, int width, bool protectedCell, int row, int col)
{
  if (row < 0 || row >= m_rows || col < 0 || col >= m_cols)
    return;
  Stored* line = gridRow(row);
  Stored& c = line[col];
  // Combining characters are kept by libvterm; a cell shows the first.
  if (chars[0]) {
    c.ch = chars[0];
    c.fg = m_pen.fg;
    c.bg = m_pen.bg;
    c.flags = m_pen.flags;
  } else {
    c.ch = 0;
  }
  for (int k = 1; k < width && col + k < m_cols; ++k)
    line[col + k].ch = kWideRight;
  c.flags = uint32_t(protectedCell ? c.flags | kProtected : c.flags & ~kProtected);
  m_damage[size_t(row)] = 1;
  m_damageAny = true;
}

void TerminalScreen::eraseRect(int rowFrom, int rowTo, int colFrom, int colTo, bool selective)
{
  // An erased cell takes the pen as it is, reverse and bold included, as
  // libvterm's own screen does.
  const Stored blank{0, m_pen.fg, m_pen.bg, uint32_t(m_pen.flags & (kBold | kReverse))};
  rowFrom = std::max(rowFrom, 0);
  rowTo = std::min(rowTo, m_rows);
  colFrom = std::max(colFrom, 0);
  colTo = std::min(colTo, m_cols);
  for (int r = rowFrom; r < rowTo && colFrom < colTo; ++r) {
    Stored* line = gridRow(r);
    if (!selective) {
      std::fill(line + colFrom, line + colTo, blank);
      continue;
    }
    for (int c = colFrom; c < colTo; ++c)
      if (!(line[c].flags & kProtected))
        line[c] = blank;
  }
  damageRows(rowFrom, rowTo);
}

void TerminalScreen::moveRect(int destRow, int destCol, int srcRow, int srcCol, int rowCount, int colCount)
{
  // Rows moved up out of the top of the whole width leave for the scrollback.
  if (destRow == 0 && destCol == 0 && destCol + colCount == m_cols)
    for (int r = 0; r < srcRow; ++r)
      pushRow(r);
  const auto move = [&](int k) {
    std::memmove(gridRow(destRow + k) + destCol, gridRow(srcRow + k) + srcCol,
                 size_t(colCount) * sizeof(Stored));
  };
  if (srcRow >= destRow)
    for (int k = 0; k < rowCount; ++k)
      move(k);
  else
    for (int k = rowCount - 1; k >= 0; --k)
      move(k);
  damageRows(destRow, destRow + rowCount);
}

void TerminalScreen::scrollRect(int rowFrom, int rowTo, int colFrom, int colTo, int downward, int rightward)
{
  if (!downward && !rightward)
    return;
  if (std::abs(downward) >= rowTo - rowFrom || std::abs(rightward) >= colTo - colFrom) {
    // More than the area: all of it is erased, nothing leaves for the scrollback.
    eraseRect(rowFrom, rowTo, colFrom, colTo, false);
    return;
  }
  if (rightward || colFrom != 0 || colTo != m_cols) {
    vterm_scroll_rect(VTermRect{rowFrom, rowTo, colFrom, colTo}, downward, rightward,
                      &TerminalStateCallbacks::moverect, &TerminalStateCallbacks::erase, this);
    return;
  }
  // Whole rows: the ring turns, no cell moves.
  if (downward > 0) {
    if (rowFrom == 0)
      for (int r = 0; r < downward; ++r)
        pushRow(r);
    std::rotate(m_rowAt.begin() + rowFrom, m_rowAt.begin() + rowFrom + downward, m_rowAt.begin() + rowTo);
    if (rowFrom == 0 && rowTo == m_rows) {
      // The whole screen moved up: its damage moves with it, and a window
      // can move its pixels instead of painting them again.
      for (int r = 0; r < m_rows; ++r)
        m_damage[size_t(r)] = r + downward < m_rows ? bool(m_damage[size_t(r + downward)]) : true;
      m_scrolled += downward;
      m_scrollTotal += downward;
      m_damageAny = true;
    } else {
      damageRows(rowFrom, rowTo);
    }
    eraseRect(rowTo - downward, rowTo, 0, m_cols, false);
  } else {
    const int upward = -downward;
    std::rotate(m_rowAt.begin() + rowFrom, m_rowAt.begin() + rowTo - upward, m_rowAt.begin() + rowTo);
    damageRows(rowFrom, rowTo);
    eraseRect(rowFrom, rowFrom + upward, 0, m_cols, false);
  }
}

void TerminalScreen::setLineInfo(int row, bool doubleWidth, bool)
{
  if (row < 0 || row >= m_rows)
    return;
  damageRows(row, row + 1);
  // A double-width line shows only its left half.
  if (doubleWidth)
    eraseRect(row, row + 1, m_cols / 2, m_cols, false);
}

bool TerminalScreen::resizeGrid(int rows, int columns, int* cursorRowDelta)
{
  const int oldRows = m_rows, oldCols = m_cols;
  if (rows < oldRows) {
    // Fewer rows: the rows below the cursor that are blank go first, then
    // the top rows leave for the scrollback.
    VTermPos cursor;
    vterm_state_get_cursorpos(m_state, &cursor);
    int r = oldRows - 1;
    for (; r >= rows; --r) {
      const Stored* line = gridRow(r);
      const bool blank = std::all_of(line, line + oldCols, [](const Stored& c) { return c.ch == 0; });
      if (!blank || cursor.row == r)
        break;
    }
    const int firstBlank = r + 1;
    if (firstBlank > rows) {
      scrollRect(0, oldRows, 0, oldCols, firstBlank - rows, 0);
      *cursorRowDelta -= firstBlank - rows;
    }
  }
  std::vector<Stored> grid(size_t(rows) * size_t(columns), Stored{0, m_pen.fg, m_pen.bg, m_pen.flags});
  for (int r = 0; r < std::min(rows, oldRows); ++r)
    std::copy_n(gridRow(r), std::min(columns, oldCols), grid.begin() + qsizetype(r) * columns);
  m_grid.swap(grid);
  m_rowAt.resize(size_t(rows));
  for (int r = 0; r < rows; ++r)
    m_rowAt[size_t(r)] = r;
  m_rows = rows;
  m_cols = columns;
  m_damage.assign(size_t(m_rows), true);
  m_damageAny = true;
  if (rows > oldRows) {
    // More rows: lines come back from the scrollback at the top.
    for (int more = rows - oldRows; more > 0 && m_sbCount > 0; --more) {
      scrollRect(0, m_rows, 0, m_cols, -1, 0);
      popRow(gridRow(0));
      ++*cursorRowDelta;
    }
  }
  return true;
}

TerminalScreen::Cell TerminalScreen::toCell(const Stored& s, bool reverseScreen)
{
  Cell out;
  out.ch = s.ch && s.ch != kWideRight ? s.ch : U' ';
  out.fg = s.fg;
  out.bg = s.bg;
  if (bool(s.flags & kReverse) != reverseScreen)
    std::swap(out.fg, out.bg);
  out.bold = s.flags & kBold;
  return out;
}

void TerminalScreen::pushRow(int row)
{
  if (m_ringWidth <= 0)
    return;
  Stored* line;
  if (m_sbCount < kMaxScrollback) {
    const size_t need = size_t(m_sbCount + 1) * size_t(m_ringWidth);
    if (m_ring.size() < need)
      m_ring.resize(
          std::max(need, std::min(m_ring.size() * 2, size_t(kMaxScrollback) * size_t(m_ringWidth))));
    line = ringLine(m_sbCount);
    ++m_sbCount;
  } else {
    // Full: the oldest line makes room.
    line = ringLine(0);
    m_sbStart = (m_sbStart + 1) % kMaxScrollback;
  }
  // Every scrolled line passes here, in a flood thousands a second: the row
  // is copied as it is; a reversed screen is resolved into its cells, as the
  // line keeps the look it had when it left.
  const int n = std::min(m_cols, m_ringWidth);
  std::copy_n(gridRow(row), n, line);
  if (m_reverseScreen)
    for (int i = 0; i < n; ++i)
      line[i].flags ^= kReverse;
  std::fill(line + n, line + m_ringWidth, kRingBlank);
  ++m_pushed;
  m_damageAny = true;
}

bool TerminalScreen::popRow(Stored* into)
{
  if (m_sbCount == 0)
    return false;
  // A line comes back as it was shown: under a reversed screen its cells
  // are marked reversed, so the screen's reversal undoes it.
  const Stored* line = ringLine(m_sbCount - 1);
  const uint32_t reverse = m_reverseScreen ? kReverse : 0;
  for (int i = 0; i < m_cols; ++i) {
    const Cell src = toCell(i < m_ringWidth ? line[i] : kRingBlank, false);
    into[i] = Stored{src.ch, src.fg, src.bg, uint32_t((src.bold ? kBold : 0) | reverse)};
  }
  --m_sbCount;
  --m_pushed;
  m_damageAny = true;
  return true;
}

TerminalScreen::Cell TerminalScreen::cell(qint64 line, int col) const
{
  if (col < 0 || col >= m_cols || line < firstLine() || line >= endLine())
    return {};
  if (line < m_pushed) {
    if (col >= m_ringWidth)
      return {};
    return toCell(ringLine(int(line - firstLine()))[col], false);
  }
  return shown(gridRow(int(line - m_pushed))[col]);
}

void TerminalScreen::lineCells(qint64 line, Cell* out) const
{
  if (line >= m_pushed && line < endLine()) {
    const Stored* cells = gridRow(int(line - m_pushed));
    for (int c = 0; c < m_cols; ++c)
      out[c] = shown(cells[c]);
    return;
  }
  if (line >= firstLine() && line < m_pushed && m_ringWidth == m_cols) {
    const Stored* cells = ringLine(int(line - firstLine()));
    for (int c = 0; c < m_cols; ++c)
      out[c] = toCell(cells[c], false);
    return;
  }
  for (int c = 0; c < m_cols; ++c)
    out[c] = cell(line, c);
}

QString TerminalScreen::lineText(qint64 line) const
{
  std::vector<Cell> cells(static_cast<size_t>(m_cols));
  lineCells(line, cells.data());
  int end = m_cols;
  while (end > 0 && cells[size_t(end - 1)].ch == U' ')
    --end;
  QString s;
  s.reserve(end);
  for (int c = 0; c < end; ++c) {
    const char32_t ch = cells[size_t(c)].ch;
    s.append(QString::fromUcs4(&ch, 1));
  }
  return s;
}
