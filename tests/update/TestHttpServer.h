#pragma once
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTcpServer>

// A small HTTP/1.1 server on 127.0.0.1 for the tests: it serves fixed
// answers by path, asks for basic authentication when told to, and can
// break a transfer in the middle. Every request is recorded.
class TestHttpServer : public QObject
{
  Q_OBJECT
public:
  struct Route
  {
    int status = 200;
    QByteArray contentType = "application/octet-stream";
    QByteArray body;
    // Announce the whole body, send this many bytes of it, then drop the
    // connection (-1: send it all).
    qint64 cutAfter = -1;
    // Announce the whole body, send this many bytes, then send nothing more
    // and keep the line open (-1: send it all).
    qint64 holdAfter = -1;
    QByteArray location; // for redirects
  };
  struct Request
  {
    QByteArray method;
    QByteArray target;                     // as sent, not decoded
    QHash<QByteArray, QByteArray> headers; // names in lower case
  };

  TestHttpServer();
  ~TestHttpServer() override;
  bool start();
  // https with this certificate and key (PEM files) instead of http.
  bool startTls(const QString& certFile, const QString& keyFile);
  quint16 port() const { return m_server->serverPort(); }
  // "http://127.0.0.1:<port>" (https with TLS)
  QString base() const;

  // path: the request target as sent (no decoding), e.g. "/files/VL-Versions.txt".
  void route(const QByteArray& path, const Route& r) { m_routes[path] = r; }
  void serve(const QByteArray& path, const QByteArray& body, const QByteArray& type = "text/plain")
  {
    Route r;
    r.body = body;
    r.contentType = type;
    m_routes[path] = r;
  }
  // Requests without these credentials get a 401 with a basic challenge.
  void requireLogin(const QByteArray& user, const QByteArray& password);

  QList<Request> requests;

private:
  void onConnection();
  void answer(class QTcpSocket* s, const Request& req);

  QTcpServer* m_server = nullptr;
  bool m_tls = false;
  QMap<QByteArray, Route> m_routes;
  QByteArray m_authorization; // the expected header value; empty: open
};
