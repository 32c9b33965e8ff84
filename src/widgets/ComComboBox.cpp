/*
 * Fills an editable list from a replaceable port source, showing a descriptive label and keeping
 * the bare port name as item data. Lookups compare names rather than labels. The signal sent
 * before the popup opens lets the owner call refresh in time.
 */
#include "widgets/ComComboBox.h"

#include <QLineEdit>
#include <algorithm>

ComComboBox::ComComboBox(QWidget* parent) : QComboBox(parent), m_source(&SystemPortEntries)
{
  setEditable(true);
  setInsertPolicy(QComboBox::InsertAtBottom);
  connect(this, &QComboBox::activated, this, [this](int index) { Q_EMIT portChosen(index, portAt(index)); });
}

void ComComboBox::setPortLister(PortLister lister)
{
  m_source = [lister = std::move(lister)] {
    QList<PortEntry> out;
    for (const QString& name : lister())
      out.append(PortEntry{name, 0, 0, {}, {}});
    return out;
  };
}

QStringList ComComboBox::systemPorts()
{
  QStringList names;
  for (const PortEntry& e : SystemPortEntries())
    names << e.name;
  return names;
}

void ComComboBox::refresh(const QString& keep, int reuseMs)
{
  // Rebuilding the list changes the current index and text; listeners must not take that for a
  // user's choice.
  const QSignalBlocker block(this);
  // An empty source gives an empty list. Only the system source may answer from a recent reading;
  // others are called each time.
  QList<PortEntry> entries = !m_source                                     ? QList<PortEntry>{}
                             : reuseMs > 0 && IsSystemPortSource(m_source) ? RecentSystemPortEntries(reuseMs)
                                                                           : m_source();
  const bool listed =
      std::any_of(entries.begin(), entries.end(), [&](const PortEntry& e) { return e.name == keep; });
  if (!keep.isEmpty() && !listed)
    entries.append(PortEntry{keep, 0, 0, {}, {}});
  clear();
  for (const PortEntry& e : entries)
    addItem(PortEntryLabel(e), e.name);
  const int i = findPort(keep);
  if (i >= 0)
    setCurrentIndex(i);
  else
    setEditText(keep);
}

QString ComComboBox::portAt(int index) const
{
  if (index < 0 || index >= count())
    return {};
  const QVariant name = itemData(index);
  // Text the box inserted itself after Enter carries no item data, so its name is taken from the
  // text.
  return name.isValid() ? name.toString() : PortNameFromLabel(itemText(index));
}

int ComComboBox::findPort(const QString& name) const
{
  for (int i = 0; i < count(); ++i)
    if (portAt(i) == name)
      return i;
  return -1;
}

QString ComComboBox::currentPort() const
{
  const QString text = currentText();
  const int i = currentIndex();
  // While the user types, the index still points at the old entry; it counts only if its text
  // matches the edit.
  if (i >= 0 && itemText(i) == text)
    return portAt(i);
  return PortNameFromLabel(text);
}

void ComComboBox::showPopup()
{
  Q_EMIT aboutToDropDown();
  QComboBox::showPopup();
}
