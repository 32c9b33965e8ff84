#include "link/ComTerminal.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

extern "C" {
#include <vterm.h>
}

namespace {
ComTerminal* self(void* user)
{
  return static_cast<ComTerminal*>(user);
}

int cbDamage(VTermRect, void* user)
{
  self(user)->onDamage();
  return 1;
}
int cbMoveRect(VTermRect, VTermRect, void* user)
{
  self(user)->onDamage();
  return 1;
}
int cbMoveCursor(VTermPos pos, VTermPos, int, void* user)
{
  self(user)->onMoveCursor(pos.row, pos.col);
  return 1;
}
int cbPushLine(int cols, const VTermScreenCell* cells, void* user)
{
  self(user)->onPushLine(cols, cells);
  return 1;
}
int cbPopLine(int cols, VTermScreenCell* cells, void* user)
{
  return self(user)->onPopLine(cols, cells) ? 1 : 0;
}

void cbOutput(const char* s, size_t len, void* user)
{
  Q_EMIT self(user)->keyTyped(QByteArray(s, qsizetype(len)));
}

const VTermScreenCallbacks kCallbacks = {
    cbDamage, cbMoveRect, cbMoveCursor, nullptr, nullptr, nullptr, cbPushLine, cbPopLine,
};

QByteArray sgrColour(const QColor& c)
{
  return QByteArray("\x1b[38;2;") + QByteArray::number(c.red()) + ';' + QByteArray::number(c.green()) + ';' +
         QByteArray::number(c.blue()) + 'm';
}
} // namespace

ComTerminal::ComTerminal(QWidget* parent) : QWidget(parent), m_bar(new QScrollBar(Qt::Vertical, this))
{
  m_font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  m_font.setFamilies({"Courier New", m_font.family(), "monospace"});
  m_font.setStyleHint(QFont::TypeWriter);
  m_font.setPointSize(8);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  connect(m_bar, &QScrollBar::valueChanged, this, [this](int v) {
    m_scrollOffset = m_bar->maximum() - v;
    update();
  });

  m_vt = vterm_new(m_rows, m_cols);
  // The boards print 8-bit Latin-1; feed() turns it into UTF-8, so that
  // libvterm shows umlauts instead of stripping them to 7 bits.
  vterm_set_utf8(m_vt, 1);
  // A VT100 answers the board's status queries (cursor position, device
  // attributes) on the line, like typed keys.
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
  updateScrollBar();
}

ComTerminal::~ComTerminal()
{
  vterm_free(m_vt);
}

void ComTerminal::setGeometryCells(int columns, int rows)
{
  m_cols = columns;
  m_rows = rows;
  vterm_set_size(m_vt, rows, columns);
  updateGeometry();
  update();
}

void ComTerminal::setFontPointSize(int pt)
{
  m_font.setPointSize(pt);
  updateGeometry();
  update();
}

QSize ComTerminal::sizeHint() const
{
  QFontMetrics fm(m_font);
  return {fm.horizontalAdvance('M') * m_cols + m_bar->sizeHint().width() + 4, fm.height() * m_rows + 4};
}

void ComTerminal::feed(const QByteArray& bytes)
{
  if (bytes.isEmpty())
    return;
  const QByteArray utf8 = QString::fromLatin1(bytes).toUtf8();
  writeUtf8(utf8);
}

void ComTerminal::writeUtf8(const QByteArray& utf8)
{
  vterm_input_write(m_vt, utf8.constData(), size_t(utf8.size()));
  vterm_screen_flush_damage(m_screen);
}

void ComTerminal::writeColoured(const QString& text, const QColor& colour)
{
  writeUtf8(sgrColour(colour) + text.toUtf8() + sgrColour(QColor(255, 255, 255)));
}

