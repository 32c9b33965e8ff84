/*
 * Loads or fetches the version list, downloads an entry's file and handles the tool that entry
 * needs, reporting by signals. UpdateVersionList looks the server up, then has the list
 * transferred, stored and loaded; Download and DownloadRequiredTool take their URLs from the
 * loaded list. Transfers go through get() to one DownloadClient. Events run during the waits, so
 * m_busy turns away a second operation, and m_aborted, set by Abort(), ends the running one.
 */
#include "update/OnlineVersions.h"

#include "core/Waiter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>

namespace {
QString sizeLine(qint64 bytes)
{
  // Rounded down: 2047 bytes show as 1kB.
  return QString("Size: %1kB").arg(bytes / 1024);
}
} // namespace

OnlineVersions::OnlineVersions(Waiter& waiter, QObject* parent)
    : QObject(parent), m_waiter(waiter), m_client(waiter)
{
  connect(&m_client, &DownloadClient::documentBegin, this, [this](const QString& name) {
    add("Downloading " + name + "...");
    m_title = "Downloading " + name + " ";
    Q_EMIT titleChanged(m_title);
  });
  connect(&m_client, &DownloadClient::progressMark, this, [this] {
    // m_title is kept between signals so that each mark lengthens the title documentBegin started.
    m_title += '#';
    Q_EMIT titleChanged(m_title);
  });
}

void OnlineVersions::setCredentials(const QString& user, const QString& password)
{
  m_user = user;
  m_client.setCredentials(user, password);
}

void OnlineVersions::setBusy(bool on)
{
  if (m_busy == on)
    return;
  m_busy = on;
  Q_EMIT busyChanged(on);
}

QStringList OnlineVersions::ErrorLines(const DownloadResult& r, const QString& url)
{
  QStringList lines;
  // Only a status of 300 and above is shown as a number; a transfer that broke after a 200 shows
  // its reason instead.
  if (r.httpStatus >= 300)
    lines << QString("Error %1").arg(r.httpStatus);
  else
    lines << "Error: " + r.error;
  if (r.httpStatus == 401)
    lines << "Permission denied !";
  else if (r.httpStatus == 404)
    lines << "File not found !";
  if (r.noTlsAnswer) {
    // Scheme and path are replaced but the port stays, so the suggested address keeps a port the
    // user gave.
    QUrl plain = r.url;
    plain.setScheme("http");
    plain.setPath({});
    lines << "The server did not answer in https (a bare address means https)."
          << "If it speaks plain http, write the address with http:// in front: " + plain.toString();
  }
  lines << "URL: " + url;
  return lines;
}

bool OnlineVersions::loadFile(const QString& path, QString* why)
{
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    *why = QString("Cannot read %1: %2").arg(QDir::toNativeSeparators(path), f.errorString());
    return false;
  }
  // m_list changes only after a read without error, so a failed load leaves the earlier list in
  // place. At most kMaxListSize bytes are read.
  const QByteArray bytes = f.read(kMaxListSize);
  if (f.error() != QFileDevice::NoError) {
    *why = QString("Cannot read %1: %2").arg(QDir::toNativeSeparators(path), f.errorString());
    return false;
  }
  m_list.setLines(VersionList::SplitLines(bytes));
  return true;
}

bool OnlineVersions::LoadStoredList()
{
  const QString path = QDir(m_folder).filePath(kListName);
  QString why;
  if (!QFileInfo::exists(path)) {
    add(QString());
    add("No previous version-data found. Please press 'Update'-Button...");
    return false;
  }
  if (!loadFile(path, &why)) {
    add(QString());
    add(why);
    return false;
  }
  Q_EMIT listLoaded();
  return true;
}

DownloadResult OnlineVersions::get(const QUrl& url, const QString& storeAs, qint64 maxSize)
{
  QDir().mkpath(m_folder);
  m_client.setCredentialScope(ServerBase(m_server));
  return m_client.Get(url, m_folder, storeAs, maxSize);
}

bool OnlineVersions::UpdateVersionList()
{
  if (m_busy)
    return false;
  // Cleared only after the busy check: a call turned away must not undo an abort the running
  // operation has yet to notice.
  m_aborted = false;
  const BusyScope busy(this);

  Q_EMIT textCleared();
  const QUrl server = ServerBase(m_server);
  add("Trying to resolve " + (server.isEmpty() ? m_server : server.host()) + "...");
  if (server.isEmpty()) {
    add("Error!");
    add(QString("The server address \"%1\" is not an http or https address.").arg(m_server));
    return false;
  }
  return resolve(server) && fetchList(server);
}

bool OnlineVersions::resolve(const QUrl& server)
{
  // The answer lands in members: a lookup that ends after this call gave
  // up on it finds nothing of the call left to write into.
  m_lookupDone = false;
  // Each lookup carries its own number. The first call gets 1 and leaves the counter at 2, so a
  // late answer still holds 1 and is dropped instead of passing for the next lookup's.
  const int generation = ++m_lookupGeneration;
  m_lookupId = QHostInfo::lookupHost(server.host(), this, [this, generation](const QHostInfo& info) {
    if (generation != m_lookupGeneration)
      return;
    m_lookupInfo = info;
    m_lookupDone = true;
  });
  // Abort() cancels the lookup, after which no answer comes, so the loop must watch m_aborted as
  // well.
  while (!m_lookupDone && !m_aborted)
    m_waiter.WaitUntil([this] { return m_lookupDone || m_aborted; }, 1000);
  m_lookupId = -1;
  ++m_lookupGeneration;
  if (m_aborted)
    return false;
  const QHostInfo found = m_lookupInfo;
  if (found.error() != QHostInfo::NoError || found.addresses().isEmpty()) {
    add("Error!");
    add(found.errorString());
    return false;
  }
  // For display only: the transfer is started with the host name, not with this address.
  add("IP: " + found.addresses().first().toString());
  return true;
}

