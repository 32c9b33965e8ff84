#pragma once
#include "link/PortInfo.h"

#include <QComboBox>
#include <QStringList>
#include <functional>

// The port list: the serial ports the machine has, read again each time the
// list drops down. Each entry names the port and, where the system knows
// them, the adapter's description and serial number
// ("/dev/ttyUSB0 — FT232R USB UART (A50285BI)"); choosing it takes the port
// name. It is editable, because pseudo-terminals and some adapters are not
// listed; a typed path is taken with Enter.
class ComComboBox : public QComboBox
{
  Q_OBJECT
public:
  using PortLister = std::function<QStringList()>;

  explicit ComComboBox(QWidget* parent = nullptr);

  // Where the entries come from; by default the ports the system lists.
  void setPortSource(PortSource source) { m_source = std::move(source); }
  // Bare names without anything known about their adapters.
  void setPortLister(PortLister lister);
  static QStringList systemPorts();

  // Reads the list again. keep stays in the list even when the system does
  // not list it (a pty, a typed path), and the edit shows it. With
  // reuseMs, the system's list as read at most that long ago will do.
  void refresh(const QString& keep, int reuseMs = 0);

  // The port name of an entry, and the entry of a port name (-1: none).
  QString portAt(int index) const;
  int findPort(const QString& name) const;
  // The port the box names now: the chosen entry's, or a typed name.
  QString currentPort() const;

  void showPopup() override;

Q_SIGNALS:
  // The user chose an entry or typed a name and pressed Enter.
  void portChosen(int index, const QString& name);
  // The list is about to drop down; the owner refreshes it.
  void aboutToDropDown();

private:
  PortSource m_source;
};