QColor ComTerminal::statusColour(TermColour colour)
{
  switch (colour) {
  case TermColour::Green:
    return QColor(0, 255, 0);
  case TermColour::Yellow:
    return QColor(255, 255, 0);
  case TermColour::LightRed:
    return QColor(255, 80, 80);
  case TermColour::White:
    break;
  }
  return QColor(255, 255, 255);
}

void ComTerminal::writeStatus(const QString& text, TermColour colour)
{
  writeColoured(text, statusColour(colour));
}

void ComTerminal::clearScreen()
{
  feed("\x1b[2J\x1b[H");
}

void ComTerminal::onDamage()
{
  update();
}

void ComTerminal::onMoveCursor(int row, int col)
{
  m_cursor = QPoint(col, row);
  update();
}

void ComTerminal::onPushLine(int cols, const void* raw)
{
  const auto* cells = static_cast<const VTermScreenCell*>(raw);
  QVector<Cell> line(cols);
  for (int i = 0; i < cols; ++i) {
    VTermColor fg = cells[i].fg, bg = cells[i].bg;
    vterm_screen_convert_color_to_rgb(m_screen, &fg);
    vterm_screen_convert_color_to_rgb(m_screen, &bg);
    line[i].ch = cells[i].chars[0] ? cells[i].chars[0] : ' ';
    line[i].fg = qRgb(fg.rgb.red, fg.rgb.green, fg.rgb.blue);
    line[i].bg = qRgb(bg.rgb.red, bg.rgb.green, bg.rgb.blue);
    line[i].bold = cells[i].attrs.bold;
  }
  m_scrollback.append(line);
  if (m_scrollback.size() > kMaxScrollback)
    m_scrollback.removeFirst();
  updateScrollBar();
}

bool ComTerminal::onPopLine(int cols, void* raw)
{
  auto* cells = static_cast<VTermScreenCell*>(raw);
  if (m_scrollback.isEmpty())
    return false;
  const QVector<Cell> line = m_scrollback.takeLast();
  for (int i = 0; i < cols; ++i) {
    VTermScreenCell& c = cells[i];
    c = {};
    c.width = 1;
    const Cell src = i < line.size() ? line[i] : Cell{};
    c.chars[0] = src.ch;
    vterm_color_rgb(&c.fg, qRed(src.fg), qGreen(src.fg), qBlue(src.fg));
    vterm_color_rgb(&c.bg, qRed(src.bg), qGreen(src.bg), qBlue(src.bg));
  }
  updateScrollBar();
  return true;
}

void ComTerminal::updateScrollBar()
{
  const bool atBottom = m_scrollOffset == 0;
  m_bar->blockSignals(true);
  m_bar->setRange(0, int(m_scrollback.size()));
  m_bar->setPageStep(m_rows);
  if (atBottom)
    m_bar->setValue(m_bar->maximum());
  m_bar->blockSignals(false);
  m_scrollOffset = m_bar->maximum() - m_bar->value();
}

ComTerminal::Cell ComTerminal::cellAt(int row, int col) const
{
  // row may reach into the scrollback (negative rows).
  if (row < 0) {
    const int idx = int(m_scrollback.size()) + row;
    if (idx < 0 || col >= m_scrollback[idx].size())
      return {};
    return m_scrollback[idx][col];
  }
  VTermScreenCell c;
  if (!vterm_screen_get_cell(m_screen, VTermPos{row, col}, &c))
    return {};
  Cell out;
  out.ch = c.chars[0] ? c.chars[0] : ' ';
  VTermColor fg = c.fg, bg = c.bg;
  vterm_screen_convert_color_to_rgb(m_screen, &fg);
  vterm_screen_convert_color_to_rgb(m_screen, &bg);
  if (c.attrs.reverse)
    std::swap(fg, bg);
  out.fg = qRgb(fg.rgb.red, fg.rgb.green, fg.rgb.blue);
  out.bg = qRgb(bg.rgb.red, bg.rgb.green, bg.rgb.blue);
  out.bold = c.attrs.bold;
  return out;
}

