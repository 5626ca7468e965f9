#pragma once

#include "tests/support/httpexchange.h"

#include <QObject>
#include <QTimer>

class QTcpSocket;
class HttpRouteTable;

// Serves one accepted connection: reads one request, asks the route table for the answer,
// sends it (delays, trickling, chunking, cuts) and closes the connection. Deletes itself,
// with the socket it owns, once the connection is closed.
class HttpServerConnection : public QObject
{
    Q_OBJECT
public:
    // Takes ownership of `socket`, which is connected (and, for TLS, encrypting).
    HttpServerConnection(QTcpSocket *socket, HttpRouteTable *routes, bool secure,
                         QObject *parent = nullptr);

private:
    enum State { ReadingHead, ReadingBody, Waiting, Sending, Closing };

    void onReadyRead();
    bool parseHead(const QByteArray &head);
    void dispatch();
    void startResponse();
    void pump();
    void finish(bool cut);
    void closeWithoutAlert();
    void onCloseTimer();
    qint64 pendingBytes() const;
    void fail(int status);

    QTcpSocket *m_socket;
    HttpRouteTable *m_routes;
    State m_state = ReadingHead;
    QByteArray m_buffer;
    qint64 m_bodyExpected = 0;
    HttpRequestRecord m_request;
    HttpCannedResponse m_response;
    bool m_sendBody = true;
    qint64 m_sent = 0;
    qint64 m_limit = 0;
    QTimer m_trickle;
    QTimer m_closeTimer;
};
