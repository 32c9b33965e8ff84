/*
 * Fetches http and https files into a folder, one at a time, and works out their addresses and
 * stored names. Get() resets the transfer's members, starts the request and waits while signals
 * drive the rest: onAuthentication answers a login request and onReadyRead writes the body,
 * opening the file through beginDocument at the first successful data. A failure on the way goes
 * through fail(), which keeps the reason and aborts the reply, so the wait still ends by the
 * finished signal. Then conclude commits or cancels the file.
 */
#include "update/DownloadClient.h"

#include "core/CheckedFile.h"
#include "core/Folders.h"
#include "core/Waiter.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>

QString DocumentName(const QUrl& url, const QString& contentType, QString* why)
{
  auto refuse = [&](const QString& reason) {
    if (why)
      *why = reason;
    return QString();
  };
  // The last part of the path as the server wrote it; decoding only after
  // cutting, so "%2F" cannot make a folder.
  const QString path = url.path(QUrl::FullyEncoded);
  const QString last = path.mid(path.lastIndexOf('/') + 1);
  QString name = QUrl::fromPercentEncoding(last.toUtf8());
  if (name.contains('/') || name.contains('\\'))
    return refuse(QString("The server's file name \"%1\" names a folder; it is not stored.").arg(name));
  for (const QChar c : name)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F)
      return refuse("The server's file name holds control characters; it is not stored.");
  // Names such as ".." and " . " are refused: without their dots nothing but blanks is left.
  if (name.trimmed().isEmpty() || QString(name).remove('.').trimmed().isEmpty())
    return refuse(QString("The server's file name \"%1\" is not a file name; it is not stored.").arg(name));
  // Parameters are cut off, so "application/pdf; charset=x" still counts as a PDF. "manual"
  // becomes "manual.pdf", while "manual.bin" stays as it is.
  const QString type = contentType.section(';', 0, 0).trimmed();
  if (type.compare("application/pdf", Qt::CaseInsensitive) == 0 && !name.contains('.'))
    name += ".pdf";
  return name;
}

QString DownloadsFolderFor(const QString& programDir, const QString& userDataDir)
{
  // Made when the first file is stored, not before.
  return ProgramDataPlace(programDir, "Downloads", userDataDir);
}

