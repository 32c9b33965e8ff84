#pragma once
#include "link/PortDoctor.h"

#include <QDialog>

class ComPort;
class QFont;
class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;
class Waiter;

// "Why?": the connection doctor's findings for one port, each with its fix
// ready to copy. It looks and listens as soon as it is shown (the window
// stays responsive: the listening waits through the waiter), and again on
// "Look again". An open port of the program is listened to as it is.
class DoctorDialog : public QDialog
{
  Q_OBJECT
public:
  DoctorDialog(const QString& port, ComPort* programPort, Waiter& waiter, QWidget* parent = nullptr);

  bool running() const { return m_running; }
  const DoctorReport& report() const { return m_report; }
  // Looks and listens now; returns when done.
  void run();

  void reject() override;

Q_SIGNALS:
  void diagnosed();

protected:
  void showEvent(QShowEvent* event) override;

private:
  void showReport();
  // One finding: its cause, what was seen, and the fix with a button to copy it.
  QFrame* findingBox(const DoctorFinding& f, int index, const QFont& mono);

  QString m_port;
  ComPort* m_programPort;
  Waiter& m_waiter;
  DoctorReport m_report;
  bool m_running = false;
  bool m_started = false;
  bool m_closeAsked = false;
  QLabel* m_summary;
  QVBoxLayout* m_list;
  QPushButton* m_again;
};
