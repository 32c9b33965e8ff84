// The "Online-Versions" window against a real HTTP server on 127.0.0.1.
#include "common/Controls.h"
#include "common/ScriptedDialogs.h"
#include "core/Waiter.h"
#include "link/ComLink.h"
#include "update/PasswordStore.h"
#include "update/TFUpdate.h"
#include "update/TestHttpServer.h"
#include "update/UpdateSettings.h"

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <gtest/gtest.h>

namespace {

// Operates the update window through its named controls and checks tabs, rows, notes, title,
// questions and stored files. SetUp prepares the settings and serves a sample list, a test adds
// routes or settings of its own, and open() then builds and shows the window. Clicking a button
// that starts a transfer returns when the transfer has ended, so checks can follow directly.
// Whatever must happen during a transfer has to be arranged before the click, as a timer or as an
// answer queued in dialogs.
QByteArray bytes(qint64 n)
{
  QByteArray b(n, Qt::Uninitialized);
  // The content is printable and repeats after 43 bytes: i = 0 gives '0', i = 42 gives 'Z', and i
  // = 43 starts again at '0'.
  for (qint64 i = 0; i < n; ++i)
    b[i] = char('0' + i % 43);
  return b;
}

// Tab titles from left to right, so that a comparison checks order as well as presence.
QStringList tabNames(const QTabBar* tabs)
{
  QStringList names;
  for (int i = 0; i < tabs->count(); ++i)
    names << tabs->tabText(i);
  return names;
}

QStringList rowTexts(const QListWidget* list)
{
  QStringList rows;
  for (int i = 0; i < list->count(); ++i)
    rows << list->item(i)->text();
  return rows;
}

// The window is built on link and dialogs, which are therefore declared before mainWindow: members
// are destroyed in reverse order, so the window goes first. Keep that order when adding members.
struct UpdateWindowTest : ::testing::Test
{
  TestHttpServer server;
  QTemporaryDir root;
  QString folder;
  Waiter waiter;
  ScriptedDialogs dialogs;
  std::unique_ptr<ComLink> link;
  std::unique_ptr<QWidget> mainWindow;
  // Not owned here: the window is created with mainWindow as its parent. It is null until open()
  // and must not be used after TearDown has reset mainWindow.
  TFUpdate* w = nullptr;
  // A fresh name for each test keeps its keyring entry apart from those of other tests and of an
  // installed program.
  QString service = "VL-Tool-Test-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
  // Titles in the order they were set since open(). They keep the short-lived progress titles,
  // which have gone by the time a click returns.
  QStringList titles;

  void SetUp() override
  {
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(root.isValid());
    folder = root.filePath("Downloads");
    // This applies to the whole process and does not affect QSettings objects that already exist,
    // so it has to come before the first one is made.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, root.filePath("config"));
    QSettings st;
    st.setValue("Update/Server_Address", server.base());
    st.setValue("Update/Downloads_Folder", folder);
    st.sync();
    server.serve("/files/VL-Versions.txt", sampleList());
  }
  void TearDown() override
  {
    // The window goes before the keyring entry is removed, so nothing is left that could still use
    // the entry.
    mainWindow.reset();
    PasswordStore(waiter, service, UpdateSettings::kKeyringKey).Remove();
  }

  // The window as the main window makes it, shown.
  void open()
  {
    link = std::make_unique<ComLink>(waiter);
    mainWindow = std::make_unique<QWidget>();
    mainWindow->setWindowTitle("Velkaro-Tool V1.63 - serial console and firmware tool");
    w = new TFUpdate(*link, dialogs, mainWindow.get());
    // Must come before show(): opening the window can move a plain password from the settings into
    // the keyring, and it has to land under this test's name, which TearDown cleans up.
    w->setKeyringService(service);
    // Connected before show() so that no later title is missed. The title given in the constructor
    // is not recorded.
    QObject::connect(w, &QWidget::windowTitleChanged, [this](const QString& t) { titles << t; });
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  }

