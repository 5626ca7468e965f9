/*
 * Turns each accepted descriptor into a socket and hands it to a connection object that lives on
 * the server's thread and deletes itself when done.
 */
#include "tests/support/httpservercore.h"

#include "tests/support/httproutetable.h"
#include "tests/support/httpserverconnection.h"

#include <QSslKey>
#include <QSslSocket>

HttpServerCore::HttpServerCore(HttpRouteTable *routes, const QSslConfiguration &tls,
                               QObject *parent)
    : QTcpServer(parent), m_routes(routes), m_tls(tls),
      m_secure(!tls.localCertificate().isNull() && !tls.privateKey().isNull())
{
    if (m_secure)
        m_tls.setPeerVerifyMode(QSslSocket::VerifyNone); // clients present no certificate
}

void HttpServerCore::incomingConnection(qintptr socketDescriptor)
{
    QTcpSocket *socket = m_secure ? new QSslSocket : new QTcpSocket;
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    // Created before the handshake starts, so its signal connections are in place from the
    // beginning. As children of the server, connections still open are destroyed with it.
    new HttpServerConnection(socket, m_routes, m_secure, this);
    if (m_secure) {
        auto *ssl = static_cast<QSslSocket *>(socket);
        ssl->setSslConfiguration(m_tls);
        ssl->startServerEncryption();
    }
}