bool OnlineVersions::fetchList(const QUrl& server)
{
  QUrl url = server;
  QString base = url.path();
  // A path in the server address is kept: "/sub/" becomes "/sub" and the list comes from
  // "/sub/files/VL-Versions.txt", without a double slash.
  while (base.endsWith('/'))
    base.chop(1);
  url.setPath(base + kListPath);
  Q_EMIT listCleared();
  Q_EMIT downloadEnabled(false);
  add("Getting version data...");
  // The title keeps the list's "Downloading VL-Versions.txt ..." until a
  // file download from the list ends.
  const DownloadResult r = get(url, kListName, kMaxListSize);
  if (r.aborted)
    return false;
  if (!r.ok) {
    add("Error while getting version informations.");
    for (const QString& l : ErrorLines(r, url.toString()))
      add(l);
    return false;
  }
  Q_EMIT textCleared();
  QString why;
  if (!loadFile(r.filePath, &why)) {
    add(why);
    return false;
  }
  // The extra empty line goes into the list in memory only; the stored file stays as received.
  QStringList lines = m_list.lines();
  lines << QString();
  m_list.setLines(lines);
  Q_EMIT listLoaded();
  return true;
}

OnlineVersions::DownloadOutcome OnlineVersions::Download(int t)
{
  DownloadOutcome outcome;
  if (m_busy)
    return outcome;
  m_aborted = false;
  const BusyScope busy(this);

  const QString text = m_list.FileUrl(t);
  // Text that gives no usable URL becomes an empty one; Get() refuses it, and the error lines then
  // show the list's own text.
  const QUrl url = ResolveUrl(ServerBase(m_server), text);
  Q_EMIT downloadEnabled(false);
  Q_EMIT textCleared();
  add("Connecting to host...");
  const DownloadResult r = get(url);
  m_lastDownload = r;
  if (r.aborted)
    return outcome;
  if (!r.ok) {
    Q_EMIT titleChanged(kIdleTitle);
    for (const QString& l : ErrorLines(r, url.isEmpty() ? text : url.toString()))
      add(l);
    return outcome;
  }
  add(QString());
  add("File: " + r.fileName);
  add("Location: " + QDir::toNativeSeparators(m_folder));
  add(sizeLine(r.size));
  outcome.stored = true;
  outcome.toolNeedsConfirmation = CheckRequiredTool(t);
  Q_EMIT downloadEnabled(true);
  Q_EMIT titleChanged(kIdleTitle);
  return outcome;
}

bool OnlineVersions::CheckRequiredTool(int t)
{
  m_requiredTool = RequiredTool::NotNeeded;
  m_requiredDownload = DownloadResult();
  const QString required = m_list.RequiredVersion(t);
  if (required.isEmpty())
    return false;
  const QString mainTitle = m_mainTitle ? m_mainTitle() : QString();
  // A plain substring search. Without a title function the title is empty and cannot match,
  // because required is not empty here.
  if (mainTitle.contains(required)) {
    add(QString());
    add("You are already running the required Velkaro-Tool-Version.  No need to download...");
    return false;
  }
  const QUrl url = ResolveUrl(ServerBase(m_server), m_list.RequiredToolUrl(t));
  // No content type is known before a transfer, so no ".pdf" is added to the name looked for. A
  // refused name is empty and counts as not present.
  const QString toolName = DocumentName(url, QString());
  if (!toolName.isEmpty() && QFileInfo::exists(QDir(m_folder).filePath(toolName))) {
    add(QString());
    add(toolName + " already exists. No need to download...");
    m_requiredTool = RequiredTool::Present;
    m_requiredDownload.fileName = toolName;
    m_requiredDownload.filePath = QDir(m_folder).filePath(toolName);
    return false;
  }
  // Until the front end has asked and DownloadRequiredTool has run.
  m_requiredTool = RequiredTool::Declined;
  return true;
}

// Adds to the text Download left instead of clearing it, and replaces the Declined state set by
// CheckRequiredTool. An aborted transfer counts as Failed.
void OnlineVersions::DownloadRequiredTool(int t)
{
  if (m_busy)
    return;
  m_aborted = false;
  const BusyScope busy(this);
  const QString text = m_list.RequiredToolUrl(t);
  const QUrl url = ResolveUrl(ServerBase(m_server), text);
  Q_EMIT downloadEnabled(false);
  add(QString());
  const DownloadResult r = get(url);
  m_requiredDownload = r;
  m_requiredTool = r.ok ? RequiredTool::Downloaded : RequiredTool::Failed;
  if (r.aborted)
    return;
  if (!r.ok) {
    for (const QString& l : ErrorLines(r, url.isEmpty() ? text : url.toString()))
      add(l);
  } else {
    add("Location: " + QDir::toNativeSeparators(m_folder));
    add(sizeLine(r.size));
  }
  Q_EMIT downloadEnabled(true);
  Q_EMIT titleChanged(kIdleTitle);
}

void OnlineVersions::Abort()
{
  // The flag ends a waiting resolve; the client's own Abort() returns at once when no transfer
  // runs.
  m_aborted = true;
  if (m_lookupId >= 0)
    QHostInfo::abortHostLookup(m_lookupId);
  m_client.Abort();
}