  QByteArray sampleList() const
  {
    // The entries are deliberately not in tab order, and the line before the first "###" belongs
    // to none of them. Pilotra V0.74d needs tool V1.70, V0.73 needs V1.63, and the others leave
    // those two lines empty. The last one is a beta by its VL_Beta folder.
    const QByteArray b = server.base().toUtf8();
    return "Velkaro online versions, December 2026\n"
           "###\nVelkaro-Tool V1.70\n" +
           b +
           "/files/VL-Tool_V1.70.zip\n\n\nSerial console and firmware tool 1.70\n- online versions\n"
           "###\nSpinra V0.45\n" +
           b +
           "/files/Spinra_V0_45.zip\n\n\nMotor controller 0.45\n- softer start\n"
           "###\nPilotra V0.74d\n" +
           b + "/files/Pilotra_V0_74d.zip\nV1.70\n" + b +
           "/files/VL-Tool_V1.70.zip\nFlight controller 0.74d\n- smoother altitude hold\n- new mixer check\n"
           "###\nPilotra V0.73\n" +
           b + "/files/Pilotra_V0_73.zip\nV1.63\n" + b +
           "/files/VL-Tool_V1.63.zip\nFlight controller 0.73\n"
           "###\nRoutra V0.31\n" +
           b +
           "/files/Routra_V0_31.zip\n\n\nNavigation board 0.31\n"
           "###\nPilotra V0.80 beta\n" +
           b + "/files/VL_Beta/Pilotra_V0_80.zip\n\n\nFlight controller 0.80, for testers\n";
  }
  QString text() const { return Control<QPlainTextEdit>(w, "MText")->toPlainText(); }
};

} // namespace

TEST_F(UpdateWindowTest, FirstOpenHintsThenTheListBuildsTabsRowsAndNotes)
{
  // The download folder is new and holds no stored list, hence the hint and the disabled download
  // button.
  open();
  EXPECT_EQ(w->windowTitle(), "Online-Versions");
  EXPECT_EQ(text().toStdString(), "\nNo previous version-data found. Please press 'Update'-Button...");
  EXPECT_FALSE(Control<QPushButton>(w, "BDownload")->isEnabled());
  EXPECT_EQ(w->size(), QSize(739, 577));

  Control<QPushButton>(w, "BCheckForUpdates")->click();
  // The sample list starts with Velkaro-Tool and Spinra, so this order is the window's own and not
  // that of the list.
  EXPECT_EQ(tabNames(Control<QTabBar>(w, "Tabs")),
            QStringList({"Pilotra", "Spinra", "Velkaro-Tool", "Routra"}));
  EXPECT_EQ(Control<QTabBar>(w, "Tabs")->currentIndex(), 0);
  EXPECT_EQ(rowTexts(Control<QListWidget>(w, "LBVersions")),
            QStringList({QString("Pilotra V0.74d").leftJustified(50) + "Flight controller 0.74d",
                         QString("Pilotra V0.73").leftJustified(50) + "Flight controller 0.73"}));
  EXPECT_EQ(Control<QListWidget>(w, "LBVersions")->currentRow(), 0);
  // The requirement is put in front as a line of its own, and the final line break of the notes is
  // dropped.
  EXPECT_EQ(text(),
            "## Requires V1.70\n\nFlight controller 0.74d\n- smoother altitude hold\n- new mixer check");
  EXPECT_TRUE(Control<QPushButton>(w, "BDownload")->isEnabled());
  // The blank at the end is part of the title: progress marks are appended after it.
  EXPECT_TRUE(titles.contains("Downloading VL-Versions.txt "));
  EXPECT_EQ(w->windowTitle(), "Downloading VL-Versions.txt ") << "until a file download from the list ends";

  Control<QTabBar>(w, "Tabs")->setCurrentIndex(1);
  EXPECT_EQ(rowTexts(Control<QListWidget>(w, "LBVersions")),
            QStringList({QString("Spinra V0.45").leftJustified(50) + "Motor controller 0.45"}));
  EXPECT_EQ(text(), "Motor controller 0.45\n- softer start");

  Control<QTabBar>(w, "Tabs")->setCurrentIndex(0);
  // Leaves the second row selected, so that the checks after reopening can tell a reset selection
  // from one that was merely kept.
  Control<QListWidget>(w, "LBVersions")->setCurrentRow(1);
  EXPECT_EQ(text(), "## Requires V1.63\n\nFlight controller 0.73");

  // Closed and opened again: the stored list, first tab, first row.
  Control<QPushButton>(w, "SpeedButton1")->click();
  EXPECT_FALSE(w->isVisible());
  w->show();
  EXPECT_EQ(Control<QTabBar>(w, "Tabs")->currentIndex(), 0);
  EXPECT_EQ(Control<QListWidget>(w, "LBVersions")->currentRow(), 0);
  EXPECT_TRUE(text().startsWith("## Requires V1.70"));
}

