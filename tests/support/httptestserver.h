#pragma once

#include "tests/support/httpexchange.h"
#include "tests/support/httproutetable.h"

#include <QSslConfiguration>
#include <QString>
#include <QUrl>

class QThread;

// A loopback HTTP/1.1 server for tests: listens on 127.0.0.1 at a free port and serves on a
// thread of its own, so code that blocks the test's thread (or runs its own event loop on a
// pool thread) is still answered.
//
//     HttpTestServer server;                       // or HttpTestServer server(cert.serverConfiguration());
//     QVERIFY(server.start());
//     server.setRoute("/a.xml", HttpCannedResponse::ok("<a/>", "application/xml"));
//     server.setRoute("/old", HttpCannedResponse::redirect(302, server.url("/a.xml").toEncoded()));
//     auto big = HttpCannedResponse::generated(200 << 20);  // generated while sending
//     big.framing = HttpCannedResponse::Chunked; big.cutAfter = 1 << 20;
//     ... get server.url("/a.xml") ...
//     QCOMPARE(server.requests().value(0).target, QByteArray("/a.xml"));
//
// Every answer closes its connection. Paths without a route get 404. Routes may be changed
// while the server runs. The destructor stops the server and drops open connections.
// See HttpCannedResponse for bodies, framing, delays, trickling, cuts and Basic challenges,
// and HttpRouteTable::setFailingRoute for a route that fails a number of times first.
class HttpTestServer
{
public:
    // TLS when `tls` has a local certificate and a private key (TestCertificate makes one).
    explicit HttpTestServer(const QSslConfiguration &tls = QSslConfiguration());
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer &) = delete;
    HttpTestServer &operator=(const HttpTestServer &) = delete;

    bool start(); // false when the server could not listen
    void stop();

    bool isSecure() const { return m_secure; }
    quint16 port() const { return m_port; }
    QString baseUrl() const; // "http://127.0.0.1:PORT" or "https://...", no trailing slash
    QUrl url(const QString &pathAndQuery) const; // baseUrl() + pathAndQuery (starting with '/')

    void setRoute(const QByteArray &path, const HttpCannedResponse &response);
    void setFailingRoute(const QByteArray &path, int failures, const HttpCannedResponse &response,
                         const HttpCannedResponse &failure =
                             HttpCannedResponse::withStatus(503, QByteArray(), "try again"));
    HttpRouteTable &routes() { return m_routes; }

    QList<HttpRequestRecord> requests() const { return m_routes.requests(); }
    int requestCount() const { return m_routes.requestCount(); }
    void clearRequests() { m_routes.clearRequests(); }
    // Runs the calling thread's events until `count` requests were received or the time is up.
    bool waitForRequests(int count, int timeoutMs = 5000) const;

private:
    HttpRouteTable m_routes;
    QSslConfiguration m_tls;
    bool m_secure;
    quint16 m_port = 0;
    QThread *m_thread = nullptr;
};
