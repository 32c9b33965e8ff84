#include "link/ComTerminal.h"

#include "core/CheckedFile.h"
#include "core/Dialogs.h"
#include "link/ComTerminalAccessible.h"
#include "link/TerminalKeys.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QHash>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolButton>
#include <QWheelEvent>

namespace {

constexpr int kMargin = 2;
// The display's frame: changes are painted at most this often. Output that
// keeps coming (a board streaming, a flood) is painted every second frame,
// which halves the cost and still reads smoothly; the first change after a
// pause, such as the echo of a typed key, waits one frame at most.
constexpr int kFrameMs = 16;
constexpr int kStreamingFrameMs = 33;
constexpr int kPauseMs = 100;
// Output arriving while the view is this close to the end brings it there.
constexpr int kNearEndLines = 2;
constexpr QRgb kBlack = 0xFF000000;
constexpr int kFillBand = 64;

QByteArray sgrColour(const QColor& c)
{
  return QByteArray("\x1b[38;2;") + QByteArray::number(c.red()) + ';' + QByteArray::number(c.green()) + ';' +
         QByteArray::number(c.blue()) + 'm';
}

bool isWordChar(char32_t c)
{
  if (c == U' ')
    return false;
  if (c < 0x80)
    return QChar::isLetterOrNumber(c) || QByteArrayView("_-.:/~@%+#=").contains(char(c));
  return QChar::isLetterOrNumber(c);
}

} // namespace

// The terminal's scroll bar. Its range grows with every line that leaves the
// screen, and Qt paints a scroll bar again on every change of its range or
// value: once a frame while a board streams, threads of the raster engine
// woken each time. Its picture changes only when the handle moves or
// changes its length, or an end is reached or left, so only then is it
// painted again.
class TerminalScrollBar : public QScrollBar
{
public:
  using QScrollBar::QScrollBar;
  // Range, page and value in one step: painted again once, if at all.
  void setView(int lines, int page, int value)
  {
    m_setting = true;
    if (maximum() != lines)
      setRange(0, lines);
    if (pageStep() != page)
      setPageStep(page);
    if (this->value() != value)
      setValue(value);
    m_setting = false;
    askPaintIfChanged();
  }

protected:
  void sliderChange(SliderChange change) override
  {
    if (m_setting)
      return;
    if (style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, this))
      QScrollBar::sliderChange(change);
    else
      askPaintIfChanged();
  }
  void paintEvent(QPaintEvent* e) override
  {
    m_shown = look();
    QScrollBar::paintEvent(e);
  }

private:
  struct Look
  {
    QRect handle;
    QSize size;
    bool atMinimum = false;
    bool atMaximum = false;
    bool operator==(const Look&) const = default;
  };
  Look look() const
  {
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    Look l;
    l.handle = style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, this);
    l.size = size(); // the groove and the arrows follow from it
    l.atMinimum = value() == minimum();
    l.atMaximum = value() == maximum();
    return l;
  }
  void askPaintIfChanged()
  {
    const Look now = look();
    if (now == m_shown)
      return;
    // The handle moved or changed its length, nothing else: only where it
    // was and where it is now is painted again.
    const bool handleOnly = now.size == m_shown.size && now.atMinimum == m_shown.atMinimum &&
                            now.atMaximum == m_shown.atMaximum && m_shown.handle.isValid();
    const QRect was = m_shown.handle;
    m_shown = now;
    if (handleOnly)
      update(was.united(now.handle).adjusted(-2, -2, 2, 2).intersected(rect()));
    else
      update();
  }
  Look m_shown;
  bool m_setting = false;
};