TEST_F(UpdateWindowTest, BetaTabOnlyWithAStoredUserName)
{
  open();
  Control<QPushButton>(w, "BCheckForUpdates")->click();
  EXPECT_FALSE(tabNames(Control<QTabBar>(w, "Tabs")).contains("** BETA **"));
  w->close();

  // Set while the window is closed. The tab must appear from show() alone, with the stored list
  // and without another click on the update button.
  QSettings().setValue("Update/HttpCli1_Username", "tester");
  w->show();
  EXPECT_EQ(tabNames(Control<QTabBar>(w, "Tabs")),
            QStringList({"Pilotra", "Spinra", "Velkaro-Tool", "Routra", "** BETA **"}));
  Control<QTabBar>(w, "Tabs")->setCurrentIndex(4);
  EXPECT_EQ(
      rowTexts(Control<QListWidget>(w, "LBVersions")),
      QStringList({QString("Pilotra V0.80 beta").leftJustified(50) + "Flight controller 0.80, for testers"}));
}

TEST_F(UpdateWindowTest, ATabWithNothingToShowSaysSo)
{
  // Replaces the sample list by one with a single beta entry, which stays hidden because no user
  // name is stored.
  server.serve("/files/VL-Versions.txt",
               "###\nPilotra V0.80\n" + server.base().toUtf8() + "/files/VL_Beta/p.zip\n\n\nBeta\n");
  open();
  Control<QPushButton>(w, "BCheckForUpdates")->click();
  EXPECT_EQ(Control<QTabBar>(w, "Tabs")->count(), 0);
  EXPECT_EQ(Control<QListWidget>(w, "LBVersions")->count(), 0);
  EXPECT_EQ(text(), "No version data available.");
  EXPECT_FALSE(Control<QPushButton>(w, "BDownload")->isEnabled());
  Control<QPushButton>(w, "BDownload")->click(); // nothing to download: nothing happens
  // The one request is the version list; the click on the disabled button sent none.
  EXPECT_EQ(server.requests.size(), 1);
}

TEST_F(UpdateWindowTest, EnterInTheListDownloadsTheRowWithProgressInTheTitle)
{
  server.serve("/files/Pilotra_V0_74d.zip", bytes(900 * 1024), "application/zip");
  open();
  Control<QPushButton>(w, "BCheckForUpdates")->click();
  // Queued beforehand, because the question about the required tool comes up inside the key press
  // below, which does not return until it is answered.
  dialogs.answers = {MsgResult::No};
  // Drops the title of the list download, so that the first recorded title belongs to the file.
  titles.clear();
  Control<QListWidget>(w, "LBVersions")->setFocus();
  QTest::keyClick(Control<QListWidget>(w, "LBVersions"), Qt::Key_Return);
  EXPECT_EQ(server.requests.last().target, "/files/Pilotra_V0_74d.zip");
  EXPECT_EQ(QFileInfo(QDir(folder).filePath("Pilotra_V0_74d.zip")).size(), 900 * 1024);
  // 900 * 1024 bytes are shown as 900kB, so a kB is 1024 bytes here. Just the beginning is
  // compared, since more text may follow.
  EXPECT_TRUE(text().startsWith("Connecting to host...\nDownloading Pilotra_V0_74d.zip...\n\n"
                                "File: Pilotra_V0_74d.zip\nLocation: " +
                                QDir::toNativeSeparators(folder) + "\nSize: 900kB"))
      << text().toStdString();
  // The title starts without a mark and gains one '#' at a time. Comparing the first three leaves
  // the total number of marks open.
  EXPECT_EQ(titles.mid(0, 3),
            QStringList({"Downloading Pilotra_V0_74d.zip ", "Downloading Pilotra_V0_74d.zip #",
                         "Downloading Pilotra_V0_74d.zip ##"}));
  EXPECT_EQ(w->windowTitle(), "Online Versions ");
  ASSERT_EQ(dialogs.shown.size(), 1); // V1.70 required, V1.63 runs
  EXPECT_EQ(dialogs.shown[0].text, "Do you want to download the required Velkaro-Tool ?");
  EXPECT_TRUE(Control<QPushButton>(w, "BDownload")->isEnabled());
}