QString DefaultDownloadsFolder()
{
  // Beside the parameter backups, in the user's data folder.
  return DownloadsFolderFor(QCoreApplication::applicationDirPath(),
                            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

QUrl ServerBase(const QString& address)
{
  QString a = address.trimmed();
  if (a.isEmpty())
    return {};
  // Without a scheme in front, "host:8080" would be parsed with "host" as its scheme.
  if (!a.contains("://"))
    a = "https://" + a;
  QUrl url(a, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty() || (url.scheme() != "http" && url.scheme() != "https"))
    return {};
  return url;
}

QUrl ResolveUrl(const QUrl& server, const QString& text)
{
  const QString t = text.trimmed();
  if (t.isEmpty())
    return {};
  QUrl url(t);
  if (url.isRelative() && !server.isEmpty()) {
    // Relative text is placed below the server's path. "/sub" becomes "/sub/", so both "a.pdf" and
    // "/a.pdf" give "/sub/a.pdf". Without the added slash "sub" would be replaced; with the
    // leading slash kept, resolving would start at the root.
    QUrl base = server;
    if (!base.path().endsWith('/'))
      base.setPath(base.path() + '/');
    url = base.resolved(QUrl(t.startsWith('/') ? t.mid(1) : t));
  }
  if (!url.isValid() || url.host().isEmpty() || (url.scheme() != "http" && url.scheme() != "https"))
    return {};
  return url;
}

DownloadClient::DownloadClient(Waiter& waiter, QObject* parent) : QObject(parent), m_waiter(waiter)
{
  m_nam.setProxy(QNetworkProxy::NoProxy);
  // Redirects are followed, but not from https down to http.
  m_nam.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
  connect(&m_nam, &QNetworkAccessManager::authenticationRequired, this, &DownloadClient::onAuthentication);
}

DownloadClient::~DownloadClient()
{
  Abort();
}

void DownloadClient::setCredentials(const QString& user, const QString& password)
{
  m_user = user;
  m_password = password;
  // Credentials Qt remembers from an earlier answer must not outlive a change.
  m_nam.clearAccessCache();
}

void DownloadClient::Abort()
{
  if (!m_reply)
    return;
  // Lets conclude and explainFailure tell this end from a stalled transfer, which also finishes as
  // a canceled operation.
  m_aborted = true;
  m_reply->abort();
}

void DownloadClient::onAuthentication(QNetworkReply* reply, QAuthenticator* auth)
{
  // Asked a second time for the same request: the server refused the
  // credentials. Leaving them empty ends the request with its 401.
  if (reply != m_reply || m_authTried || m_user.isEmpty())
    return;
  // The login goes out only when scheme, host and port all match the scope. Missing ports are
  // filled in first, so https without a port equals https with 443. A mismatch leaves m_authTried
  // false, so a later login request in the same transfer can still be answered.
  if (!m_scope.isEmpty()) {
    const QUrl at = reply->url();
    const int defaultPort = at.scheme() == "https" ? 443 : 80;
    if (at.scheme() != m_scope.scheme() || at.host().compare(m_scope.host(), Qt::CaseInsensitive) != 0 ||
        at.port(defaultPort) != m_scope.port(m_scope.scheme() == "https" ? 443 : 80))
      return;
  }
  m_authTried = true;
  auth->setUser(m_user);
  auth->setPassword(m_password);
}

void DownloadClient::fail(const QString& why)
{
  // The first reason stands; a later failure does not replace it.
  if (m_failure.isEmpty())
    m_failure = why;
  if (m_reply)
    m_reply->abort();
}

bool DownloadClient::beginDocument()
{
  m_begun = true;
  // This is the URL reached after redirects, so the name comes from there and not from the address
  // given to Get().
  const QUrl finalUrl = m_reply->url();
  QString why;
  const QString name =
      m_storeAs.isEmpty()
          ? DocumentName(finalUrl, m_reply->header(QNetworkRequest::ContentTypeHeader).toString(), &why)
          : m_storeAs;
  if (name.isEmpty()) {
    fail(why);
    return false;
  }
  m_result.fileName = name;
  m_result.filePath = QDir(m_folder).filePath(name);
  Q_EMIT documentBegin(name);
  if (!m_reply)
    return false; // aborted from a handler of documentBegin
  m_file = std::make_unique<CheckedSave>(m_result.filePath);
  if (!QDir().mkpath(m_folder)) {
    fail(QString("Cannot make the folder %1.").arg(QDir::toNativeSeparators(m_folder)));
    return false;
  }
  if (!m_file->open()) {
    fail(QString("Cannot write %1: %2").arg(QDir::toNativeSeparators(m_result.filePath), m_file->reason()));
    return false;
  }
  return true;
}

void DownloadClient::onReadyRead()
{
  if (!m_reply || !m_reply->isOpen())
    return;
  const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // Read before the status is tested, so an error page's bytes are taken from the reply and
  // dropped.
  const QByteArray data = m_reply->readAll();
  // Only a successful answer is a document; an error page is not stored.
  if (status < 200 || status > 299)
    return;
  if (!m_begun && !beginDocument())
    return;
  if (!m_file)
    return;
  // A mark stands for 8192 * 50 = 409600 bytes. Going from 400000 to 420000 bytes moves the count
  // from 0 to 1 and emits one mark; a large piece can cross several borders.
  const qint64 before = m_received / kBlockSize / kBlocksPerMark;
  m_received += data.size();
  // Tested before writing, so the piece that passes the limit is not written. A body of exactly
  // m_maxSize bytes is accepted.
  if (m_maxSize >= 0 && m_received > m_maxSize) {
    fail(QString("The file is larger than %1 bytes.").arg(m_maxSize));
    return;
  }
  if (!m_file->write(data)) {
    fail(QString("Cannot write %1: %2").arg(QDir::toNativeSeparators(m_result.filePath), m_file->reason()));
    return;
  }
  const qint64 after = m_received / kBlockSize / kBlocksPerMark;
  for (qint64 i = before; i < after; ++i)
    Q_EMIT progressMark();
}

DownloadResult DownloadClient::Get(const QUrl& url, const QString& folder, const QString& storeAs,
                                   qint64 maxSize)
{
  DownloadResult refused;
  refused.url = url;
  // Events run while Get() waits, so a handler can call it again; that call must return before it
  // touches the running transfer's members.
  if (m_reply) {
    refused.error = "Another download is running.";
    return refused;
  }
  if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https")) {
    refused.error = "Not an http or https address.";
    return refused;
  }
  m_result = DownloadResult{};
  m_result.url = url;
  m_folder = folder;
  m_storeAs = storeAs;
  m_maxSize = maxSize;
  m_received = 0;
  m_begun = false;
  m_authTried = false;
  m_aborted = false;
  m_failure.clear();

  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::UserAgentHeader, kUserAgent);
  request.setRawHeader("Accept", kAccept);
  request.setTransferTimeout(m_stallMs);
  QNetworkReply* reply = m_nam.get(request);
  m_reply = reply;
  bool finished = false;
  bool certificateSeen = false;
  connect(reply, &QNetworkReply::sslErrors, this, [&certificateSeen] { certificateSeen = true; });
  connect(reply, &QNetworkReply::encrypted, this, [&certificateSeen] { certificateSeen = true; });
  connect(reply, &QNetworkReply::readyRead, this, &DownloadClient::onReadyRead);
  connect(reply, &QNetworkReply::finished, this, [&finished] { finished = true; });
  // Waits in steps until finished comes. The lambdas above write into this call's locals, so
  // leaving earlier would leave them with dangling references.
  while (!finished)
    m_waiter.WaitUntil([&finished] { return finished; }, 1000);

  // What is still buffered belongs to the body (a short answer may come
  // with finished and no readyRead of its own).
  onReadyRead();
  // m_reply must still be set here, because conclude can call beginDocument and fail, which use
  // it. Clearing it afterwards lets the next Get() start.
  conclude(*reply, certificateSeen);
  m_file.reset();
  m_reply = nullptr;
  reply->deleteLater();
  return m_result;
}