ComTerminal::ComTerminal(QWidget* parent)
    : QWidget(parent), m_scr(25, 90), m_bar(new TerminalScrollBar(Qt::Vertical, this)),
      m_marker(new QToolButton(this))
{
  static const bool accessible = [] {
    QAccessible::installFactory(ComTerminalAccessibleFactory);
    return true;
  }();
  Q_UNUSED(accessible);
  m_font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  m_font.setFamilies({"Courier New", m_font.family(), "monospace"});
  m_font.setStyleHint(QFont::TypeWriter);
  m_font.setPointSize(8);
  updateMetrics();
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setCursor(Qt::IBeamCursor);
  m_bar->setCursor(Qt::ArrowCursor);

  m_frameTimer.setSingleShot(true);
  m_frameTimer.setInterval(kFrameMs);
  connect(&m_frameTimer, &QTimer::timeout, this, &ComTerminal::frame);
  m_scr.onChanged = [this] { changed(); };
  m_scr.onAnswer = [this](const QByteArray& b) { Q_EMIT answered(b); };

  connect(m_bar, &QScrollBar::valueChanged, this, [this](int v) {
    // The user moved the view.
    m_follow = v >= m_bar->maximum();
    m_viewTop = m_scr.firstLine() + v;
    if (m_follow) {
      m_marker->hide();
    }
    m_fullRepaint = true;
    frame();
  });

  m_marker->setText(QStringLiteral("\u25BC New output"));
  m_marker->setToolTip(QStringLiteral("New output below: click to go to the end"));
  m_marker->setCursor(Qt::PointingHandCursor);
  m_marker->setStyleSheet(
      QStringLiteral("QToolButton { background: rgb(255,255,0); color: black; border: none; "
                     "padding: 1px 6px; font-weight: bold; }"));
  m_marker->hide();
  connect(m_marker, &QToolButton::clicked, this, &ComTerminal::scrollToEnd);
  updateScrollBar();
}

ComTerminal::~ComTerminal() = default;

void ComTerminal::updateMetrics()
{
  QFontMetrics fm(m_font);
  m_cw = std::max(1, fm.horizontalAdvance('M'));
  m_chh = std::max(1, fm.height());
  m_ascent = fm.ascent();
  m_raw = QRawFont::fromFont(m_font);
  for (int c = 0; c < 128; ++c) {
    const QList<quint32> g = m_raw.glyphIndexesForString(QString(QChar(c)));
    m_asciiGlyph[c] = g.size() == 1 ? g[0] : 0;
  }
}

void ComTerminal::setGeometryCells(int columns, int rows)
{
  clearSelection();
  m_scr.setSize(rows, columns);
  updateGeometry();
  m_fullRepaint = true;
  update();
}

void ComTerminal::setFontPointSize(int pt)
{
  m_font.setPointSize(pt);
  updateMetrics();
  updateGeometry();
  m_fullRepaint = true;
  update();
}

void ComTerminal::setFontFamilies(const QStringList& families)
{
  m_font.setFamilies(families);
  updateMetrics();
  updateGeometry();
  m_fullRepaint = true;
  update();
}

QSize ComTerminal::sizeHint() const
{
  return {m_cw * columns() + m_bar->sizeHint().width() + 2 * kMargin, m_chh * rows() + 2 * kMargin};
}

void ComTerminal::feed(const QByteArray& bytes)
{
  if (!bytes.isEmpty())
    m_scr.feed(bytes.constData(), size_t(bytes.size()));
}

void ComTerminal::writeColoured(const QString& text, const QColor& colour)
{
  const QByteArray b = sgrColour(colour) + text.toUtf8() + sgrColour(QColor(255, 255, 255));
  m_scr.feedUtf8(b.constData(), size_t(b.size()));
  // An error line is what the user must see, also when reading far back.
  if (colour == QColor(255, 80, 80))
    scrollToEnd();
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
  // A selection marks text that is no longer shown; left in place it would
  // lie over whatever is written next.
  clearSelection();
  feed("\x1b[2J\x1b[H");
  scrollToEnd();
}

void ComTerminal::clearAll()
{
  clearSelection();
  clearScreen();
  m_scr.clearScrollback();
  scrollToEnd();
}

void ComTerminal::scrollToEnd()
{
  m_follow = true;
  m_marker->hide();
  m_fullRepaint = true;
  if (!m_frameTimer.isActive())
    m_frameTimer.start();
  updateScrollBar();
}

bool ComTerminal::newOutputWaiting() const
{
  return !m_follow && !m_marker->isHidden();
}

qint64 ComTerminal::viewTop() const
{
  if (m_follow)
    return m_scr.screenTop();
  return std::clamp(m_viewTop, m_scr.firstLine(), m_scr.screenTop());
}

