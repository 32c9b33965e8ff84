/*
 * Runs the version window on top of the OnlineVersions core, which reports back through signals. A
 * loaded list flows from BuildTabs to ShowTab, which fills the rows, and on to LBVersionsClick,
 * which shows the notes of the selected row. A row carries the number of its title line, and the
 * notes and the download are looked up by that number. EnsureCredentials fetches the login from
 * the keyring before an update or a download starts, and the result is kept until the user name
 * changes. Closing the window aborts the core's work.
 */
#include "update/TFUpdate.h"

#include "core/Dialogs.h"
#include "core/Waiter.h"
#include "link/ComLink.h"
#include "update/UpdateSettings.h"

#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTabBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QUrl>
#include <QVBoxLayout>

namespace {
constexpr int kClientWidth = 739;
constexpr int kClientHeight = 577;
constexpr int kHeaderHeight = 41;
constexpr int kListHeight = 193;
constexpr int kMaxTabs = 200;

// The header row: a gradient from light blue to white under the buttons.
class GradientHeader : public QWidget
{
public:
  using QWidget::QWidget;

protected:
  void paintEvent(QPaintEvent*) override
  {
    QPainter p(this);
    QLinearGradient g(0, 0, width(), 0);
    g.setColorAt(0, QColor(128, 128, 255));
    g.setColorAt(1, QColor(255, 255, 255));
    p.fillRect(rect(), g);
  }
};

// The list depends on the fixed pitch: Rows() pads the titles with blanks to 50 columns, and only
// equal character widths make the text after them line up.
QFont courier(bool bold)
{
  QFont f("Courier New");
  f.setStyleHint(QFont::TypeWriter);
  f.setFixedPitch(true);
  f.setPixelSize(15);
  f.setBold(bold);
  return f;
}

QPushButton* headerButton(QWidget* parent, const QString& text)
{
  auto* b = new QPushButton(text, parent);
  // Enter belongs to the list (it starts the download of the row), never
  // to whichever button happens to be the default.
  b->setAutoDefault(false);
  b->setDefault(false);
  // A mouse click does not take the focus away from the list, so Enter still reaches eventFilter()
  // afterwards.
  b->setFocusPolicy(Qt::TabFocus);
  return b;
}
} // namespace