void DownloadClient::conclude(QNetworkReply& reply, bool certificateSeen)
{
  const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // A connection dropped part-way is not always reported as an error: the
  // body must be as long as the server announced (unless it came compressed,
  // when the announced length is that of the compressed bytes).
  const QVariant announced = reply.header(QNetworkRequest::ContentLengthHeader);
  if (m_failure.isEmpty() && !m_aborted && status >= 200 && status <= 299 && announced.isValid() &&
      reply.rawHeader("Content-Encoding").isEmpty() && m_received < announced.toLongLong())
    fail(QString("The transfer ended after %1 of %2 bytes.").arg(m_received).arg(announced.toLongLong()));
  // Worked out after the length check, so 600 bytes of an announced 1000 count as failed even when
  // the reply has no error.
  const bool good = reply.error() == QNetworkReply::NoError && m_failure.isEmpty() && !m_aborted &&
                    status >= 200 && status <= 299;
  m_result.httpStatus = status;
  m_result.aborted = m_aborted;
  if (good && !m_begun)
    beginDocument(); // an empty body is a document too
  // m_failure is tested again because beginDocument just above can fail after good was set.
  if (good && m_file && m_failure.isEmpty()) {
    if (m_file->commit()) {
      m_result.ok = true;
      m_result.size = QFileInfo(m_result.filePath).size();
    } else {
      m_failure =
          QString("Cannot write %1: %2").arg(QDir::toNativeSeparators(m_result.filePath), m_file->reason());
    }
  } else if (m_file) {
    m_file->cancel();
  }
  if (!m_result.ok)
    explainFailure(reply, status, certificateSeen);
}

void DownloadClient::explainFailure(QNetworkReply& reply, int status, bool certificateSeen)
{
  // Our own reason comes first: fail() aborts the reply, whose error could then only tell of a
  // canceled operation.
  if (!m_failure.isEmpty())
    m_result.error = m_failure;
  else if (m_aborted)
    m_result.error = "Aborted.";
  else if (reply.error() != QNetworkReply::NoError)
    m_result.error = reply.errorString();
  else
    m_result.error = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
  // Status 0 with no certificate seen means the connection ended before any answer. A canceled
  // operation counts too unless Abort() caused it, which covers the stall timeout.
  m_result.noTlsAnswer = m_result.url.scheme() == "https" && status == 0 && !certificateSeen &&
                         (reply.error() == QNetworkReply::RemoteHostClosedError ||
                          reply.error() == QNetworkReply::SslHandshakeFailedError ||
                          (reply.error() == QNetworkReply::OperationCanceledError && !m_aborted));
}