void ComTerminal::changed()
{
  if (!m_follow) {
    if (m_scr.screenTop() - viewTop() <= kNearEndLines)
      m_follow = true;
    else
      m_marker->setProperty("waiting", true);
  }
  if (!m_frameTimer.isActive()) {
    const bool streaming = m_sinceFrame.isValid() && m_sinceFrame.elapsed() < kPauseMs;
    m_frameTimer.start(streaming ? kStreamingFrameMs : kFrameMs);
  }
}

void ComTerminal::updateScrollBar()
{
  const int lines = m_scr.scrollbackLines();
  const int value = int(viewTop() - m_scr.firstLine());
  m_bar->blockSignals(true);
  m_bar->setView(lines, rows(), value);
  m_bar->blockSignals(false);
}

QRect ComTerminal::textRect() const
{
  return QRect(0, 0, std::max(0, width() - m_bar->width()), height());
}

QRect ComTerminal::rowRect(int viewRow) const
{
  return QRect(0, kMargin + viewRow * m_chh, textRect().width(), m_chh);
}

void ComTerminal::frame()
{
  m_sinceFrame.start();
  if (isVisible() && covered()) {
    // Nobody can see the text, its scroll bar or its marker: the next frame
    // after the cover has gone, or the paint it brings, shows it all.
    (void)m_scr.takeDamage();
    m_fullRepaint = true;
    m_stale = true;
    return;
  }
  // The scroll bar's range changes here only, once per frame.
  updateScrollBar();
  showWaitingMarker();
  (void)m_scr.takeDamage();
  // Nothing is painted while hidden; showing paints it all.
  if (!isVisible()) {
    m_fullRepaint = true;
    return;
  }
  // The next state goes into the buffer of the one before last: no
  // allocation per frame.
  snapshot(m_next);
  const QRegion dirty = changedRows(m_next);
  std::swap(m_shown, m_next);
  m_fullRepaint = false;
  if (!dirty.isEmpty())
    update(dirty);
}

void ComTerminal::showWaitingMarker()
{
  if (!m_follow && m_marker->property("waiting").toBool()) {
    m_marker->setProperty("waiting", false);
    if (m_marker->isHidden()) {
      m_marker->adjustSize();
      m_marker->move(textRect().right() - m_marker->width() - 4, height() - m_marker->height() - 4);
      m_marker->show();
      m_marker->raise();
    }
  }
}

QRegion ComTerminal::changedRows(const Shown& next)
{
  const Shown& prev = m_shown;
  const int n = next.rows, cols = next.cols;
  const QRect rowsArea(0, kMargin, textRect().width(), n * m_chh);
  QRegion dirty;
  if (m_fullRepaint || prev.rows != n || prev.cols != cols) {
    dirty = textRect();
  } else {
    // How far the text moved up: a following view moves with the screen,
    // a view read back moves by its first line.
    const qint64 shift =
        next.following && prev.following ? next.scrolled - prev.scrolled : next.top - prev.top;
    if (shift <= -n || shift >= n) {
      dirty = textRect();
    } else {
      if (shift != 0)
        scroll(0, int(-shift * m_chh), rowsArea);
      // A row is painted again unless the pixels now in its place show it.
      for (int v = 0; v < n; ++v) {
        const qint64 src = v + shift;
        const bool same =
            src >= 0 && src < n &&
            std::equal(next.cells.begin() + qsizetype(v) * cols, next.cells.begin() + qsizetype(v + 1) * cols,
                       prev.cells.begin() + qsizetype(src) * cols);
        if (!same)
          dirty += rowRect(v);
      }
      if (prev.cursor != next.cursor || shift != 0) {
        if (prev.cursor.y() >= 0 && prev.cursor.y() - shift >= 0 && prev.cursor.y() - shift < n)
          dirty += rowRect(int(prev.cursor.y() - shift));
        if (next.cursor.y() >= 0)
          dirty += rowRect(next.cursor.y());
      }
    }
  }
  return dirty;
}

ComTerminal::Shown ComTerminal::snapshot() const
{
  Shown s;
  snapshot(s);
  return s;
}