QString ComTerminal::rowText(int row) const
{
  QString s;
  for (int c = 0; c < m_cols; ++c)
    s.append(QChar(char32_t(cellAt(row, c).ch)));
  while (s.endsWith(' '))
    s.chop(1);
  return s;
}

QStringList ComTerminal::screenText() const
{
  QStringList rows;
  for (int r = 0; r < m_rows; ++r)
    rows << rowText(r);
  return rows;
}

QColor ComTerminal::foregroundAt(int row, int col) const
{
  return QColor(cellAt(row, col).fg);
}

QColor ComTerminal::backgroundAt(int row, int col) const
{
  return QColor(cellAt(row, col).bg);
}

void ComTerminal::resizeEvent(QResizeEvent*)
{
  const int w = m_bar->sizeHint().width();
  m_bar->setGeometry(width() - w, 0, w, height());
}

void ComTerminal::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  p.setFont(m_font);
  QFontMetrics fm(m_font);
  const int cw = fm.horizontalAdvance('M'), chh = fm.height();
  for (int r = 0; r < m_rows; ++r) {
    const int srcRow = r - m_scrollOffset;
    for (int c = 0; c < m_cols; ++c) {
      const Cell cell = cellAt(srcRow, c);
      const QRect box(2 + c * cw, 2 + r * chh, cw, chh);
      if (cell.bg != qRgb(0, 0, 0))
        p.fillRect(box, QColor(cell.bg));
      if (cell.ch != ' ') {
        p.setPen(QColor(cell.fg));
        p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, QString(QChar(char32_t(cell.ch))));
      }
    }
  }
  if (m_scrollOffset == 0 && hasFocus()) {
    const QRect cur(2 + m_cursor.x() * cw, 2 + m_cursor.y() * chh, cw, chh);
    p.fillRect(cur, QColor(255, 255, 255, 140));
  }
}

void ComTerminal::wheelEvent(QWheelEvent* e)
{
  m_bar->setValue(m_bar->value() - e->angleDelta().y() / 40);
}

void ComTerminal::keyPressEvent(QKeyEvent* e)
{
  QByteArray out;
  // Ctrl+V is a control character for the board; pasting is Shift+Insert or
  // Ctrl+Shift+V, and the text goes out as typed, line ends as carriage returns.
  const bool paste = (e->key() == Qt::Key_Insert && e->modifiers() == Qt::ShiftModifier) ||
                     (e->key() == Qt::Key_V && e->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier));
  if (paste) {
    QString text = QGuiApplication::clipboard()->text();
    text.replace("\r\n", "\r").replace('\n', '\r');
    if (!text.isEmpty()) {
      m_bar->setValue(m_bar->maximum());
      Q_EMIT keyTyped(text.toLatin1());
    }
    return;
  }
  switch (e->key()) {
  case Qt::Key_Return:
  case Qt::Key_Enter:
    out = "\r";
    break;
  case Qt::Key_Backspace:
    out = "\b";
    break;
  case Qt::Key_Tab:
    out = "\t";
    break;
  case Qt::Key_Escape:
    out = "\x1b";
    break;
  case Qt::Key_Up:
    out = "\x1b[A";
    break;
  case Qt::Key_Down:
    out = "\x1b[B";
    break;
  case Qt::Key_Right:
    out = "\x1b[C";
    break;
  case Qt::Key_Left:
    out = "\x1b[D";
    break;
  default:
    // Ctrl+letter is the control character, whatever text the platform adds.
    if (e->modifiers() == Qt::ControlModifier && e->key() >= Qt::Key_A && e->key() <= Qt::Key_Z)
      out = QByteArray(1, char(e->key() - Qt::Key_A + 1));
    else
      out = e->text().toLatin1();
    break;
  }
  if (out.isEmpty()) {
    QWidget::keyPressEvent(e);
    return;
  }
  // Typing snaps the view back to the live screen.
  m_bar->setValue(m_bar->maximum());
  Q_EMIT keyTyped(out);
}
