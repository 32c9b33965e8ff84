/*
 * Gives an assistive tool a widget's text from shownText() alone, asked afresh on each call.
 * Requests to select, to move the caret or to scroll do nothing, and questions about places on the
 * screen get an empty or negative answer.
 */
#include "access/ReadOnlyText.h"

#include <QPoint>
#include <QRect>

void ReadOnlyText::selection(int, int* startOffset, int* endOffset) const
{
  *startOffset = *endOffset = 0;
}

int ReadOnlyText::selectionCount() const
{
  return 0;
}

void ReadOnlyText::addSelection(int, int) {}

void ReadOnlyText::removeSelection(int) {}

void ReadOnlyText::setSelection(int, int, int) {}

int ReadOnlyText::cursorPosition() const
{
  return 0;
}

void ReadOnlyText::setCursorPosition(int) {}

QString ReadOnlyText::text(int startOffset, int endOffset) const
{
  // A range that reaches past the end yields just the characters that are there.
  return shownText().mid(startOffset, endOffset - startOffset);
}

int ReadOnlyText::characterCount() const
{
  return int(shownText().size());
}

QRect ReadOnlyText::characterRect(int) const
{
  return {};
}

int ReadOnlyText::offsetAtPoint(const QPoint&) const
{
  return -1;
}

void ReadOnlyText::scrollToSubstring(int, int) {}

// No runs of their own: the whole text has the widget's attributes.
QString ReadOnlyText::attributes(int offset, int* startOffset, int* endOffset) const
{
  *startOffset = *endOffset = offset;
  return {};
}
