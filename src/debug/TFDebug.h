#pragma once
#include <QDialog>
#include <QStringList>

class ComLink;

class TFDebug : public QDialog
{
  Q_OBJECT
public:
  explicit TFDebug(ComLink& link, QWidget* parent = nullptr);

  // Set while a firmware update runs: the poll timer stays quiet.
  bool UpdateInProgress = false;
  // The remote display's four lines (0..3); the firmware update writes
  // its progress into lines 2 and 3.
  void SetDisplayLine(int line, const QString& text);
  QString DisplayLine(int line) const { return m_displayLines.value(line); }

private:
  ComLink& m_link;
  QStringList m_displayLines{"", "", "", ""};
};