void ComTerminal::snapshot(Shown& s) const
{
  s.rows = rows();
  s.cols = columns();
  s.top = viewTop();
  s.scrolled = m_scr.scrolledRows();
  s.following = s.top == m_scr.screenTop();
  s.cells.resize(size_t(s.rows) * size_t(s.cols));
  for (int v = 0; v < s.rows; ++v) {
    TerminalScreen::Cell* row = s.cells.data() + size_t(v) * size_t(s.cols);
    m_scr.lineCells(s.top + v, row);
    if (m_hasSelection)
      for (int c = 0; c < s.cols; ++c)
        if (selected(s.top + v, c))
          std::swap(row[c].fg, row[c].bg);
  }
  s.cursor = s.following && hasFocus() ? m_scr.cursor() : QPoint(-1, -1);
}

void ComTerminal::showEvent(QShowEvent* e)
{
  QWidget::showEvent(e);
  m_fullRepaint = true;
  updateScrollBar();
  update();
}

void ComTerminal::changeEvent(QEvent* e)
{
  QWidget::changeEvent(e);
  // The window in front went away or ours came to the front: frames left
  // out meanwhile are painted now (a compositing desktop sends no paint).
  if (m_stale && (e->type() == QEvent::ActivationChange || e->type() == QEvent::WindowStateChange))
    update();
}

void ComTerminal::resizeEvent(QResizeEvent*)
{
  const int w = m_bar->sizeHint().width();
  m_bar->setGeometry(width() - w, 0, w, height());
  if (!m_marker->isHidden())
    m_marker->move(textRect().right() - m_marker->width() - 4, height() - m_marker->height() - 4);
}

bool ComTerminal::covered() const
{
  // A window of the program in front of this one (the debug window over the
  // terminal) that hides all of the terminal: its frames are not painted.
  // The window system sends a paint when it goes.
  const QWidget* front = QApplication::activeModalWidget();
  if (!front)
    front = QApplication::activeWindow();
  if (window()->isMinimized())
    return true;
  if (!front || front == window() || !front->isVisible())
    return false;
  const QRect mine(mapToGlobal(QPoint(0, 0)), size());
  return front->frameGeometry().contains(mine);
}

void ComTerminal::paintEvent(QPaintEvent* e)
{
  // Paints draw the text as of the last display frame, so what is on screen
  // always matches one state of it; the next frame brings the rest.
  if (m_shown.rows != rows() || m_shown.cols != columns() || m_stale) {
    m_shown = snapshot();
    m_fullRepaint = true;
    if (m_stale) {
      // Uncovered: the scroll bar catches up, and where only a part was
      // uncovered the rest of the text has moved on as well.
      m_stale = false;
      updateScrollBar();
      if (e->rect() != rect())
        update();
    }
  }
  QPainter p(this);
  const QRect area = e->rect();
  // Black under every part asked for, the part under the scroll bar
  // included (the style may leave some of its pixels to the parent). The
  // raster engine hands a fill of more than about a hundred lines to its
  // threads and waits for them, which costs more than the fill: tall parts
  // are filled in bands of fewer lines, the same pixels.
  for (const QRect& r : e->region())
    for (int top = r.top(); top <= r.bottom(); top += kFillBand)
      p.fillRect(QRect(r.left(), top, r.width(), std::min(kFillBand, r.bottom() + 1 - top)), Qt::black);
  p.setFont(m_font);
  const int firstRow = std::max(0, (area.top() - kMargin) / m_chh);
  const int lastRow = std::min(m_shown.rows - 1, (area.bottom() - kMargin) / m_chh);
  for (int v = firstRow; v <= lastRow; ++v)
    if (e->region().intersects(rowRect(v)))
      paintRow(p, v);
  if (m_shown.cursor.y() >= 0) {
    const QPoint c = m_shown.cursor;
    const QRect cur(kMargin + c.x() * m_cw, kMargin + c.y() * m_chh, m_cw, m_chh);
    p.fillRect(cur, QColor(255, 255, 255, 140));
  }
}

