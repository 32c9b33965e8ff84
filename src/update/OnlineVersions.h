#pragma once
#include "update/DownloadClient.h"
#include "update/VersionList.h"

#include <QHostInfo>
#include <QObject>
#include <QString>
#include <functional>

class Waiter;

// What the online versions window does, without the window: fetch the
// version list from the update server into the downloads folder, download
// an entry's file, and offer the tool an entry needs. It speaks in the
// window's text lines (lineAdded, textCleared) and its title, so the window
// and the command line show the same. It asks nothing itself: when an entry
// needs a tool that is not there, Download says so and the front end asks
// kToolQuestion, then calls DownloadRequiredTool on "Yes".
class OnlineVersions : public QObject
{
  Q_OBJECT
public:
  static inline const QString kListName = QStringLiteral("VL-Versions.txt");
  static inline const QString kListPath = QStringLiteral("/files/VL-Versions.txt");
  static inline const QString kIdleTitle = QStringLiteral("Online Versions ");
  // A version list is a few kilobytes; a server that sends more is not
  // sending one.
  static constexpr qint64 kMaxListSize = 16 * 1024 * 1024;

  static inline const QString kToolCaption = QStringLiteral("Online-Update");
  static inline const QString kToolQuestion =
      QStringLiteral("Do you want to download the required Velkaro-Tool ?");

  explicit OnlineVersions(Waiter& waiter, QObject* parent = nullptr);

  void setDownloadsFolder(const QString& folder) { m_folder = folder; }
  const QString& downloadsFolder() const { return m_folder; }
  // "host", "host:port", or an http or https URL (a path in it is kept).
  void setServerAddress(const QString& address) { m_server = address; }
  const QString& serverAddress() const { return m_server; }
  // A non-empty user name also shows the beta entries.
  void setCredentials(const QString& user, const QString& password);
  const QString& userName() const { return m_user; }
  bool showBeta() const { return !m_user.isEmpty(); }
  // The main window's title, searched for an entry's required version.
  void setMainTitle(std::function<QString()> title) { m_mainTitle = std::move(title); }

  DownloadClient& client() { return m_client; }
  const VersionList& list() const { return m_list; }
  bool busy() const { return m_busy; }
  // The outcome of the last Download's own file (not the tool it asked for).
  const DownloadResult& lastDownload() const { return m_lastDownload; }

  // What the last required-tool check came to.
  enum class RequiredTool { NotNeeded, Present, Declined, Downloaded, Failed };
  RequiredTool requiredTool() const { return m_requiredTool; }
  // The required tool's transfer, when there was one.
  const DownloadResult& requiredToolDownload() const { return m_requiredDownload; }

  // Loads the stored "VL-Versions.txt"; without one, says so and returns false.
  bool LoadStoredList();
  // "Update Version-List...": looks the server up, fetches the list and
  // loads it. Returns true when a new list is loaded.
  bool UpdateVersionList();
  struct DownloadOutcome
  {
    bool stored = false; // the entry's file is in the downloads folder
    // The entry needs a tool that neither runs nor is downloaded: ask
    // kToolQuestion, and on "Yes" call DownloadRequiredTool.
    bool toolNeedsConfirmation = false;
  };
  // "Download" of the entry whose title is line t, then the required-tool
  // check.
  DownloadOutcome Download(int t);
  // Says when the tool entry t needs runs already or is downloaded (and
  // returns false); true when it has to be asked for.
  bool CheckRequiredTool(int t);
  // Fetches the tool entry t needs, after the user said "Yes".
  void DownloadRequiredTool(int t);
  // The window closes: the running lookup and transfer end at once.
  void Abort();

  // "Error <status>" or the reason, the lines for 401 and 404, "URL: ".
  static QStringList ErrorLines(const DownloadResult& r, const QString& url);

Q_SIGNALS:
  void textCleared();
  void lineAdded(const QString& line);
  void titleChanged(const QString& title);
  void listCleared(); // the rows shown so far are gone
  void listLoaded();  // a list is loaded: build the tabs
  void downloadEnabled(bool on);
  void busyChanged(bool on);

private:
  void add(const QString& line) { Q_EMIT lineAdded(line); }
  DownloadResult get(const QUrl& url, const QString& storeAs = {}, qint64 maxSize = -1);
  // The steps of UpdateVersionList: the server's address looked up, the
  // list fetched and loaded. Each says in the text why it failed.
  bool resolve(const QUrl& server);
  bool fetchList(const QUrl& server);
  bool loadFile(const QString& path, QString* why);
  void setBusy(bool on);
  // Busy from its making until it goes out of scope, on every way out.
  struct BusyScope
  {
    explicit BusyScope(OnlineVersions* o) : o(o) { o->setBusy(true); }
    ~BusyScope() { o->setBusy(false); }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
    OnlineVersions* o;
  };

  Waiter& m_waiter;
  DownloadClient m_client;
  VersionList m_list;
  QString m_folder;
  QString m_server;
  QString m_user;
  std::function<QString()> m_mainTitle;
  QString m_title;
  DownloadResult m_lastDownload;
  RequiredTool m_requiredTool = RequiredTool::NotNeeded;
  DownloadResult m_requiredDownload;
  bool m_busy = false;
  bool m_aborted = false;
  int m_lookupId = -1;
  bool m_lookupDone = false;
  int m_lookupGeneration = 0;
  QHostInfo m_lookupInfo;
};
