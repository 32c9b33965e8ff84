/*
 * Runs a diagnosis of one serial port and lists its findings, each with a fix that can be copied.
 * The first show queues run(), which blocks in DiagnosePort() and then hands the result to
 * showReport() through m_report. Events can still arrive during that wait, so m_running turns away
 * a second run, and a close request is only noted until the run ends. Each report replaces the
 * boxes of the one before.
 */
#include "link/DoctorDialog.h"

#include "link/ComPort.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QString CauseTitle(const QString& cause)
{
  static const QHash<QString, QString> titles{
      {"missing", "The device is not there"},
      {"permission", "No permission to open the port"},
      {"relogin", "The new group takes effect at the next login"},
      {"no-access-rule", "No access rule for the adapter"},
      {"busy", "Another program has the port open"},
      {"stale-lock", "A lock file of a program that has ended"},
      {"modemmanager", "ModemManager takes the adapter for a modem"},
      {"brltty", "brltty takes the adapter for a braille display"},
      {"open-failed", "The port cannot be opened"},
      {"no-frames", "Bytes arrive, but no frame"},
      {"silent", "Nothing arrives"},
  };
  // A cause without an entry here is shown under its raw identifier.
  return titles.value(cause, cause);
}

} // namespace

DoctorDialog::DoctorDialog(const QString& port, ComPort* programPort, Waiter& waiter, QWidget* parent)
    : QDialog(parent), m_port(port), m_programPort(programPort), m_waiter(waiter)
{
  setObjectName("DoctorDialog");
  setWindowTitle(QString("Why? — %1").arg(port));
  setAccessibleName("Connection doctor");
  auto* col = new QVBoxLayout(this);
  m_summary = new QLabel(this);
  m_summary->setObjectName("DoctorSummary");
  m_summary->setWordWrap(true);
  m_summary->setTextFormat(Qt::PlainText);
  col->addWidget(m_summary);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* inner = new QWidget(scroll);
  m_list = new QVBoxLayout(inner);
  m_list->setContentsMargins(0, 0, 0, 0);
  // The stretch stays the last item and keeps the boxes at the top; showReport() relies on it
  // being there.
  m_list->addStretch(1);
  scroll->setWidget(inner);
  col->addWidget(scroll, 1);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  m_again = buttons->addButton("Look again", QDialogButtonBox::ActionRole);
  m_again->setObjectName("DoctorAgain");
  connect(m_again, &QPushButton::clicked, this, &DoctorDialog::run);
  connect(buttons, &QDialogButtonBox::rejected, this, &DoctorDialog::reject);
  col->addWidget(buttons);
  resize(640, 420);
}

void DoctorDialog::showEvent(QShowEvent* event)
{
  QDialog::showEvent(event);
  // Showing the dialog again does not start another run. The zero timer lets this handler return
  // first, because run() comes back only when the listening is over.
  if (!m_started) {
    m_started = true;
    QTimer::singleShot(0, this, &DoctorDialog::run);
  }
}

void DoctorDialog::reject()
{
  // The listening runs inside this dialog's handler: it is let finish.
  if (m_running) {
    m_closeAsked = true;
    return;
  }
  QDialog::reject();
}

void DoctorDialog::run()
{
  if (m_running)
    return;
  m_running = true;
  m_again->setEnabled(false);
  const DoctorOptions options = ProgramDoctorOptions();
  m_summary->setText(QString("Looking at %1 on this computer and listening to it for %2 s…")
                         .arg(m_port)
                         .arg(options.listenMs / 1000));
  // The dialog may be deleted while DiagnosePort() waits. The result therefore goes into a local
  // first, and no member is touched until the pointer has been checked.
  QPointer<DoctorDialog> alive(this);
  // A port object that exists but is closed is passed as null, just like no port at all.
  ComPort* open = m_programPort && m_programPort->isOpen() ? m_programPort : nullptr;
  DoctorReport report = DiagnosePort(m_port, open, m_waiter, options);
  if (!alive)
    return;
  m_report = report;
  m_running = false;
  m_again->setEnabled(true);
  showReport();
  Q_EMIT diagnosed();
  // Carries out a close asked for during the run, after receivers of diagnosed() could read the
  // finished report.
  if (m_closeAsked)
    QDialog::reject();
}

QFrame* DoctorDialog::findingBox(const DoctorFinding& f, int index, const QFont& mono)
{
  auto* box = new QFrame;
  box->setObjectName(QString("Finding_%1").arg(f.cause));
  box->setFrameShape(QFrame::StyledPanel);
  auto* col = new QVBoxLayout(box);
  // The title is rich text, so it is escaped: an unknown cause reaches it unchanged and could
  // contain markup characters.
  auto* title = new QLabel(QString("<b>%1</b>").arg(CauseTitle(f.cause).toHtmlEscaped()));
  col->addWidget(title);
  auto* detail = new QLabel(f.detail);
  detail->setTextFormat(Qt::PlainText);
  detail->setWordWrap(true);
  detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
  col->addWidget(detail);
  if (!f.fix.isEmpty()) {
    auto* row = new QHBoxLayout;
    auto* fix = new QLineEdit(f.fix);
    fix->setObjectName(QString("Fix_%1").arg(index));
    fix->setReadOnly(true);
    fix->setFont(mono);
    // Shows a long command from its beginning instead of its end.
    fix->setCursorPosition(0);
    fix->setAccessibleName(QString("Fix: %1").arg(CauseTitle(f.cause)));
    row->addWidget(fix, 1);
    auto* copy = new QPushButton("Copy");
    copy->setObjectName(QString("Copy_%1").arg(index));
    copy->setAccessibleName(QString("Copy the fix: %1").arg(CauseTitle(f.cause)));
    // The lambda keeps its own copy, since f refers into m_report, which the next run overwrites.
    const QString text = f.fix;
    connect(copy, &QPushButton::clicked, this, [text] { QApplication::clipboard()->setText(text); });
    row->addWidget(copy);
    col->addLayout(row);
    if (f.needsRoot)
      col->addWidget(new QLabel("Needs root: run it in a terminal, it asks for your password."));
  }
  return box;
}

void DoctorDialog::showReport()
{
  // Removes everything but the stretch: three findings and the ports line make a count of 5, so
  // four items go. Deleting a layout item does not delete its widget, hence the two deletes.
  while (m_list->count() > 1) {
    QLayoutItem* item = m_list->takeAt(0);
    delete item->widget();
    delete item;
  }
  m_summary->setText(DoctorSummary(m_report, m_port));

  const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  int index = 0;
  for (const DoctorFinding& f : m_report.findings) {
    // Inserting at index puts each box before the stretch and after the earlier boxes; the layout
    // also gives the box its parent, which findingBox() leaves unset.
    m_list->insertWidget(index, findingBox(f, index, mono));
    ++index;
  }
  if (!m_report.findings.isEmpty() && !m_report.adapters.isEmpty()) {
    auto* present = new QLabel(QString("Serial ports present: %1").arg(m_report.adapters.join(", ")));
    present->setWordWrap(true);
    present->setTextFormat(Qt::PlainText);
    m_list->insertWidget(index, present);
  }
}
