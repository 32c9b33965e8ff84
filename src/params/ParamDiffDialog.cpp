/*
 * Lays out parameter changes as table rows and lets the user accept them, tick some of them, or
 * preview what a backup would change. The view keeps its own copy of the diff, and each row stores
 * the index of its change, so tick boxes and results are looked up through that index. One dialog
 * wraps a view filled once in its constructor and ties its go button to the ticks. The other
 * refills its view through a callback whenever a different backup becomes current. Neither dialog
 * applies a change itself; the result is read through chosen().
 */
#include "params/ParamDiffDialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedLayout>
#include <QTreeWidget>
#include <QVBoxLayout>

ParamDiffView::ParamDiffView(QWidget* parent) : QWidget(parent)
{
  // A stacked layout shows one of its widgets at a time, so the table and the label share the same
  // space and setDiff() picks between them.
  auto* layers = new QStackedLayout(this);
  Table = new QTreeWidget(this);
  Table->setObjectName("DiffTable");
  Table->setRootIsDecorated(false);
  Table->setAlternatingRowColors(true);
  Table->setUniformRowHeights(true);
  Table->setColumnCount(4);
  LSame = new QLabel("No differences.", this);
  LSame->setObjectName("LSame");
  LSame->setAlignment(Qt::AlignCenter);
  layers->addWidget(Table);
  layers->addWidget(LSame);
}

void ParamDiffView::setDiff(const ParameterDiff& diff, const QString& oldHeading, const QString& newHeading)
{
  // The old rows go before m_diff is replaced, because their stored indexes refer to the old list.
  Table->clear();
  m_diff = diff;
  Table->setHeaderLabels({"Field", "Meaning", oldHeading, newHeading});
  for (int i = 0; i < diff.changes.size(); ++i) {
    const ParameterDiff::Change& c = diff.changes[i];
    auto* item = new QTreeWidgetItem(Table, {c.field, c.label, c.oldValue, c.newValue});
    // setChoosable() and chosen() find the change through this index, not through the row's
    // position.
    item->setData(0, Qt::UserRole, i);
  }
  // New rows come without tick boxes, so the mode set earlier is applied again. This needs m_diff
  // and the stored indexes to be in place already.
  setChoosable(m_choosable);
  for (int i = 0; i < 4; ++i)
    Table->resizeColumnToContents(i);
  static_cast<QStackedLayout*>(layout())->setCurrentWidget(diff.isEmpty() ? static_cast<QWidget*>(LSame)
                                                                          : Table);
}

// Only changes with an offset of 0 or more get a box; mixer rows and file errors carry -1. Each
// call ticks every box again, so choices made before it are lost.
void ParamDiffView::setChoosable(bool choosable)
{
  m_choosable = choosable;
  // Changing flags and check states makes the table emit itemChanged. Blocking it keeps listeners
  // from reacting to rows that are only half set up.
  const QSignalBlocker quiet(Table);
  for (int i = 0; i < Table->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = Table->topLevelItem(i);
    const bool set = m_diff.changes[item->data(0, Qt::UserRole).toInt()].offset >= 0;
    if (choosable && set) {
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(0, Qt::Checked);
    } else {
      item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
      // Clearing the flag alone would leave a drawn box that cannot be clicked; the box disappears
      // only when the item has no check state at all.
      item->setData(0, Qt::CheckStateRole, QVariant());
    }
  }
  Table->resizeColumnToContents(0);
  // Dropping the earlier connection first keeps repeated calls from stacking up, so one click
  // emits choiceChanged once.
  disconnect(Table, &QTreeWidget::itemChanged, this, nullptr);
  if (choosable)
    connect(Table, &QTreeWidget::itemChanged, this, [this] { Q_EMIT choiceChanged(); });
}

// Rows without a box always belong to the result. With offsets 12, 40 and -1 and the second row
// unticked, the first and third are returned, in table order.
ParameterDiff ParamDiffView::chosen() const
{
  ParameterDiff out;
  for (int i = 0; i < Table->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = Table->topLevelItem(i);
    const ParameterDiff::Change& c = m_diff.changes[item->data(0, Qt::UserRole).toInt()];
    if (!m_choosable || c.offset < 0 || item->checkState(0) == Qt::Checked)
      out.changes.append(c);
  }
  return out;
}

void ParamDiffDialog::setChoosable(bool choosable)
{
  View->setChoosable(choosable);
  const bool rows = View->rowCount() > 0;
  if (choosable && rows)
    LIntro->setText(LIntro->text() + "\nOnly the ticked rows are taken.");
  // The row count can be captured by value because the view is filled only in the constructor.
  // Without rows the button stays enabled, so an empty diff can still be accepted.
  const auto update = [this, choosable, rows] {
    BGo->setEnabled(!choosable || !rows || !chosen().isEmpty());
  };
  connect(View, &ParamDiffView::choiceChanged, this, update);
  // The view ticked its rows with signals blocked, so the button's first state has to be set by
  // hand.
  update();
}

