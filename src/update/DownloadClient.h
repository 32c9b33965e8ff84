#pragma once
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>

class Waiter;
class QNetworkReply;
class CheckedSave;
class QAuthenticator;

// The name a download is stored under: the last part of the URL's path,
// percent-decoded, with ".pdf" added when the server calls it a PDF and
// it has no dot. The server picks that name, so it must stay a bare file
// name inside the downloads folder: a name that still holds "/" or "\"
// after decoding, or that is empty or only dots, or holds control
// characters, is refused (empty result, the reason in why).
QString DocumentName(const QUrl& url, const QString& contentType, QString* why = nullptr);

// The downloads folder: "Downloads" beside the program when the program's
// folder is writable (a portable install), else in the per-user data folder.
// Created when missing.
QString DefaultDownloadsFolder();
QString DownloadsFolderFor(const QString& programDir, const QString& userDataDir);

// The update server's address from the settings: "host", "host:port" or a
// URL with http or https (a bare host means https). Invalid: empty URL.
QUrl ServerBase(const QString& address);
// A URL from the version list, resolved against the server when it is
// relative. Only http and https are fetched.
QUrl ResolveUrl(const QUrl& server, const QString& text);

struct DownloadResult
{
  bool ok = false;
  bool aborted = false; // Abort() or the window closing
  int httpStatus = 0;   // 0 when no answer came (refused, timed out, refused name)
  QString error;        // the reason, for the lines after "Error "
  // An https address whose server ended the connection instead of a TLS
  // handshake: most likely one that speaks plain http only.
  bool noTlsAnswer = false;
  QUrl url;
  QString fileName; // stored name, also when the transfer failed after it was known
  QString filePath;
  qint64 size = 0;
};

// HTTP GETs into a folder, one at a time. The user agent is "Velkaro-Tool",
// the accepted types those of the boards' tool, no proxy is used; a user
// name and password are given when the server asks for them (basic or
// digest). The body goes to a temporary file in the target folder that is
// renamed when the transfer is complete, so a broken transfer never leaves
// a half file under the real name. Get() returns when the transfer ends;
// events keep running meanwhile (through the Waiter).
class DownloadClient : public QObject
{
  Q_OBJECT
public:
  static inline const QByteArray kUserAgent = "Velkaro-Tool";
  static inline const QByteArray kAccept =
      "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/pdf, */*";
  // Data is counted in blocks of this size; every 50th adds a progress mark.
  static constexpr qint64 kBlockSize = 8192;
  static constexpr int kBlocksPerMark = 50;

  explicit DownloadClient(Waiter& waiter, QObject* parent = nullptr);
  ~DownloadClient() override;

  void setCredentials(const QString& user, const QString& password);
  // The login belongs to this server (scheme, host and port); another
  // server that asks for one gets none. Empty: any server.
  void setCredentialScope(const QUrl& server) { m_scope = server; }
  // No data for this long ends a transfer as failed.
  void setStallTimeout(int ms) { m_stallMs = ms; }

  // storeAs: a fixed file name instead of the one from the URL (the version
  // list). maxSize: a larger body fails (-1: no limit).
  DownloadResult Get(const QUrl& url, const QString& folder, const QString& storeAs = {},
                     qint64 maxSize = -1);
  bool busy() const { return m_reply != nullptr; }
  void Abort();

Q_SIGNALS:
  // The server answered with a document, stored under name.
  void documentBegin(const QString& name);
  // Another 50 blocks arrived.
  void progressMark();

private:
  void onReadyRead();
  // After the reply finished: the file kept or dropped, the result filled in.
  void conclude(QNetworkReply& reply, bool certificateSeen);
  void explainFailure(QNetworkReply& reply, int status, bool certificateSeen);
  void onAuthentication(QNetworkReply* reply, QAuthenticator* auth);
  bool beginDocument();
  void fail(const QString& why);

  Waiter& m_waiter;
  QNetworkAccessManager m_nam;
  QString m_user;
  QString m_password;
  QUrl m_scope;
  int m_stallMs = 30000;

  // The running transfer.
  QNetworkReply* m_reply = nullptr;
  std::unique_ptr<CheckedSave> m_file;
  DownloadResult m_result;
  QString m_folder;
  QString m_storeAs;
  qint64 m_maxSize = -1;
  qint64 m_received = 0;
  bool m_begun = false;
  bool m_authTried = false;
  bool m_aborted = false;
  QString m_failure;
};
