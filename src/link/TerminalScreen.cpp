#include "link/TerminalScreen.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <vterm.h>
}

namespace {

TerminalScreen* self(void* user)
{
  return static_cast<TerminalScreen*>(user);
}

int cbDamage(VTermRect r, void* user)
{
  self(user)->damageRows(r.start_row, r.end_row);
  return 1;
}
int cbMoveRect(VTermRect dest, VTermRect src, void* user)
{
  self(user)->moveRows(dest.start_row, dest.end_row, src.start_row, src.end_row,
                       dest.start_col == 0 && src.start_col == 0 && dest.end_col == src.end_col);
  return 1;
}
int cbMoveCursor(VTermPos pos, VTermPos, int, void* user)
{
  self(user)->moveCursor(pos.row, pos.col);
  return 1;
}
int cbPushLine(int cols, const VTermScreenCell* cells, void* user)
{
  self(user)->pushLine(cols, cells);
  return 1;
}
int cbPopLine(int cols, VTermScreenCell* cells, void* user)
{
  return self(user)->popLine(cols, cells) ? 1 : 0;
}
void cbOutput(const char* s, size_t len, void* user)
{
  if (self(user)->onAnswer)
    self(user)->onAnswer(QByteArray(s, qsizetype(len)));
}

const VTermScreenCallbacks kCallbacks = {
    cbDamage, cbMoveRect, cbMoveCursor, nullptr, nullptr, nullptr, cbPushLine, cbPopLine,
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
  m_vt = vterm_new(m_rows, m_cols);
  vterm_set_utf8(m_vt, 1);
  // A VT100 answers the board's status queries (cursor position, device
  // attributes) on the line.
  vterm_output_set_callback(m_vt, &cbOutput, this);
  m_screen = vterm_obtain_screen(m_vt);
  vterm_screen_set_callbacks(m_screen, &kCallbacks, this);
  vterm_screen_set_damage_merge(m_screen, VTERM_DAMAGE_SCROLL);
  vterm_screen_reset(m_screen, 1);
  // White on black is the normal pen.
  VTermColor fg, bg;
  vterm_color_rgb(&fg, 255, 255, 255);
  vterm_color_rgb(&bg, 0, 0, 0);
  vterm_state_set_default_colors(vterm_obtain_state(m_vt), &fg, &bg);
  vterm_screen_reset(m_screen, 1);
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
    std::vector<Cell> ring(size_t(m_sbCount) * size_t(columns));
    for (int i = 0; i < m_sbCount; ++i)
      std::copy_n(ringLine(i), std::min(columns, m_ringWidth), ring.begin() + qsizetype(i) * columns);
    m_ring.swap(ring);
    m_ringWidth = columns;
    m_sbStart = 0;
  }
  m_rows = rows;
  m_cols = columns;
  m_damage.assign(size_t(m_rows), true);
  m_scrolled = m_rows;
  vterm_set_size(m_vt, rows, columns);
  vterm_screen_flush_damage(m_screen);
  m_damage.assign(size_t(m_rows), true);
  m_damageAny = true;
  m_cursorMoved = false;
}

TerminalScreen::Cell* TerminalScreen::ringLine(int index)
{
  return m_ring.data() + size_t((m_sbStart + index) % kMaxScrollback) * size_t(m_ringWidth);
}

const TerminalScreen::Cell* TerminalScreen::ringLine(int index) const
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
  vterm_screen_flush_damage(m_screen);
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
  to = std::min(to, m_rows);
  for (int r = from; r < to; ++r)
    m_damage[size_t(r)] = true;
  if (from < to)
    m_damageAny = true;
}

void TerminalScreen::moveRows(int destFrom, int destTo, int srcFrom, int srcTo, bool fullWidth)
{
  const int up = srcFrom - destFrom;
  if (fullWidth && up > 0 && destFrom == 0 && srcTo == m_rows && destTo == m_rows - up) {
    // The whole screen moved up: its damage moves with it, and a window can
    // move its pixels instead of painting them again.
    for (int r = 0; r < m_rows; ++r)
      m_damage[size_t(r)] = r + up < m_rows ? bool(m_damage[size_t(r + up)]) : true;
    m_scrolled += up;
    m_scrollTotal += up;
    m_damageAny = true;
    return;
  }
  damageRows(std::min(destFrom, srcFrom), std::max(destTo, srcTo));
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
  d.rows = m_damage;
  d.any = m_damageAny;
  d.scrolled = m_scrolled;
  m_scrolled = 0;
  std::fill(m_damage.begin(), m_damage.end(), false);
  m_damageAny = false;
  m_cursorMoved = false;
  return d;
}

