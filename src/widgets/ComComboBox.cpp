#include "widgets/ComComboBox.h"

#include <QLineEdit>
#include <QSerialPortInfo>

ComComboBox::ComComboBox(QWidget* parent) : QComboBox(parent), m_lister(&ComComboBox::systemPorts)
{
  setEditable(true);
  setInsertPolicy(QComboBox::InsertAtBottom);
  connect(this, &QComboBox::activated, this,
          [this](int index) { Q_EMIT portChosen(index, itemText(index)); });
}

QStringList ComComboBox::systemPorts()
{
  QStringList names;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
#ifdef Q_OS_WIN
    names << info.portName();
#else
    names << info.systemLocation();
#endif
  names.sort();
  return names;
}

void ComComboBox::refresh(const QString& keep)
{
  const QSignalBlocker block(this);
  QStringList names = m_lister();
  if (!keep.isEmpty() && !names.contains(keep))
    names << keep;
  clear();
  addItems(names);
  const int i = findText(keep);
  if (i >= 0)
    setCurrentIndex(i);
  else
    setEditText(keep);
}

void ComComboBox::showPopup()
{
  Q_EMIT aboutToDropDown();
  QComboBox::showPopup();
}