int ParamDiffView::rowCount() const
{
  return Table->topLevelItemCount();
}

void ParamDiffView::setSameText(const QString& text)
{
  LSame->setText(text);
}

ParamDiffDialog::ParamDiffDialog(const QString& title, const QString& intro, const ParameterDiff& diff,
                                 const QString& oldHeading, const QString& newHeading, const QString& goText,
                                 QWidget* parent)
    : QDialog(parent)
{
  setObjectName("ParamDiffDialog");
  setWindowTitle(title);
  auto* col = new QVBoxLayout(this);
  LIntro = new QLabel(intro, this);
  LIntro->setWordWrap(true);
  col->addWidget(LIntro);
  View = new ParamDiffView(this);
  View->setDiff(diff, oldHeading, newHeading);
  col->addWidget(View, 1);
  auto* buttons = new QDialogButtonBox(this);
  BGo = buttons->addButton(goText, QDialogButtonBox::AcceptRole);
  BCancel = buttons->addButton(QDialogButtonBox::Cancel);
  BGo->setObjectName("BGo");
  BCancel->setObjectName("BCancel");
  LIntro->setObjectName("LIntro");
  View->setObjectName("View");
  BGo->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  col->addWidget(buttons);
  resize(640, 420);
}

// The remaining button keeps its reject role, so closing the dialog with it still ends in
// Rejected.
void ParamDiffDialog::SetShowOnly(const QString& closeText)
{
  BGo->hide();
  BCancel->setText(closeText);
}

ParamRestoreDialog::ParamRestoreDialog(const QList<BackupEntry>& entries, const QString& folder,
                                       std::function<ParameterDiff(const BackupEntry&)> diffOf,
                                       QWidget* parent)
    : QDialog(parent), m_entries(entries), m_diffOf(std::move(diffOf))
{
  setObjectName("ParamRestoreDialog");
  setWindowTitle("Restore backup");
  auto* col = new QVBoxLayout(this);
  col->addWidget(new QLabel("Backups of the board's sets, taken before each write, newest first:", this));
  List = new QTreeWidget(this);
  List->setObjectName("BackupList");
  List->setRootIsDecorated(false);
  List->setUniformRowHeights(true);
  List->setHeaderLabels({"Date", "Bank", "Name", "File"});
  // Row n shows m_entries[n]. chosen() depends on that match, so the list must not be sorted on
  // its own.
  for (const BackupEntry& e : m_entries)
    new QTreeWidgetItem(List, {QLocale::system().toString(e.when, "ddd yyyy-MM-dd HH:mm"),
                               e.mixer() ? QStringLiteral("Mixer") : QString::number(e.bank), e.name,
                               QFileInfo(e.path).fileName()});
  for (int i = 0; i < 4; ++i)
    List->resizeColumnToContents(i);
  col->addWidget(List, 2);
  auto* where = new QLabel("Folder: " + QDir::toNativeSeparators(folder), this);
  where->setObjectName("LFolder");
  where->setTextInteractionFlags(Qt::TextSelectableByMouse);
  col->addWidget(where);
  col->addWidget(new QLabel("What loading the marked backup changes in the window:", this));
  View = new ParamDiffView(this);
  col->addWidget(View, 3);
  auto* buttons = new QDialogButtonBox(this);
  BLoad = buttons->addButton("Load", QDialogButtonBox::AcceptRole);
  BCancel = buttons->addButton(QDialogButtonBox::Cancel);
  BLoad->setObjectName("BLoad");
  BCancel->setObjectName("BCancel");
  View->setObjectName("View");
  BLoad->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  col->addWidget(buttons);
  // Connected before select(0) below, so that marking the first row already fills the preview.
  connect(List, &QTreeWidget::currentItemChanged, this, [this] { showSelected(); });
  connect(List, &QTreeWidget::itemDoubleClicked, this, [this] { accept(); });
  // With no entries no row can become current and showSelected() has nothing to show, so an empty
  // diff is set here to bring the label forward.
  if (m_entries.isEmpty()) {
    View->setDiff({}, {}, {});
    View->setSameText("No backups yet: one is taken before every write.");
  }
  select(0);
  BLoad->setEnabled(!m_entries.isEmpty());
  resize(720, 560);
}

// A row out of range is ignored, which makes select(0) harmless on an empty list.
void ParamRestoreDialog::select(int row)
{
  if (row >= 0 && row < List->topLevelItemCount())
    List->setCurrentItem(List->topLevelItem(row));
}

// Null when no row is current. The pointer leads into m_entries, so it must not be used after the
// dialog is destroyed.
const BackupEntry* ParamRestoreDialog::chosen() const
{
  const int row = List->indexOfTopLevelItem(List->currentItem());
  return row >= 0 && row < m_entries.size() ? &m_entries[row] : nullptr;
}

void ParamRestoreDialog::showSelected()
{
  const BackupEntry* e = chosen();
  if (!e)
    return;
  View->setDiff(m_diffOf(*e), "Shown", QFileInfo(e->path).fileName());
}
