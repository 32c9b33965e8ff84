#pragma once
#include <QByteArray>
#include <QColor>
#include <QPoint>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct VTerm;
struct VTermState;

// The terminal's text without a window: libvterm's state layer interprets
// the bytes, this class keeps the cells (the screen and the lines that
// scrolled off the top) and says which rows changed. The screen's rows are
// a ring, so scrolling moves row numbers, not cells, and a line leaving the
// top goes to the scrollback in one copy. A board's bytes pass a guard on
// their way in: the 8-bit range is text (Windows code page 1252), never C1
// controls, and sequences with a count are bounded to the screen, because
// libvterm 0.1.4 corrupts memory on C1 bytes and loops for minutes on some
// counts.
//
// Lines are numbered from the start of the run: the screen's top row is line
// screenTop(), the oldest line kept is firstLine().
class TerminalScreen
{
public:
  struct Cell
  {
    char32_t ch = ' ';
    QRgb fg = 0xFFFFFFFF;
    QRgb bg = 0xFF000000;
    bool bold = false;
    bool operator==(const Cell&) const = default;
  };
  static constexpr int kMaxScrollback = 5000;

  TerminalScreen(int rows, int columns);
  ~TerminalScreen();
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  void setSize(int rows, int columns);
  int rows() const { return m_rows; }
  int columns() const { return m_cols; }

  // Bytes from a board: 8-bit text, escape sequences interpreted.
  void feed(const char* bytes, size_t count);
  // The program's own text, already UTF-8.
  void feedUtf8(const char* bytes, size_t count);
  // Drops the lines above the screen.
  void clearScrollback();

  qint64 screenTop() const { return m_pushed; }
  qint64 firstLine() const { return m_pushed - scrollbackLines(); }
  qint64 endLine() const { return m_pushed + m_rows; }
  int scrollbackLines() const { return m_sbCount; }
  // A cell anywhere: in the scrollback or on the screen; blank outside.
  Cell cell(qint64 line, int col) const;
  // One row of cells, columns() long.
  void lineCells(qint64 line, Cell* out) const;
  // The text of a line, trailing blanks removed.
  QString lineText(qint64 line) const;
  QPoint cursor() const { return m_cursor; }
  // Rows the whole screen has moved up since the start, counted where
  // libvterm moved them (a window may move its pixels by the difference).
  qint64 scrolledRows() const { return m_scrollTotal; }

  // Screen rows changed since the last takeDamage(), as a bit per row, and
  // how many rows the whole screen moved up before them (their pixels can
  // be moved instead of painted); cleared by the call.
  struct Damage
  {
    std::vector<bool> rows;
    bool any = false;
    int scrolled = 0;
  };
  Damage takeDamage();
  bool damaged() const { return m_damageAny; }

  // Called whenever something changed (once per feed at most).
  std::function<void()> onChanged;
  // The answers to status queries (cursor position, device attributes).
  std::function<void(const QByteArray&)> onAnswer;

private:
  friend struct TerminalStateCallbacks;

  // A cell as the screen keeps it: the pen's colours already in RGB,
  // reverse video applied when it is read.
  struct Stored
  {
    char32_t ch = 0; // 0: never written, kWideRight: right half of a wide character
    QRgb fg = 0xFF000000;
    QRgb bg = 0xFF000000;
    uint32_t flags = 0; // a full word: a cell is 16 bytes, copied and filled whole
  };
  static_assert(sizeof(Stored) == 16);
  static constexpr char32_t kWideRight = 0xFFFFFFFF;
  static constexpr uint32_t kBold = 1, kReverse = 2, kProtected = 4;
  // What a scrollback line holds beyond the width it had.
  static constexpr Stored kRingBlank{U' ', 0xFFFFFFFF, 0xFF000000, 0};

  // The state layer's calls.
  void putGlyph(const uint32_t* chars, int width, bool protectedCell, int row, int col);
  void eraseRect(int rowFrom, int rowTo, int colFrom, int colTo, bool selective);
  void moveRect(int destRow, int destCol, int srcRow, int srcCol, int rowCount, int colCount);
  void scrollRect(int rowFrom, int rowTo, int colFrom, int colTo, int downward, int rightward);
  bool resizeGrid(int rows, int columns, int* cursorRowDelta);
  void setPen(int attr, const void* value);  // VTermAttr, const VTermValue*
  bool setProp(int prop, const void* value); // VTermProp, const VTermValue*
  void setLineInfo(int row, bool doubleWidth, bool wasDoubleWidth);
  void damageRows(int from, int to);
  void moveCursor(int row, int col);
  void pushRow(int row);
  bool popRow(Stored* into);

  Stored* gridRow(int row) { return m_grid.data() + size_t(m_rowAt[size_t(row)]) * size_t(m_cols); }
  const Stored* gridRow(int row) const
  {
    return m_grid.data() + size_t(m_rowAt[size_t(row)]) * size_t(m_cols);
  }
  // A screen cell as shown (under the screen's reverse mode); a scrollback
  // cell as shown (its reverse bit already says all).
  Cell shown(const Stored& s) const { return toCell(s, m_reverseScreen); }
  static Cell toCell(const Stored& s, bool reverseScreen);

  enum class In { Ground, Esc, EscInter, Csi, CsiSkip, String, StringEsc };
  void guard(const unsigned char* p, size_t n, bool utf8);
  // The guard in each state: each takes the bytes from p on and returns how
  // many of them it used (0: the state changed and the byte is looked at again).
  size_t inGround(const unsigned char* p, size_t n, bool utf8);
  size_t inEscape(unsigned char b);
  size_t inCsi(unsigned char b);
  size_t inString(unsigned char b);
  void endCsi(unsigned char final);
  // CSI s and CSI u as the cursor's save and restore; true when final was
  // one of them and has been handed on. Notes the side-margin mode.
  bool takenAsSaveOrRestore(unsigned char final);
  bool csiTooLong() const;           // the sequence held would overrun libvterm: dropped
  void repeatLastGraphic(int count); // CSI count b
  void flush();
  void putText(char32_t c);
  QRgb rgb(const void* colour) const; // const VTermColor*
  Stored* ringLine(int index);        // 0 = oldest kept
  const Stored* ringLine(int index) const;

  VTerm* m_vt = nullptr;
  VTermState* m_state = nullptr;
  int m_rows;
  int m_cols;
  QPoint m_cursor;

  // The screen: rows x columns cells, m_rowAt[row] the grid row that shows
  // screen row row.
  std::vector<Stored> m_grid;
  std::vector<int> m_rowAt;
  Stored m_pen;
  bool m_reverseScreen = false;

  // What goes to libvterm next, collected by the guard.
  std::string m_out;
  In m_in = In::Ground;
  std::string m_csi;
  char32_t m_lastGraphic = 0;
  bool m_leftRightMargins = false; // mode ?69: CSI s sets the side margins

  // The scrollback: a ring of fixed-width lines, cells as the screen keeps
  // them, so a line leaving the screen is one copy.
  std::vector<Stored> m_ring;
  int m_ringWidth = 0;
  int m_sbStart = 0;
  int m_sbCount = 0;
  qint64 m_pushed = 0;

  std::vector<uint8_t> m_damage; // a byte per row: set for every character written
  bool m_damageAny = false;
  bool m_cursorMoved = false;
  int m_scrolled = 0;
  qint64 m_scrollTotal = 0;
};
