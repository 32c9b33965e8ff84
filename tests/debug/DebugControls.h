#pragma once
// The debug window's controls as tests reach them.
#include "common/Controls.h"
#include "debug/TFDebug.h"
#include "widgets/LedMatrixLine.h"

#include <QLabel>

struct DebugControls
{
  const TFDebug* w;
  template <class T = QWidget> T* operator()(const char* name) const { return Control<T>(w, name); }
  // Row r of the analog group.
  QLabel* value(int row) const { return Control<QLabel>(w, QString("ValueLabel%1").arg(row)); }
  QLabel* name(int row) const { return Control<QLabel>(w, QString("NameLabel%1").arg(row)); }
  // Line 0..3 of the remote display.
  LedMatrixLine* lcd(int line) const
  {
    return Control<LedMatrixLine>(w, QString("LCD_Zeile%1").arg(line + 1));
  }
};
