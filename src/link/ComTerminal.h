#pragma once
#include "link/ComLink.h"
#include "link/TerminalScreen.h"

#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QMenu>
#include <QPointer>
#include <QRawFont>
#include <QTimer>
#include <QWidget>
#include <memory>

class Dialogs;
class QToolButton;
class TerminalScrollBar;

// The VT100/ANSI console: TerminalScreen interprets the bytes, this widget
// paints its cells on black and sends typed keys out through keyTyped().
//
// Painting keeps up with a flood: changes are collected and painted at most
// once per display frame, only the rows that changed, each row as runs of
// same-coloured cells; a hidden terminal paints nothing until it is shown.
// The view follows new output while it is at the end; a user reading far
// back stays put, and a marker says that new output is waiting.
class ComTerminal : public QWidget
{
  Q_OBJECT
public:
  explicit ComTerminal(QWidget* parent = nullptr);
  ~ComTerminal() override;

  void setGeometryCells(int columns, int rows);
  int columns() const { return m_scr.columns(); }
  int rows() const { return m_scr.rows(); }
  void setFontPointSize(int pt);
  // The font families to draw with, the first one found wins; "Courier New"
  // first, then the system's fixed font, by default.
  void setFontFamilies(const QStringList& families);
  QFont terminalFont() const { return m_font; }

  // Bytes from the board, escape sequences interpreted.
  void feed(const QByteArray& bytes);
  // A status line in a colour, then the colour goes back to white. An error
  // line (light red) brings the view to the end.
  void writeColoured(const QString& text, const QColor& colour);
  // A status line of the link in its status colour.
  void writeStatus(const QString& text, TermColour colour);
  static QColor statusColour(TermColour colour);
  // Clears the screen, homes the cursor and brings the view to the end.
  void clearScreen();
  // Clears the screen and the lines above it ("Clear" in the menu).
  void clearAll();
  void scrollToEnd();
  bool followsOutput() const { return m_follow; }
  // Changes wait for the next display frame to be painted.
  bool framePending() const { return m_frameTimer.isActive(); }
  bool newOutputWaiting() const;

  // What the screen shows, for tests and copy: one string per row, trailing
  // blanks removed. Negative rows reach into the scrollback.
  QStringList screenText() const;
  QString rowText(int row) const;
  QColor foregroundAt(int row, int col) const;
  QColor backgroundAt(int row, int col) const;
  QPoint cursor() const { return m_scr.cursor(); }
  int scrollbackLines() const { return m_scr.scrollbackLines(); }
  // The view's first row as a row of rowText(): 0 at the end, negative back.
  int viewTopRow() const { return int(viewTop() - m_scr.screenTop()); }

  // Selection, in rows of rowText() and columns; the end is inclusive.
  void select(int fromRow, int fromCol, int toRow, int toCol);
  void clearSelection();
  QString selectedText() const;
  void copy();
  // Everything kept (scrollback and screen) as plain text, no escapes.
  QString outputText() const;
  // Writes outputText() to a file, atomically; an empty string on success,
  // otherwise the reason with the file's name.
  QString saveOutput(const QString& path) const;
  // The menu's "Save output…" asks for the file and shows errors here.
  void setDialogs(Dialogs* dialogs) { m_dialogs = dialogs; }
  // Further actions shown below the terminal's own in its context menu.
  void setExtraMenu(QMenu* menu) { m_extraMenu = menu; }
  QMenu* contextMenu();

  QSize sizeHint() const override;

Q_SIGNALS:
  // Typed keys and pasted text for the port.
  void keyTyped(const QByteArray& bytes);
  // The terminal's answers to the board's status queries.
  void answered(const QByteArray& bytes);

protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;
  void changeEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  bool focusNextPrevChild(bool) override { return false; }

private:
  struct Pos
  {
    qint64 line = 0;
    int col = 0;
    auto operator<=>(const Pos&) const = default;
  };
  enum class Unit { Char, Word, Line };

  void changed();
  void frame();
  void updateScrollBar();
  void updateMetrics();
  qint64 viewTop() const;
  QRect textRect() const;
  QRect rowRect(int viewRow) const;
  void paintRow(QPainter& p, int viewRow);
  // A row's characters as runs of one colour, each glyph at its cell.
  void paintText(QPainter& p, const TerminalScreen::Cell* cells, int cols, int y);
  // The glyph of a character in the terminal's font, 0 when it has none.
  quint32 glyphOf(char32_t ch) const;
  Pos posAt(const QPoint& at) const;
  void extendSelection(const Pos& to);
  bool selected(qint64 line, int col) const;
  void selectionChanged();
  void pasteText(QString text);
  void saveOutputAs();

  TerminalScreen m_scr;
  QFont m_font;
  QRawFont m_raw;
  quint32 m_asciiGlyph[128] = {};
  int m_cw = 1;
  int m_chh = 1;
  int m_ascent = 0;

  // What the window shows: the visible rows as of the last frame. Paints
  // draw from it, so the pixels always match one state of the text.
  struct Shown
  {
    std::vector<TerminalScreen::Cell> cells;
    int rows = 0;
    int cols = 0;
    qint64 top = -1;
    qint64 scrolled = 0;
    bool following = false;
    QPoint cursor{-1, -1};
  };
  bool covered() const;
  Shown snapshot() const;
  void snapshot(Shown& into) const;
  // The rows to paint again for the next state, after scrolling the pixels
  // that still show text by the distance the text moved.
  QRegion changedRows(const Shown& next);
  // The "New output" marker, once text arrived while the view was read back.
  void showWaitingMarker();

  QTimer m_frameTimer;
  QElapsedTimer m_sinceFrame;
  bool m_fullRepaint = true;
  // Frames were left out while another window covered this one: the next
  // paint takes the text as it is now.
  bool m_stale = false;
  Shown m_shown;
  Shown m_next; // the buffer the next frame's state goes into

  bool m_follow = true;
  qint64 m_viewTop = 0; // while not following
  qint64 m_seenEnd = 0; // the end of the output when the user left it
  TerminalScrollBar* m_bar;
  QToolButton* m_marker;

  bool m_hasSelection = false;
  Pos m_anchor, m_extent;
  Unit m_unit = Unit::Char;
  bool m_dragging = false;
  qint64 m_lastClickMs = -100000;
  int m_clicks = 0;

  Dialogs* m_dialogs = nullptr;
  QPointer<QMenu> m_extraMenu;
  QMenu* m_menu = nullptr;
};
