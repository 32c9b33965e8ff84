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
struct VTermScreen;

// The terminal's text without a window: libvterm interprets the bytes, this
// class keeps the lines that scrolled off the top and says which rows
// changed. A board's bytes pass a guard on their way in: the 8-bit range
// is text (Windows code page 1252), never C1 controls, and sequences with a
// count are bounded to the screen, because libvterm 0.1.4 corrupts memory on
// C1 bytes and loops for minutes on some counts.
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

  // libvterm callbacks
  void damageRows(int from, int to);
  void moveRows(int destFrom, int destTo, int srcFrom, int srcTo, bool fullWidth);
  void moveCursor(int row, int col);
  void pushLine(int cols, const void* cells); // const VTermScreenCell*
  bool popLine(int cols, void* cells);        // VTermScreenCell*

private:
  enum class In { Ground, Esc, EscInter, Csi, CsiSkip, String, StringEsc };
  void guard(const unsigned char* p, size_t n, bool utf8);
  // The guard in each state: each takes the bytes from p on and returns how
  // many of them it used (0: the state changed and the byte is looked at again).
  size_t inGround(const unsigned char* p, size_t n, bool utf8);
  size_t inEscape(unsigned char b);
  size_t inCsi(unsigned char b);
  size_t inString(unsigned char b);
  void endCsi(unsigned char final);
  bool csiTooLong() const;           // the sequence held would overrun libvterm: dropped
  void repeatLastGraphic(int count); // CSI count b
  void flush();
  void putText(char32_t c);
  Cell convert(const void* cell) const;         // const VTermScreenCell*
  QRgb rgb(const void* colour, int slot) const; // slot 0 foreground, 1 background
  Cell* ringLine(int index);                    // 0 = oldest kept
  const Cell* ringLine(int index) const;

  VTerm* m_vt = nullptr;
  VTermScreen* m_screen = nullptr;
  int m_rows;
  int m_cols;
  QPoint m_cursor;

  // What goes to libvterm next, collected by the guard.
  std::string m_out;
  In m_in = In::Ground;
  std::string m_csi;
  char32_t m_lastGraphic = 0;

  // The scrollback: a ring of fixed-width lines.
  std::vector<Cell> m_ring;
  int m_ringWidth = 0;
  int m_sbStart = 0;
  int m_sbCount = 0;
  qint64 m_pushed = 0;

  std::vector<bool> m_damage;
  bool m_damageAny = false;
  bool m_cursorMoved = false;
  int m_scrolled = 0;
  qint64 m_scrollTotal = 0;

  // Colour conversion cache: most cells share a few colours.
  mutable uint32_t m_colourKey[2] = {0xFFFFFFFF, 0xFFFFFFFF};
  mutable QRgb m_colour[2] = {0, 0};
};