inline QRgb TerminalScreen::rgb(const void* colour, int slot) const
{
  uint32_t key;
  static_assert(sizeof(VTermColor) == sizeof key);
  std::memcpy(&key, colour, sizeof key);
  if (m_colourKey[slot] == key)
    return m_colour[slot];
  VTermColor c;
  std::memcpy(&c, colour, sizeof c);
  vterm_screen_convert_color_to_rgb(m_screen, &c);
  m_colourKey[slot] = key;
  m_colour[slot] = qRgb(c.rgb.red, c.rgb.green, c.rgb.blue);
  return m_colour[slot];
}

TerminalScreen::Cell TerminalScreen::convert(const void* raw) const
{
  const VTermScreenCell& c = *static_cast<const VTermScreenCell*>(raw);
  Cell out;
  out.ch = c.chars[0] && c.chars[0] != 0xFFFFFFFF ? char32_t(c.chars[0]) : U' ';
  out.fg = rgb(&c.fg, 0);
  out.bg = rgb(&c.bg, 1);
  if (c.attrs.reverse)
    std::swap(out.fg, out.bg);
  out.bold = c.attrs.bold;
  return out;
}

void TerminalScreen::pushLine(int cols, const void* raw)
{
  const auto* cells = static_cast<const VTermScreenCell*>(raw);
  if (m_ringWidth <= 0)
    return;
  Cell* line;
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
  // Every scrolled line passes here, in a flood thousands a second: the
  // conversion runs inline, and a line's blank end is filled at once.
  int n = std::min(cols, m_ringWidth);
  const VTermScreenCell& last = cells[n > 0 ? n - 1 : 0];
  if (n > 0 && !last.chars[0] && !last.attrs.reverse) {
    const Cell blank{U' ', rgb(&last.fg, 0), rgb(&last.bg, 1), bool(last.attrs.bold)};
    uint32_t fgKey, bgKey;
    std::memcpy(&fgKey, &last.fg, sizeof fgKey);
    std::memcpy(&bgKey, &last.bg, sizeof bgKey);
    int end = n;
    while (end > 0) {
      const VTermScreenCell& c = cells[end - 1];
      uint32_t f, b;
      std::memcpy(&f, &c.fg, sizeof f);
      std::memcpy(&b, &c.bg, sizeof b);
      if (c.chars[0] || f != fgKey || b != bgKey || c.attrs.reverse || c.attrs.bold != last.attrs.bold)
        break;
      --end;
    }
    std::fill(line + end, line + n, blank);
    n = end;
  }
  for (int i = 0; i < n; ++i) {
    const VTermScreenCell& c = cells[i];
    Cell& out = line[i];
    out.ch = c.chars[0] && c.chars[0] != 0xFFFFFFFF ? char32_t(c.chars[0]) : U' ';
    out.fg = rgb(&c.fg, 0);
    out.bg = rgb(&c.bg, 1);
    if (c.attrs.reverse)
      std::swap(out.fg, out.bg);
    out.bold = c.attrs.bold;
  }
  const int filled = std::max(n, std::min(cols, m_ringWidth));
  std::fill(line + filled, line + m_ringWidth, Cell{});
  ++m_pushed;
  m_damageAny = true;
}

bool TerminalScreen::popLine(int cols, void* raw)
{
  auto* cells = static_cast<VTermScreenCell*>(raw);
  if (m_sbCount == 0)
    return false;
  const Cell* line = ringLine(m_sbCount - 1);
  for (int i = 0; i < cols; ++i) {
    VTermScreenCell& c = cells[i];
    c = {};
    c.width = 1;
    const Cell src = i < m_ringWidth ? line[i] : Cell{};
    c.chars[0] = src.ch;
    c.attrs.bold = src.bold;
    vterm_color_rgb(&c.fg, qRed(src.fg), qGreen(src.fg), qBlue(src.fg));
    vterm_color_rgb(&c.bg, qRed(src.bg), qGreen(src.bg), qBlue(src.bg));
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
    return ringLine(int(line - firstLine()))[col];
  }
  VTermScreenCell c;
  if (!vterm_screen_get_cell(m_screen, VTermPos{int(line - m_pushed), col}, &c))
    return {};
  return convert(&c);
}

void TerminalScreen::lineCells(qint64 line, Cell* out) const
{
  if (line >= firstLine() && line < m_pushed && m_ringWidth == m_cols) {
    std::copy_n(ringLine(int(line - firstLine())), m_cols, out);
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