void ComTerminal::paintRow(QPainter& p, int viewRow)
{
  const int cols = m_shown.cols;
  const TerminalScreen::Cell* cells = m_shown.cells.data() + size_t(viewRow) * size_t(cols);
  const int y = kMargin + viewRow * m_chh;

  // Backgrounds as runs of one colour.
  for (int c = 0; c < cols;) {
    const QRgb bg = cells[c].bg;
    int e = c + 1;
    while (e < cols && cells[e].bg == bg)
      ++e;
    if (bg != kBlack)
      p.fillRect(QRect(kMargin + c * m_cw, y, (e - c) * m_cw, m_chh), QColor(bg));
    c = e;
  }
  paintText(p, cells, cols, y);
}

quint32 ComTerminal::glyphOf(char32_t ch) const
{
  if (ch < 128)
    return m_asciiGlyph[ch];
  static thread_local QHash<char32_t, quint32> otherGlyphs;
  auto it = otherGlyphs.constFind(ch);
  if (it == otherGlyphs.constEnd()) {
    const QList<quint32> gs = m_raw.glyphIndexesForString(QString::fromUcs4(&ch, 1));
    it = otherGlyphs.insert(ch, gs.size() == 1 ? gs[0] : 0);
  }
  return *it;
}

void ComTerminal::paintText(QPainter& p, const TerminalScreen::Cell* cells, int cols, int y)
{
  // Text as runs of one colour, each glyph at its cell.
  QList<quint32> glyphs;
  QList<QPointF> positions;
  for (int c = 0; c < cols;) {
    if (cells[c].ch == U' ') {
      ++c;
      continue;
    }
    const QRgb fg = cells[c].fg;
    glyphs.clear();
    positions.clear();
    int e = c;
    for (; e < cols && (cells[e].fg == fg || cells[e].ch == U' '); ++e) {
      const char32_t ch = cells[e].ch;
      if (ch == U' ')
        continue;
      const quint32 g = glyphOf(ch);
      if (g == 0) {
        // Not in the terminal's font: Qt finds a font that has it.
        p.setPen(QColor(fg));
        p.drawText(QRect(kMargin + e * m_cw, y, m_cw, m_chh), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromUcs4(&ch, 1));
        continue;
      }
      glyphs.append(g);
      positions.append(QPointF(kMargin + e * m_cw, y + m_ascent));
    }
    if (!glyphs.isEmpty()) {
      QGlyphRun run;
      run.setRawFont(m_raw);
      run.setGlyphIndexes(glyphs);
      run.setPositions(positions);
      p.setPen(QColor(fg));
      p.drawGlyphRun(QPointF(0, 0), run);
    }
    c = e;
  }
}

// ---- Text out ----

QString ComTerminal::rowText(int row) const
{
  return m_scr.lineText(m_scr.screenTop() + row);
}

QStringList ComTerminal::screenText() const
{
  QStringList out;
  for (int r = 0; r < rows(); ++r)
    out << rowText(r);
  return out;
}

QColor ComTerminal::foregroundAt(int row, int col) const
{
  return QColor(m_scr.cell(m_scr.screenTop() + row, col).fg);
}

QColor ComTerminal::backgroundAt(int row, int col) const
{
  return QColor(m_scr.cell(m_scr.screenTop() + row, col).bg);
}

QString ComTerminal::outputText() const
{
  QStringList lines;
  for (qint64 l = m_scr.firstLine(); l < m_scr.endLine(); ++l)
    lines << m_scr.lineText(l);
  while (!lines.isEmpty() && lines.last().isEmpty())
    lines.removeLast();
  return lines.isEmpty() ? QString() : lines.join('\n') + '\n';
}

QString ComTerminal::saveOutput(const QString& path) const
{
  QString why;
  if (!SaveWholeFile(path, outputText().toUtf8(), &why))
    return QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), why);
  return {};
}

void ComTerminal::saveOutputAs()
{
  if (!m_dialogs)
    return;
  const QString path = m_dialogs->SaveFileName(QStringLiteral("Save output"), QDir::homePath(),
                                               QStringLiteral("Text (*.txt);;All files (*)"));
  if (path.isEmpty())
    return;
  const QString error = saveOutput(path);
  if (!error.isEmpty())
    m_dialogs->MsgBox("Error", error, MsgIcon::Error);
}

// ---- Selection ----

