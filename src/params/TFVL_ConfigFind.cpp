// The parameter window's finder: a field that looks for a control across
// all pages by name and caption and jumps to it, and "Differs from
// defaults...", what the shown set changes against the loader's defaults.
#include "params/ParamDiffDialog.h"
#include "params/ParamSearch.h"
#include "params/ParameterFile.h"
#include "params/TFVL_Config.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStringListModel>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

// Called while the window is built: it puts the search field and the defaults button in one row
// and adds that row to col. The field must exist before connectFinder runs, which attaches the
// completer and handlers to it.
void TFVL_Config::buildFinder(QVBoxLayout* col)
{
  auto* row = new QHBoxLayout;
  EParamFind = new QLineEdit(this);
  EParamFind->setObjectName("EParamFind");
  EParamFind->setPlaceholderText("Find a parameter (name or caption)…");
  EParamFind->setClearButtonEnabled(true);
  EParamFind->setAccessibleName("Find a parameter");
  EParamFind->setToolTip("Type a part of a field's name or caption; Enter goes to the first match");
  connectFinder();
  row->addWidget(EParamFind, 1);
  BDiffDefaults = new QPushButton("Differs from defaults...", this);
  BDiffDefaults->setObjectName("BDiffDefaults");
  BDiffDefaults->setToolTip("The values of the shown set that differ from the defaults");
  // A push button in a QDialog is auto-default, so Enter in the search field could otherwise press
  // it as well.
  BDiffDefaults->setAutoDefault(false);
  connect(BDiffDefaults, &QPushButton::clicked, this, &TFVL_Config::BDiffDefaultsClick);
  row->addWidget(BDiffDefaults);
  col->addLayout(row);
}

void TFVL_Config::connectFinder()
{
  auto* matches = new QStringListModel(this);
  auto* completer = new QCompleter(matches, this);
  // Unfiltered, the popup lists the model exactly as the handler below fills it.
  completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
  completer->setMaxVisibleItems(12);
  EParamFind->setCompleter(completer);
  // The list is this program's own search (words anywhere, accents aside),
  // not the completer's prefix match.
  connect(EParamFind, &QLineEdit::textEdited, this, [this, matches, completer](const QString& text) {
    QStringList shown;
    for (const ParamSearchEntry& e : FindParameters(text))
      shown << ParamSearchText(e);
    // With no match the model is emptied and the popup is not opened.
    matches->setStringList(shown);
    if (!shown.isEmpty())
      completer->complete();
  });
  connect(completer, qOverload<const QString&>(&QCompleter::activated), this, [this](const QString& chosen) {
    // The completer hands back only the text, so the entry is looked up by building each entry's
    // text again; if two were alike, the first would win.
    for (const ParamSearchEntry& e : ParamSearchEntries())
      if (ParamSearchText(e) == chosen) {
        // After the completer has written the choice into the field.
        QTimer::singleShot(0, this, [this, e] { JumpToParameter(e); });
        return;
      }
  });
  connect(EParamFind, &QLineEdit::returnPressed, this, [this] {
    // While the list is open, Enter belongs to it and the activated handler jumps; searching here
    // too would go to the first match, not the chosen one.
    if (EParamFind->completer()->popup()->isVisible())
      return;
    FindParameter(EParamFind->text());
  });
}

bool TFVL_Config::FindParameter(const QString& text)
{
  const QList<ParamSearchEntry> found = FindParameters(text);
  if (found.isEmpty())
    return false;
  JumpToParameter(found.first());
  return true;
}

void TFVL_Config::JumpToParameter(const ParamSearchEntry& entry)
{
  // A negative index means the entry is not of that kind: configItem 3 gives GlobalConfigItems[3],
  // configItem -1 with field 0 gives Fields[0], and with both negative the control is found by its
  // object name.
  QWidget* target = nullptr;
  if (entry.configItem >= 0)
    target = GlobalConfigItems[size_t(entry.configItem)];
  else if (entry.field >= 0)
    target = Fields[size_t(entry.field)];
  else
    target = findChild<QWidget*>(entry.name);
  if (!target)
    return;
  // The page comes forward before the focus is set, since a control on a page in the background
  // cannot take keyboard input. A hidden tab is not selected.
  for (int i = 0; i < PageControl1->count(); ++i)
    if (PageControl1->widget(i)->isAncestorOf(target) && PageControl1->isTabVisible(i))
      PageControl1->setCurrentIndex(i);
  target->setFocus(Qt::ShortcutFocusReason);
  // Selecting the old value lets typing replace it; a combo box has a line edit only when
  // editable.
  if (auto* edit = qobject_cast<QLineEdit*>(target))
    edit->selectAll();
  else if (auto* box = qobject_cast<QComboBox*>(target); box && box->lineEdit())
    box->lineEdit()->selectAll();
  else if (auto* spin = qobject_cast<QSpinBox*>(target))
    spin->selectAll();
}

void TFVL_Config::BDiffDefaultsClick()
{
  const ParameterSet shown = ShownSet();
  const ParameterSet defaults = AsShown(ParameterDefaults(shown));
  DiffQuestion q;
  q.title = "Differs from defaults";
  q.intro = "The shown set differs from the defaults (what a file without values loads as) in these "
            "values. Loading the defaults changes only the window; nothing is written to the board.";
  q.oldHeading = "Defaults";
  q.newHeading = "Shown";
  q.goText = "Load defaults";
  // Defaults are the old side, matching the headings. With default 10 and shown 15, a ticked row
  // becomes 10 and an unticked one stays 15.
  q.diff = ParameterDiff::Of(defaults, shown);
  q.choosable = true;
  ParameterDiff chosen;
  if (!AskDiff(q, &chosen))
    return;
  // The ticked rows go back to their defaults.
  m_record = chosen.applied(shown, defaults);
  m_recordKnown = true;
  // The pages are filled from the record first, because the LED rows follow the fields.
  RecordToForm();
  CheckBitMaskGroups();
}