// The window asks for the tool the entry needs; each answer does what it says.
TEST_F(UpdateWindowTest, TheRequiredToolIsFetchedOnlyAfterYes)
{
  server.serve("/files/Pilotra_V0_74d.zip", bytes(1024), "application/zip");
  server.serve("/files/VL-Tool_V1.70.zip", bytes(4096), "application/zip");
  open();
  Control<QPushButton>(w, "BCheckForUpdates")->click();
  const QString tool = QDir(folder).filePath("VL-Tool_V1.70.zip");
  // No has to come first. The tool stored after Yes would still be there in the second pass, and
  // the check that No leaves no file would fail.
  for (const MsgResult answer : {MsgResult::No, MsgResult::Yes}) {
    // Cleared in each pass, so that the count of one below means one question per download.
    dialogs.shown.clear();
    dialogs.answers = {answer};
    Control<QListWidget>(w, "LBVersions")->setFocus();
    QTest::keyClick(Control<QListWidget>(w, "LBVersions"), Qt::Key_Return);
    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_EQ(dialogs.shown[0].caption, "Online-Update");
    EXPECT_EQ(dialogs.shown[0].text, "Do you want to download the required Velkaro-Tool ?");
    EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::Question);
    EXPECT_EQ(dialogs.shown[0].buttons, MsgButtons::YesNo);
    EXPECT_EQ(QFile::exists(tool), answer == MsgResult::Yes);
    EXPECT_EQ(w->windowTitle(), "Online Versions ");
    EXPECT_TRUE(Control<QPushButton>(w, "BDownload")->isEnabled());
  }
  // The tool is fetched after the entry, so its size closes the text: 4096 bytes are 4kB, whereas
  // the entry has 1kB.
  EXPECT_EQ(QFileInfo(tool).size(), 4096);
  EXPECT_TRUE(text().endsWith("Size: 4kB")) << text().toStdString();
}

TEST_F(UpdateWindowTest, ClosingDuringATransferAbortsItAndLeavesNoFile)
{
  TestHttpServer::Route slow;
  slow.body = bytes(2 * 1024 * 1024);
  // With 2 MiB to send and a hold after 64 KiB, the transfer is still open when the timer closes
  // the window.
  slow.holdAfter = 64 * 1024;
  server.route("/files/Spinra_V0_45.zip", slow);
  open();
  Control<QPushButton>(w, "BCheckForUpdates")->click();
  Control<QTabBar>(w, "Tabs")->setCurrentIndex(1);
  // Closed by the user once the file is on its way.
  QTimer closer;
  // The timer runs inside the download click further down. The title check keeps it from closing
  // the window before this file's transfer has begun.
  QObject::connect(&closer, &QTimer::timeout, [this] {
    if (w->windowTitle().startsWith("Downloading Spinra"))
      Control<QPushButton>(w, "SpeedButton1")->click();
  });
  closer.start(5);
  Control<QPushButton>(w, "BDownload")->click(); // returns when the transfer ends
  closer.stop();
  EXPECT_FALSE(w->isVisible());
  EXPECT_FALSE(w->core().busy());
  // Hidden files are included so that a partial file under a dot name would show up too. The list
  // remains from the earlier, completed download.
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList({"VL-Versions.txt"}));
  EXPECT_TRUE(dialogs.shown.isEmpty());
}

TEST_F(UpdateWindowTest, ButtonsRestWhileATransferRuns)
{
  TestHttpServer::Route slow;
  slow.body = bytes(1024 * 1024);
  slow.holdAfter = 1024;
  server.route("/files/Spinra_V0_45.zip", slow);
  open();
  Control<QPushButton>(w, "BCheckForUpdates")->click();
  Control<QTabBar>(w, "Tabs")->setCurrentIndex(1);
  // Starts as true so that the test fails if the watcher never sees the transfer; only a tick
  // during the download can set it to false.
  bool seenIdleButtons = true;
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    if (!w->windowTitle().startsWith("Downloading Spinra"))
      return;
    // Read before close() below, while the transfer is still running. One enabled control is
    // enough to make it true.
    seenIdleButtons = Control<QPushButton>(w, "BCheckForUpdates")->isEnabled() ||
                      Control<QPushButton>(w, "BDownload")->isEnabled() ||
                      Control<QTabBar>(w, "Tabs")->isEnabled();
    Control<QPushButton>(w, "BCheckForUpdates")->click(); // no second transfer inside the first
    // Closing the window aborts the held transfer, and this is what lets the download click
    // return.
    w->close();
  });
  watcher.start(5);
  Control<QPushButton>(w, "BDownload")->click();
  watcher.stop();
  EXPECT_FALSE(seenIdleButtons);
  // One request for the list and one for the file, so the click inside the transfer started
  // nothing.
  EXPECT_EQ(server.requests.size(), 2);
}