void ComTerminal::select(int fromRow, int fromCol, int toRow, int toCol)
{
  m_unit = Unit::Char;
  m_anchor = {m_scr.screenTop() + fromRow, fromCol};
  m_extent = {m_scr.screenTop() + toRow, toCol};
  m_hasSelection = true;
  selectionChanged();
}

void ComTerminal::clearSelection()
{
  if (!m_hasSelection)
    return;
  m_hasSelection = false;
  m_fullRepaint = true;
  if (!m_frameTimer.isActive())
    m_frameTimer.start();
}

bool ComTerminal::selected(qint64 line, int col) const
{
  Pos a = std::min(m_anchor, m_extent), b = std::max(m_anchor, m_extent);
  if (m_unit == Unit::Line) {
    a.col = 0;
    b.col = columns() - 1;
  } else if (m_unit == Unit::Word) {
    while (a.col > 0 && isWordChar(m_scr.cell(a.line, a.col - 1).ch) &&
           isWordChar(m_scr.cell(a.line, a.col).ch))
      --a.col;
    while (b.col < columns() - 1 && isWordChar(m_scr.cell(b.line, b.col + 1).ch) &&
           isWordChar(m_scr.cell(b.line, b.col).ch))
      ++b.col;
  }
  const Pos p{line, col};
  return !(p < a) && !(b < p);
}

QString ComTerminal::selectedText() const
{
  if (!m_hasSelection)
    return {};
  const qint64 from = std::max(std::min(m_anchor, m_extent).line, m_scr.firstLine());
  const qint64 to = std::min(std::max(m_anchor, m_extent).line, m_scr.endLine() - 1);
  QStringList lines;
  for (qint64 l = from; l <= to; ++l) {
    QString s;
    for (int c = 0; c < columns(); ++c)
      if (selected(l, c)) {
        const char32_t ch = m_scr.cell(l, c).ch;
        s.append(QString::fromUcs4(&ch, 1));
      }
    while (s.endsWith(' '))
      s.chop(1);
    lines << s;
  }
  return lines.join('\n');
}

void ComTerminal::copy()
{
  const QString text = selectedText();
  if (!text.isEmpty())
    QGuiApplication::clipboard()->setText(text);
}

void ComTerminal::selectionChanged()
{
  m_fullRepaint = true;
  if (!m_frameTimer.isActive())
    m_frameTimer.start();
}

ComTerminal::Pos ComTerminal::posAt(const QPoint& at) const
{
  const int v = std::clamp((at.y() - kMargin) / m_chh, 0, rows() - 1);
  const int c = std::clamp((at.x() - kMargin) / m_cw, 0, columns() - 1);
  return {viewTop() + v, c};
}

void ComTerminal::extendSelection(const Pos& to)
{
  m_extent = to;
  m_hasSelection = true;
  selectionChanged();
}

void ComTerminal::mousePressEvent(QMouseEvent* e)
{
  if (e->button() == Qt::MiddleButton) {
    // The X primary selection, as in every X terminal.
    QClipboard* cb = QGuiApplication::clipboard();
    pasteText(cb->text(cb->supportsSelection() ? QClipboard::Selection : QClipboard::Clipboard));
    return;
  }
  if (e->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(e);
    return;
  }
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  const Pos at = posAt(e->position().toPoint());
  if (m_clicks == 2 && now - m_lastClickMs <= QApplication::doubleClickInterval()) {
    // The third click takes the line.
    m_clicks = 3;
    m_unit = Unit::Line;
    m_anchor = m_extent = at;
    m_hasSelection = true;
    selectionChanged();
  } else {
    m_clicks = 1;
    m_unit = Unit::Char;
    clearSelection();
    m_anchor = m_extent = at;
  }
  m_lastClickMs = now;
  m_dragging = true;
}

void ComTerminal::mouseDoubleClickEvent(QMouseEvent* e)
{
  if (e->button() != Qt::LeftButton) {
    QWidget::mouseDoubleClickEvent(e);
    return;
  }
  m_clicks = 2;
  m_lastClickMs = QDateTime::currentMSecsSinceEpoch();
  m_unit = Unit::Word;
  m_anchor = m_extent = posAt(e->position().toPoint());
  m_hasSelection = true;
  m_dragging = true;
  selectionChanged();
}