TFUpdate::TFUpdate(ComLink& link, Dialogs& dialogs, QWidget* parent)
    : QDialog(parent), m_link(link), m_dialogs(dialogs), m_core(link.waiter()),
      m_keyringService(UpdateSettings::KeyringService())
{
  setWindowTitle("Online-Versions");
  setWindowFlags(Qt::Dialog | Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(kClientWidth, kClientHeight);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(buildHeader());
  buildViews(layout);

  {
    QSettings st;
    m_core.setDownloadsFolder(UpdateSettings::DownloadsFolder(st));
  }
  // Handed over as a function, so the title is read at the time of the call and later changes of
  // the main window's title count. Without a parent it is empty.
  m_core.setMainTitle(
      [this] { return parentWidget() ? parentWidget()->window()->windowTitle() : QString(); });
  m_openFolder = [](const QString& folder) { return QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
  // Must come after buildHeader() and buildViews(): the connections use the widgets these create.
  connectAll();
}

QWidget* TFUpdate::buildHeader()
{
  auto* header = new GradientHeader(this);
  header->setFixedHeight(kHeaderHeight);
  BCheckForUpdates = headerButton(header, "Update Version-List...");
  BDownload = headerButton(header, "Download");
  BExplorer = headerButton(header, "Open Downloads...");
  SpeedButton1 = headerButton(header, "Close");
  const std::pair<QObject*, const char*> named[] = {{BCheckForUpdates, "BCheckForUpdates"},
                                                    {BDownload, "BDownload"},
                                                    {BExplorer, "BExplorer"},
                                                    {SpeedButton1, "SpeedButton1"}};
  for (const auto& [object, name] : named)
    object->setObjectName(name);
  // Stays off until there is something to download: ShowTab() turns it on once a tab has rows, and
  // the core can switch it through downloadEnabled.
  BDownload->setEnabled(false);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(8, 6, 8, 6);
  row->setSpacing(6);
  row->addWidget(BCheckForUpdates);
  row->addWidget(BDownload);
  row->addWidget(BExplorer);
  row->addStretch(1);
  row->addWidget(SpeedButton1);
  return header;
}

void TFUpdate::buildViews(QVBoxLayout* layout)
{
  LBVersions = new QListWidget(this);
  LBVersions->setFixedHeight(kListHeight);
  LBVersions->setFont(courier(true));
  LBVersions->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  LBVersions->installEventFilter(this);
  LBVersions->setObjectName("LBVersions");
  LBVersions->setAccessibleName("Versions");

  Tabs = new QTabBar(this);
  Tabs->setFont(courier(true));
  Tabs->setExpanding(false);
  Tabs->setUsesScrollButtons(true);
  Tabs->setDrawBase(true);
  // The row keeps its height while it has no tabs, so the notes below do
  // not jump when a list arrives.
  Tabs->addTab("Pilotra");
  Tabs->setFixedHeight(Tabs->sizeHint().height());
  Tabs->removeTab(0);
  Tabs->setObjectName("Tabs");
  Tabs->setAccessibleName("Products");
  // No focus stop while there is no tab to show one on.
  Tabs->setFocusPolicy(Qt::NoFocus);

  MText = new QPlainTextEdit(this);
  MText->setReadOnly(true);
  MText->setObjectName("MText");
  MText->setAccessibleName("Messages");
  MText->setFont(courier(false));
  MText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  MText->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Both colours are set together: with only the pale green base, a dark desktop theme would put
  // its light text on it.
  QPalette pal = MText->palette();
  pal.setColor(QPalette::Base, QColor(206, 255, 206));
  pal.setColor(QPalette::Text, Qt::black);
  MText->setPalette(pal);

  layout->addWidget(LBVersions);
  layout->addWidget(Tabs);
  layout->addWidget(MText, 1);
}

void TFUpdate::connectAll()
{
  connect(&m_core, &OnlineVersions::textCleared, this, &TFUpdate::ClearText);
  connect(&m_core, &OnlineVersions::lineAdded, this, &TFUpdate::AddLine);
  connect(&m_core, &OnlineVersions::titleChanged, this, &QWidget::setWindowTitle);
  connect(&m_core, &OnlineVersions::listCleared, LBVersions, &QListWidget::clear);
  connect(&m_core, &OnlineVersions::listLoaded, this, &TFUpdate::BuildTabs);
  connect(&m_core, &OnlineVersions::downloadEnabled, BDownload, &QWidget::setEnabled);
  connect(&m_core, &OnlineVersions::busyChanged, this, &TFUpdate::SetBusy);

  connect(BCheckForUpdates, &QPushButton::clicked, this, &TFUpdate::BCheckForUpdatesClick);
  connect(BDownload, &QPushButton::clicked, this, &TFUpdate::BDownloadClick);
  connect(BExplorer, &QPushButton::clicked, this, &TFUpdate::BExplorerClick);
  connect(SpeedButton1, &QPushButton::clicked, this, &TFUpdate::SpeedButton1Click);
  connect(Tabs, &QTabBar::currentChanged, this, &TFUpdate::TabsChange);
  // A click on the row that is already current raises itemClicked but not currentRowChanged, and
  // so brings its notes back after messages were written to the text box. The arrow keys are
  // covered by currentRowChanged.
  connect(LBVersions, &QListWidget::itemClicked, this, &TFUpdate::LBVersionsClick);
  connect(LBVersions, &QListWidget::currentRowChanged, this, &TFUpdate::LBVersionsClick);
  connect(LBVersions, &QListWidget::itemDoubleClicked, this, &TFUpdate::BDownloadClick);
}

void TFUpdate::showEvent(QShowEvent* event)
{
  QDialog::showEvent(event);
  // Coming back from being minimised is no new opening: the list, the tab
  // and a running transfer stay as they are.
  if (event->spontaneous())
    return;
  // Centred on the first opening only; later ones keep the place the user chose. move() wants the
  // top left corner, so half the window is taken off: on a free area of 1920 x 1040 at 0,0 the
  // centre is 959,519, less 369,288 gives 590,231.
  if (!m_settingsRead) {
    m_settingsRead = true;
    if (QScreen* s = (parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen()))
      move(s->availableGeometry().center() - rect().center());
  }
  FormActivate();
}

void TFUpdate::FormActivate()
{
  QSettings st;
  m_core.setServerAddress(UpdateSettings::ServerAddress(st));
  // The name is compared before the core gets the new one, because the core still holds the name
  // of the last opening. A different name makes EnsureCredentials() ask the keyring again.
  const QString user = st.value(UpdateSettings::kGroup + '/' + UpdateSettings::kUserName).toString();
  if (user != m_core.userName())
    m_credentialsRead = false;
  m_core.setCredentials(user, m_password);
  setWindowTitle("Online-Versions");
  ClearText();
  LBVersions->clear();
  // Removing the current tab selects another one, and each such change would run TabsChange() and
  // fill the list for a tab that is about to go.
  Tabs->blockSignals(true);
  while (Tabs->count())
    Tabs->removeTab(0);
  Tabs->setFocusPolicy(Qt::NoFocus);
  Tabs->blockSignals(false);
  BDownload->setEnabled(false);
  // Loaded before the keyring is asked, since that request may wait for the user to unlock it. It
  // also has to precede the keyring message, because ShowTab() clears the text box.
  m_core.LoadStoredList();
  // The login is restored when the window is first shown (and again after
  // the user name changed); a plain-text password moves to the keyring here.
  if (!m_credentialsRead && EnsureCredentials())
    ShowKeyringMessage(std::exchange(m_keyringMessage, QString()));
}

// Makes sure the login was read once for the current user name; false tells the caller to give up
// because the window was closed meanwhile. A keyring that fails still counts as read: its message
// is kept for the caller to show, and the user is not asked again at every click.
bool TFUpdate::EnsureCredentials()
{
  if (m_credentialsRead)
    return true;
  QSettings st;
  const UpdateSettings::Credentials c =
      UpdateSettings::LoadCredentials(m_link.waiter(), st, m_keyringService);
  // The flag stays unset and the answer is dropped, so the next opening asks again.
  if (!isVisible())
    return false; // closed while the keyring was asked
  m_credentialsRead = true;
  m_password = c.password;
  m_keyringMessage = c.message;
  m_core.setCredentials(c.user, c.password);
  return true;
}

// Keeps the user from changing the row or tab, or starting a second update, while the core works.
// The end of the work does not turn BDownload back on here; that is left to downloadEnabled and
// ShowTab().
void TFUpdate::SetBusy(bool on)
{
  BCheckForUpdates->setEnabled(!on);
  LBVersions->setEnabled(!on);
  Tabs->setEnabled(!on);
  if (on)
    BDownload->setEnabled(false);
}

void TFUpdate::BCheckForUpdatesClick()
{
  if (m_core.busy() || !EnsureCredentials())
    return;
  // Taken out now, which also empties the member so it shows only once, but written after the
  // update, because the core can clear the text box while it runs.
  const QString message = std::exchange(m_keyringMessage, QString());
  m_core.UpdateVersionList();
  ShowKeyringMessage(message);
}

void TFUpdate::ShowKeyringMessage(const QString& message)
{
  // The window may have been closed during the work that came before.
  if (message.isEmpty() || !isVisible())
    return;
  AddLine(QString());
  AddLine(message);
}

void TFUpdate::ClearText()
{
  MText->clear();
  m_lineAdded = false;
}

void TFUpdate::AddLine(const QString& line)
{
  // Block by block: an empty document already is one empty line, which the
  // first line takes, so a leading empty line stays.
  QTextCursor c(MText->document());
  c.movePosition(QTextCursor::End);
  // The flag is needed because the document cannot tell: after AddLine("") it looks as empty as
  // before. With the flag, a following AddLine("x") opens a second block and "x" lands on line
  // two.
  if (m_lineAdded)
    c.insertBlock();
  c.insertText(line);
  m_lineAdded = true;
  MText->setTextCursor(c);
  MText->ensureCursorVisible();
}

void TFUpdate::BuildTabs()
{
  // The first tab added becomes the current one and would trigger TabsChange() at once. With the
  // signals held back, ShowTab() runs a single time, at the end.
  Tabs->blockSignals(true);
  while (Tabs->count())
    Tabs->removeTab(Tabs->count() - 1);
  // A real list names a handful of products. A damaged one can make
  // thousands, and the tab row lays all of its tabs out again for every tab
  // added: the row ends at kMaxTabs.
  const QStringList names = m_core.list().Tabs(m_core.showBeta());
  for (const QString& name : names.mid(0, kMaxTabs))
    Tabs->addTab(name);
  Tabs->setCurrentIndex(Tabs->count() ? 0 : -1);
  Tabs->setFocusPolicy(Tabs->count() ? Qt::TabFocus : Qt::NoFocus);
  Tabs->blockSignals(false);
  // With no tabs the name is empty, Rows() returns nothing for it, and ShowTab() writes that there
  // is no version data.
  ShowTab(Tabs->count() ? Tabs->tabText(0) : QString());
}

void TFUpdate::TabsChange(int index)
{
  if (index >= 0)
    ShowTab(Tabs->tabText(index));
}

void TFUpdate::ShowTab(const QString& name)
{
  LBVersions->blockSignals(true);
  LBVersions->clear();
  ClearText();
  const QList<VersionRow> rows = m_core.list().Rows(name, m_core.showBeta());
  for (const VersionRow& r : rows) {
    auto* item = new QListWidgetItem(r.text, LBVersions);
    item->setData(Qt::UserRole, r.titleLine);
  }
  LBVersions->blockSignals(false);
  if (rows.isEmpty()) {
    AddLine("No version data available.");
    return;
  }
  BDownload->setEnabled(true);
  LBVersions->setCurrentRow(0);
  // Called directly so that the notes appear even if setCurrentRow() sees no change and sends no
  // signal.
  LBVersionsClick();
}

int TFUpdate::SelectedTitleLine() const
{
  const QListWidgetItem* item = LBVersions->currentItem();
  // -1 cannot be mistaken for an entry: a title line follows its "###" line, so it is at least 1.
  return item ? item->data(Qt::UserRole).toInt() : -1;
}

void TFUpdate::LBVersionsClick()
{
  const int t = SelectedTitleLine();
  if (t < 0)
    return;
  MText->setPlainText(m_core.list().Notes(t).join('\n'));
  // setPlainText() bypasses AddLine(), so the flag is set by hand; otherwise the next message
  // would be glued to the last line of the notes.
  m_lineAdded = true;
  MText->moveCursor(QTextCursor::Start);
}

// Reached from the button, a double click and the Enter key. The last two do not depend on the
// button being enabled, so the selection and the busy state are checked here.
void TFUpdate::BDownloadClick()
{
  const int t = SelectedTitleLine();
  if (t < 0 || m_core.busy() || !EnsureCredentials())
    return;
  const QString message = std::exchange(m_keyringMessage, QString());
  const OnlineVersions::DownloadOutcome outcome = m_core.Download(t);
  // Download() reports that the entry needs another tool version and leaves the question to this
  // window. Any answer but No fetches that tool, looked up by the same title line.
  if (outcome.toolNeedsConfirmation &&
      m_dialogs.MsgBox(OnlineVersions::kToolCaption, OnlineVersions::kToolQuestion, MsgIcon::Question,
                       MsgButtons::YesNo) != MsgResult::No)
    m_core.DownloadRequiredTool(t);
  ShowKeyringMessage(message);
}

void TFUpdate::BExplorerClick()
{
  const QString folder = m_core.downloadsFolder();
  // An empty opener counts as a failure; calling an empty std::function would throw.
  if (!m_openFolder || !m_openFolder(folder))
    AddLine("Cannot open " + QDir::toNativeSeparators(folder) + " in the file manager.");
}

void TFUpdate::SpeedButton1Click()
{
  close();
}

void TFUpdate::FormClose()
{
  m_core.Abort();
}

// Escape, the title bar's close button and close() all reach done() by way of QDialog::reject(),
// so the abort placed here covers them as well as SpeedButton1.
void TFUpdate::done(int result)
{
  FormClose();
  QDialog::done(result);
}

bool TFUpdate::eventFilter(QObject* watched, QEvent* event)
{
  if (watched == LBVersions && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      BDownloadClick();
      // Swallows the key, so neither the list nor the dialog acts on it a second time. Key_Enter
      // is the one on the number pad.
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}
