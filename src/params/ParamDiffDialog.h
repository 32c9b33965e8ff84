#pragma once
#include "params/ParameterBackup.h"
#include "params/ParameterDiff.h"

#include <QDialog>
#include <functional>

class QLabel;
class QPushButton;
class QTreeWidget;

// A table of changes: field, what it means, old value, new value; "No
// differences." instead of an empty table.
class ParamDiffView : public QWidget
{
  Q_OBJECT
public:
  explicit ParamDiffView(QWidget* parent = nullptr);
  void setDiff(const ParameterDiff& diff, const QString& oldHeading, const QString& newHeading);
  // Each row of the set gets a tick box, ticked; rows of the mixer go as a
  // whole and have none.
  void setChoosable(bool choosable);
  // The ticked rows (all rows when the view is not choosable).
  ParameterDiff chosen() const;
  int rowCount() const;
  // The text shown instead of an empty table (by default "No differences.").
  void setSameText(const QString& text);

Q_SIGNALS:
  void choiceChanged();

private:
  QTreeWidget* Table = nullptr; // "DiffTable"
  QLabel* LSame = nullptr;
  ParameterDiff m_diff;
  bool m_choosable = false;
};

// What a write or a load will change, with the button that goes ahead
// ("Write", "Load") and "Cancel".
class ParamDiffDialog : public QDialog
{
  Q_OBJECT
public:
  ParamDiffDialog(const QString& title, const QString& intro, const ParameterDiff& diff,
                  const QString& oldHeading, const QString& newHeading, const QString& goText,
                  QWidget* parent = nullptr);

  // Tick boxes on the rows: only the ticked ones are loaded or written; the
  // go button is off while none is ticked.
  void setChoosable(bool choosable);
  ParameterDiff chosen() const { return View->chosen(); }
  // Only shows the changes: no go button, and "Cancel" becomes closeText.
  void SetShowOnly(const QString& closeText);

private:
  QLabel* LIntro = nullptr;
  ParamDiffView* View = nullptr;
  QPushButton* BGo = nullptr;
  QPushButton* BCancel = nullptr;
};

// "Restore backup...": the backups, newest first, with their date, bank and
// name; below, what choosing the marked one would change in the window.
// Choosing (the button or a double click) only picks it: the window loads it.
class ParamRestoreDialog : public QDialog
{
  Q_OBJECT
public:
  // diffOf(entry): the changes against what the window shows; folder: shown under the list.
  ParamRestoreDialog(const QList<BackupEntry>& entries, const QString& folder,
                     std::function<ParameterDiff(const BackupEntry&)> diffOf, QWidget* parent = nullptr);

  // The chosen entry after exec() returned Accepted.
  const BackupEntry* chosen() const;
  void select(int row);

private:
  QTreeWidget* List = nullptr; // "BackupList"
  ParamDiffView* View = nullptr;
  QPushButton* BLoad = nullptr;
  QPushButton* BCancel = nullptr;
  void showSelected();
  QList<BackupEntry> m_entries;
  std::function<ParameterDiff(const BackupEntry&)> m_diffOf;
};