void ComTerminal::mouseMoveEvent(QMouseEvent* e)
{
  if (!m_dragging || !(e->buttons() & Qt::LeftButton))
    return;
  // Dragging past the top or bottom edge scrolls, so a selection can reach
  // into the scrollback.
  const int y = e->position().toPoint().y();
  if (y < 0)
    m_bar->setValue(m_bar->value() - 1);
  else if (y >= height())
    m_bar->setValue(m_bar->value() + 1);
  const Pos at = posAt(e->position().toPoint());
  if (at != m_extent || !m_hasSelection)
    extendSelection(at);
}

void ComTerminal::mouseReleaseEvent(QMouseEvent* e)
{
  if (e->button() != Qt::LeftButton || !m_dragging) {
    QWidget::mouseReleaseEvent(e);
    return;
  }
  m_dragging = false;
  QClipboard* cb = QGuiApplication::clipboard();
  if (m_hasSelection && cb->supportsSelection())
    cb->setText(selectedText(), QClipboard::Selection);
}

// ---- Menu ----

QMenu* ComTerminal::contextMenu()
{
  if (!m_menu)
    m_menu = new QMenu(this);
  m_menu->clear();
  QAction* copyAction = m_menu->addAction(QStringLiteral("Copy"), this, &ComTerminal::copy);
  copyAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
  copyAction->setEnabled(m_hasSelection && !selectedText().isEmpty());
  QAction* pasteAction = m_menu->addAction(QStringLiteral("Paste"), this,
                                           [this] { pasteText(QGuiApplication::clipboard()->text()); });
  pasteAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));
  m_menu->addAction(QStringLiteral("Clear"), this, &ComTerminal::clearAll);
  QAction* save = m_menu->addAction(QStringLiteral("Save output\u2026"), this, &ComTerminal::saveOutputAs);
  save->setEnabled(m_dialogs != nullptr);
  if (m_extraMenu && !m_extraMenu->actions().isEmpty()) {
    m_menu->addSeparator();
    m_menu->addActions(m_extraMenu->actions());
  }
  return m_menu;
}

void ComTerminal::contextMenuEvent(QContextMenuEvent* e)
{
  contextMenu()->popup(e->globalPos());
}

// ---- Keys ----

void ComTerminal::wheelEvent(QWheelEvent* e)
{
  m_bar->setValue(m_bar->value() - e->angleDelta().y() / 40);
}

void ComTerminal::pasteText(QString text)
{
  // Pasted text goes out as typed, line ends as carriage returns.
  text.replace("\r\n", "\r").replace('\n', '\r');
  if (text.isEmpty())
    return;
  scrollToEnd();
  Q_EMIT keyTyped(text.toLatin1());
}

void ComTerminal::keyPressEvent(QKeyEvent* e)
{
  const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
  // Ctrl+C and Ctrl+V are control characters for the board; copying is
  // Ctrl+Shift+C, pasting Shift+Insert or Ctrl+Shift+V.
  if (e->key() == Qt::Key_C && e->modifiers() == ctrlShift) {
    copy();
    return;
  }
  const bool paste = (e->key() == Qt::Key_Insert && e->modifiers() == Qt::ShiftModifier) ||
                     (e->key() == Qt::Key_V && e->modifiers() == ctrlShift);
  if (paste) {
    pasteText(QGuiApplication::clipboard()->text());
    return;
  }
  // Tab belongs to the board; Ctrl+Tab and Ctrl+Shift+Tab move the focus on
  // to the window's buttons and back.
  if ((e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab) && (e->modifiers() & Qt::ControlModifier)) {
    QWidget::focusNextPrevChild(e->key() == Qt::Key_Tab && !(e->modifiers() & Qt::ShiftModifier));
    return;
  }
  const QByteArray out = TerminalKeyBytes(e->key(), e->modifiers(), e->text());
  if (out.isEmpty()) {
    QWidget::keyPressEvent(e);
    return;
  }
  // Typing brings the view back to the live screen.
  scrollToEnd();
  Q_EMIT keyTyped(out);
}
