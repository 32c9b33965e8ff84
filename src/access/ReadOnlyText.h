#pragma once
#include <QAccessible>
#include <QString>

// The text interface of a widget whose text is read, never edited: the text
// is what the widget shows, nothing can be selected and the caret stays at
// the start unless the widget has one of its own (the terminal's cursor).
// The text by character, word, line and sentence around an offset comes from
// Qt's own implementation over text().
class ReadOnlyText : public QAccessibleTextInterface
{
public:
  void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
  int selectionCount() const override;
  void addSelection(int startOffset, int endOffset) override;
  void removeSelection(int selectionIndex) override;
  void setSelection(int selectionIndex, int startOffset, int endOffset) override;
  int cursorPosition() const override;
  void setCursorPosition(int position) override;
  QString text(int startOffset, int endOffset) const override;
  int characterCount() const override;
  QRect characterRect(int offset) const override;
  int offsetAtPoint(const QPoint& point) const override;
  void scrollToSubstring(int startIndex, int endIndex) override;
  QString attributes(int offset, int* startOffset, int* endOffset) const override;

protected:
  // What the widget shows, as one text.
  virtual QString shownText() const = 0;
};