// Writes the window as the user sees it to $VL_SCREENSHOT_DIR when that is set.
TEST_F(UpdateWindowTest, Screenshot)
{
  // Stored before open() so that the picture includes the beta tab.
  QSettings().setValue("Update/HttpCli1_Username", "tester");
  open();
  Control<QPushButton>(w, "BCheckForUpdates")->click();
  Control<QListWidget>(w, "LBVersions")->setFocus();
  const QImage shot = w->grab().toImage();
  // grab() counts device pixels: at a ratio of 2 the 739 x 577 window gives an image of 1478 x
  // 1154.
  EXPECT_EQ(shot.size(), QSize(739, 577) * w->devicePixelRatio());
  // The folder must already exist, since saving an image does not create it. Without the variable
  // the size check still runs.
  const QString dir = qEnvironmentVariable("VL_SCREENSHOT_DIR");
  if (!dir.isEmpty())
    EXPECT_TRUE(shot.save(QDir(dir).filePath("online-versions.png")));
}

TEST_F(UpdateWindowTest, JunkListOpensWithoutHanging)
{
  // The fixed seed yields the same junk in each run, so a failure can be repeated.
  QRandomGenerator rng(3);
  QByteArray junk(1024 * 1024, Qt::Uninitialized);
  for (char& c : junk)
    c = char(rng.bounded(256));
  // Five bytes replace five, so the size stays the same, and the bound keeps the last replacement
  // inside the array. A step of 211 over 1 MiB makes 4970 separators, far more than the 200 tabs
  // expected below.
  for (int i = 0; i + 8 < junk.size(); i += 211)
    junk.replace(i, 5, "\n###\n");
  // The added run of 100000 letters has no line break, which tests one very long line at the end
  // of the list.
  server.serve("/files/VL-Versions.txt", junk + QByteArray(100000, 'V'));
  open();
  Control<QPushButton>(w, "BCheckForUpdates")->click();
  EXPECT_EQ(Control<QTabBar>(w, "Tabs")->count(), 200); // where the tab row ends
  // Visits tabs 0, 97 and 194, which fills the rows and notes from junk near the start, the middle
  // and the end.
  for (int i = 0; i < Control<QTabBar>(w, "Tabs")->count(); i += 97)
    Control<QTabBar>(w, "Tabs")->setCurrentIndex(i);
  EXPECT_FALSE(w->grab().isNull());
}

TEST_F(UpdateWindowTest, OpenDownloadsShowsTheFolderOrSaysWhyNot)
{
  open();
  QStringList opened;
  bool works = true;
  // Stands in for the file manager, so no real one is started. It captures locals by reference, so
  // it must not be called after this test body ends; changing works is enough to switch the
  // outcome.
  w->setFolderOpener([&](const QString& f) {
    opened << f;
    return works;
  });
  Control<QPushButton>(w, "BExplorer")->click();
  // The opener receives the path as it is set; the message below shows it with native separators.
  EXPECT_EQ(opened, QStringList({folder}));
  works = false;
  Control<QPushButton>(w, "BExplorer")->click();
  EXPECT_TRUE(text().endsWith("Cannot open " + QDir::toNativeSeparators(folder) + " in the file manager."));
}

TEST_F(UpdateWindowTest, LoginFromAnOlderInstallMovesToTheKeyringWhenTheWindowOpens)
{
  const QString password = "moved-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
  {
    QSettings st;
    st.setValue("Update/HttpCli1_Username", "tester");
    st.setValue("Update/HttpCli1_Password", password);
  }
  server.requireLogin("tester", password.toUtf8());
  open();
  // Nothing has been clicked yet, so opening the window is enough to move the password.
  EXPECT_FALSE(QSettings().contains("Update/HttpCli1_Password"));
  EXPECT_EQ(PasswordStore(waiter, service, UpdateSettings::kKeyringKey).Read().password, password);
  Control<QPushButton>(w, "BCheckForUpdates")->click();
  // The server demands the login, so the beta tab proves that the moved password was really sent
  // with the request.
  EXPECT_TRUE(tabNames(Control<QTabBar>(w, "Tabs")).contains("** BETA **")) << text().toStdString();
  QFile conf(QSettings().fileName());
  // Reads the raw file, because a missing key does not show that the password is absent from the
  // bytes on disk.
  ASSERT_TRUE(conf.open(QIODevice::ReadOnly));
  EXPECT_FALSE(conf.readAll().contains(password.toUtf8()));
}
