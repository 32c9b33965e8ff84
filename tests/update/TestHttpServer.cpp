/*
 * Answers HTTP requests inside the event loop of the test's own thread, so a test has to keep that
 * loop running while it waits. Each connection collects its bytes in a buffer, which is cut into
 * requests at the blank line; each request is recorded and answered before the next is taken. The
 * login is checked first, then the route is looked up, and anything else is a 404. Routes are
 * looked up per request, so they can be added after the start.
 */
#include "update/TestHttpServer.h"

#include <QFile>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpSocket>

TestHttpServer::TestHttpServer() : m_server(new QTcpServer(this)) {}

TestHttpServer::~TestHttpServer() = default;

bool TestHttpServer::start()
{
  // Connected here and not in the constructor, because startTls puts another server in place
  // first. With TLS this signal comes after the handshake, when the socket is ready for data.
  connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &TestHttpServer::onConnection);
  // Port 0 lets the system choose a free one, so port() and base() are useful only after this.
  return m_server->listen(QHostAddress::LocalHost, 0);
}

bool TestHttpServer::startTls(const QString& certFile, const QString& keyFile)
{
  QFile cert(certFile), key(keyFile);
  if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
    return false;
  QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
  conf.setLocalCertificate(QSslCertificate(&cert, QSsl::Pem));
  // The key has to be an RSA key; other kinds do not load here.
  conf.setPrivateKey(QSslKey(&key, QSsl::Rsa, QSsl::Pem));
  auto* tls = new QSslServer(this);
  tls->setSslConfiguration(conf);
  delete m_server;
  m_server = tls;
  m_tls = true;
  return start();
}

QString TestHttpServer::base() const
{
  return QString("%1://127.0.0.1:%2").arg(m_tls ? "https" : "http").arg(port());
}

void TestHttpServer::requireLogin(const QByteArray& user, const QByteArray& password)
{
  m_authorization = "Basic " + (user + ':' + password).toBase64();
}

void TestHttpServer::onConnection()
{
  while (QTcpSocket* s = m_server->nextPendingConnection()) {
    connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    // The buffer must outlive this call, as a request may arrive in several pieces; it is freed
    // together with its socket.
    auto* buffer = new QByteArray;
    connect(s, &QObject::destroyed, [buffer] { delete buffer; });
    connect(s, &QTcpSocket::readyRead, this, [this, s, buffer] {
      buffer->append(s->readAll());
      // Requests one after the other on a kept-alive connection.
      for (;;) {
        // A request ends at the blank line and no body is read, which suits GET.
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0)
          return;
        const QList<QByteArray> lines = buffer->left(end).split('\n');
        buffer->remove(0, end + 4);
        Request req;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        req.method = first.value(0);
        req.target = first.value(1);
        for (int i = 1; i < lines.size(); ++i) {
          const qsizetype colon = lines[i].indexOf(':');
          if (colon > 0)
            req.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
        }
        requests << req;
        answer(s, req);
        if (s->state() != QAbstractSocket::ConnectedState)
          return;
      }
    });
  }
}

void TestHttpServer::answer(QTcpSocket* s, const Request& req)
{
  Route r;
  if (!m_authorization.isEmpty() && req.headers.value("authorization") != m_authorization) {
    r.status = 401;
    r.contentType = "text/html";
    r.body = "<html><body>401 Unauthorized</body></html>";
  } else if (m_routes.contains(req.target)) {
    r = m_routes.value(req.target);
  } else {
    r.status = 404;
    r.contentType = "text/html";
    r.body = "<html><body>404 Not Found</body></html>";
  }
  QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + " Status\r\n";
  head += "Content-Type: " + r.contentType + "\r\n";
  // The full size even when less is sent, so the client can tell that a transfer was cut.
  head += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
  if (r.status == 401)
    head += "WWW-Authenticate: Basic realm=\"Velkaro\"\r\n";
  if (!r.location.isEmpty())
    head += "Location: " + r.location + "\r\n";
  head += "\r\n";
  s->write(head);
  // Checked before cutAfter, so it wins when both are set.
  if (r.holdAfter >= 0) {
    s->write(r.body.left(r.holdAfter));
    return;
  }
  if (r.cutAfter < 0) {
    s->write(r.body);
    return;
  }
  // Drop the line once the part is on its way, as a broken connection would.
  s->write(r.body.left(r.cutAfter));
  connect(s, &QTcpSocket::bytesWritten, s, [s] {
    // abort throws away what is not yet written, so it has to wait until nothing is left.
    if (s->bytesToWrite() == 0)
      s->abort();
  });
}
