#pragma once

#include <QSslConfiguration>
#include <QTcpServer>

class HttpRouteTable;

// A small HTTP/1.1 server: accepts connections, plain or TLS, and serves each one with an
// HttpServerConnection from a shared HttpRouteTable. It has no thread of its own and no test
// dependency, so a program can run it on its own event loop:
//
//     HttpRouteTable routes;
//     routes.setRoute("/index.xml", HttpCannedResponse::ok(xml, "application/xml"));
//     HttpServerCore server(&routes, tls);   // a null QSslConfiguration serves plain HTTP
//     server.listen(QHostAddress::LocalHost, 8080);
//
// The route table must outlive the server.
class HttpServerCore : public QTcpServer
{
    Q_OBJECT
public:
    // TLS is on when `tls` has a local certificate and a private key.
    explicit HttpServerCore(HttpRouteTable *routes,
                            const QSslConfiguration &tls = QSslConfiguration(),
                            QObject *parent = nullptr);

    bool isSecure() const { return m_secure; }

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    HttpRouteTable *m_routes;
    QSslConfiguration m_tls;
    bool m_secure;
};
