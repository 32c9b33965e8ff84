#pragma once
#include "link/ComLink.h"

#include <QColor>
#include <QFont>
#include <QVector>
#include <QWidget>

class QScrollBar;
struct VTerm;
struct VTermScreen;

// The VT100/ANSI console: libvterm interprets the bytes, this widget paints
// its cells on black and sends typed keys out through keyTyped().
class ComTerminal : public QWidget
{
  Q_OBJECT
public:
  explicit ComTerminal(QWidget* parent = nullptr);
  ~ComTerminal() override;

  void setGeometryCells(int columns, int rows);
  int columns() const { return m_cols; }
  int rows() const { return m_rows; }
  void setFontPointSize(int pt);

  // Bytes from the board, escape sequences interpreted.
  void feed(const QByteArray& bytes);
  // A status line in a colour, then the colour goes back to white.
  void writeColoured(const QString& text, const QColor& colour);
  // A status line of the link in its status colour.
  void writeStatus(const QString& text, TermColour colour);
  static QColor statusColour(TermColour colour);
  void clearScreen();

  // What the screen shows, for tests and copy: one string per row, trailing
  // blanks removed.
  QStringList screenText() const;
  QString rowText(int row) const;
  QColor foregroundAt(int row, int col) const;
  QColor backgroundAt(int row, int col) const;
  QPoint cursor() const { return m_cursor; }
  int scrollbackLines() const { return int(m_scrollback.size()); }

  QSize sizeHint() const override;

Q_SIGNALS:
  // Bytes for the port: typed keys, and the answers to status queries.
  void keyTyped(const QByteArray& bytes);

protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void resizeEvent(QResizeEvent*) override;
  bool focusNextPrevChild(bool) override { return false; }

public:
  // libvterm callbacks
  void onDamage();
  void onMoveCursor(int row, int col);
  void onPushLine(int cols, const void* cells); // const VTermScreenCell*
  bool onPopLine(int cols, void* cells);        // VTermScreenCell*

private:
  struct Cell
  {
    uint32_t ch = ' ';
    QRgb fg = 0xFFFFFFFF;
    QRgb bg = 0xFF000000;
    bool bold = false;
  };
  Cell cellAt(int row, int col) const;
  void writeUtf8(const QByteArray& utf8);
  void updateScrollBar();

  VTerm* m_vt = nullptr;
  VTermScreen* m_screen = nullptr;
  int m_cols = 90;
  int m_rows = 25;
  QFont m_font;
  QPoint m_cursor;
  QVector<QVector<Cell>> m_scrollback;
  static constexpr int kMaxScrollback = 5000;
  QScrollBar* m_bar;
  int m_scrollOffset = 0; // lines scrolled back from the live screen
};
