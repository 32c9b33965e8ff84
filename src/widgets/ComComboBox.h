#pragma once
#include <QComboBox>
#include <QStringList>
#include <functional>

// The port list: the serial ports the machine has, read again each time the
// list drops down. It is editable, because pseudo-terminals and some
// adapters are not listed; a typed path is taken with Enter.
class ComComboBox : public QComboBox
{
  Q_OBJECT
public:
  using PortLister = std::function<QStringList()>;

  explicit ComComboBox(QWidget* parent = nullptr);

  // Where the names come from; by default the ports the system lists.
  void setPortLister(PortLister lister) { m_lister = std::move(lister); }
  static QStringList systemPorts();

  // Reads the list again. keep stays in the list even when the system does
  // not list it (a pty, a typed path), and the edit shows it.
  void refresh(const QString& keep);

  void showPopup() override;

Q_SIGNALS:
  // The user chose an entry or typed a name and pressed Enter.
  void portChosen(int index, const QString& name);
  // The list is about to drop down; the owner refreshes it.
  void aboutToDropDown();

private:
  PortLister m_lister;
};
