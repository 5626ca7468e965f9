/*
 * Carries one HTTP exchange over a socket as a state machine driven by socket signals and timers.
 * onReadyRead() collects the head and body, dispatch() fetches the answer, startResponse() writes
 * the head, and pump() sends the body in pieces until finish() closes. pump() may be called at any
 * time by several signals, so it relies on m_state, m_sent and m_limit to know whether and where
 * to go on. Requests that can't be read skip the route table and end in fail().
 */
#include "tests/support/httpserverconnection.h"

#include "tests/support/httproutetable.h"

#include <QSslSocket>
#include <QTcpSocket>

#include <limits>

#include <sys/socket.h>

namespace {
const int kMaxHead = 1 << 20;
const qint64 kMaxRequestBody = 64 << 20;
const qint64 kPiece = 64 * 1024;
// Once this much is waiting to go out, pump() stops adding more, so a huge generated body never
// has to fit in memory.
const qint64 kHighWater = 256 * 1024;
} // namespace

HttpServerConnection::HttpServerConnection(QTcpSocket *socket, HttpRouteTable *routes,
                                           bool secure, QObject *parent)
    : QObject(parent), m_socket(socket), m_routes(routes)
{
    m_request.secure = secure;
    m_socket->setParent(this);
    m_trickle.setSingleShot(true);
    connect(&m_trickle, &QTimer::timeout, this, &HttpServerConnection::pump);
    m_closeTimer.setSingleShot(true);
    connect(&m_closeTimer, &QTimer::timeout, this, &HttpServerConnection::onCloseTimer);
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpServerConnection::onReadyRead);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &HttpServerConnection::pump);
    // On TLS, pendingBytes() also counts encrypted data, so pump() must be woken when that drains
    // as well.
    if (auto *ssl = qobject_cast<QSslSocket *>(m_socket))
        connect(ssl, &QSslSocket::encryptedBytesWritten, this, &HttpServerConnection::pump);
    connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    // An error that leaves the socket connected is ignored. One that leaves it unconnected,
    // perhaps without a disconnected signal, must still delete this object.
    connect(m_socket, &QAbstractSocket::errorOccurred, this, [this] {
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            deleteLater();
    });
    // Data that arrived before the connections above were made may not be announced again. Reading
    // it from the event loop lets the constructor's caller finish first.
    if (m_socket->bytesAvailable() > 0)
        QTimer::singleShot(0, this, &HttpServerConnection::onReadyRead);
}

void HttpServerConnection::onReadyRead()
{
    if (m_state != ReadingHead && m_state != ReadingBody) {
        m_socket->readAll(); // one request per connection; the rest is ignored
        return;
    }
    m_buffer += m_socket->readAll();
    if (m_state == ReadingHead) {
        const int end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            // The limit applies only while the blank line is still missing.
            if (m_buffer.size() > kMaxHead)
                fail(431);
            return;
        }
        if (!parseHead(m_buffer.left(end))) {
            fail(400);
            return;
        }
        // What follows the blank line is the start of the body. Going on without returning
        // matters, as the whole body may have come with the head and no further signal would
        // follow.
        m_buffer.remove(0, end + 4);
        m_state = ReadingBody;
    }
    // Without a Content-Length the expected size is 0, so the request is dispatched at once.
    if (m_buffer.size() < m_bodyExpected)
        return;
    m_request.body = m_buffer.left(int(m_bodyExpected));
    m_buffer.clear();
    dispatch();
}

bool HttpServerConnection::parseHead(const QByteArray &head)
{
    const QList<QByteArray> lines = head.split('\n');
    // trimmed() removes the '\r' that splitting at '\n' leaves. "GET /a?x=1 HTTP/1.1" gives three
    // parts; a doubled space would give an empty fourth one and be refused.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3)
        return false;
    m_request.method = requestLine.at(0);
    m_request.target = requestLine.at(1);
    m_request.version = requestLine.at(2);
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const int colon = line.indexOf(':');
        if (colon <= 0)
            return false;
        m_request.headers.append(qMakePair(line.left(colon).trimmed(), line.mid(colon + 1).trimmed()));
    }
    if (!m_request.header("Transfer-Encoding").isEmpty())
        return false; // chunked request bodies are not needed by any test
    // Stays true for an absent length; toLongLong() clears it for text that is not a number.
    bool ok = true;
    const QByteArray length = m_request.header("Content-Length");
    m_bodyExpected = length.isEmpty() ? 0 : length.toLongLong(&ok);
    return ok && m_bodyExpected >= 0 && m_bodyExpected <= kMaxRequestBody;
}

void HttpServerConnection::dispatch()
{
    // Set before the delay, so that data arriving meanwhile is discarded and pump() stays idle.
    // The timer has this object as its context and does not fire once it is deleted.
    m_state = Waiting;
    m_response = m_routes->answer(m_request);
    if (m_response.delayMs > 0)
        QTimer::singleShot(m_response.delayMs, this, &HttpServerConnection::startResponse);
    else
        startResponse();
}

void HttpServerConnection::startResponse()
{
    const HttpCannedResponse &r = m_response;
    // These answers never have a body, but their headers go out as usual, Content-Length included.
    m_sendBody = m_request.method != "HEAD" && r.status != 204 && r.status != 304;

    QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + r.reasonPhrase() + "\r\n";
    if (r.endlessHead) {
        // Sent until the client goes: a header value that never reaches its line end.
        m_socket->write(head + "X-Endless: ");
        m_state = Sending;
        m_sent = 0;
        m_limit = std::numeric_limits<qint64>::max();
        pump();
        return;
    }
    // A Content-Length set on the route is sent as it stands, even if it differs from the body,
    // and suppresses the computed one.
    bool ownLength = false;
    for (const auto &h : r.headers) {
        head += h.first + ": " + h.second + "\r\n";
        if (h.first.compare("Content-Length", Qt::CaseInsensitive) == 0)
            ownLength = true;
    }
    if (r.framing == HttpCannedResponse::ContentLength && !ownLength)
        head += "Content-Length: " + QByteArray::number(r.bodySize()) + "\r\n";
    else if (r.framing == HttpCannedResponse::Chunked && m_sendBody)
        head += "Transfer-Encoding: chunked\r\n";
    head += "Connection: close\r\n\r\n";
    m_socket->write(head);

    m_state = Sending;
    m_sent = 0;
    m_limit = m_sendBody ? r.bodySize() : 0;
    // A cut lowers only the limit, not the announced length: a body of 1000 bytes with cutAfter
    // 100 says 1000 and sends 100.
    if (r.cutAfter >= 0)
        m_limit = qMin(m_limit, r.cutAfter);
    pump();
}

// On TLS, data waits twice: as plain bytes not yet encrypted, and as encrypted bytes not yet
// handed to the system.
qint64 HttpServerConnection::pendingBytes() const
{
    qint64 pending = m_socket->bytesToWrite();
    if (auto *ssl = qobject_cast<QSslSocket *>(m_socket))
        pending += ssl->encryptedBytesToWrite();
    return pending;
}

void HttpServerConnection::pump()
{
    if (m_state != Sending)
        return;
    const HttpCannedResponse &r = m_response;
    const bool trickle = r.trickleBytes > 0;
    while (m_sent < m_limit) {
        // While trickling, bytesWritten also calls this function; the running timer keeps it from
        // sending the next piece early.
        if (trickle ? m_trickle.isActive() : pendingBytes() >= kHighWater)
            return; // resumed by the timer or by bytesWritten
        // Without trickling, 150 KiB go out as 64, 64 and 22 KiB. The result is never 0 here,
        // which matters for chunked framing, where an empty chunk ends the body.
        const qint64 n = qMin(trickle ? qint64(r.trickleBytes) : kPiece, m_limit - m_sent);
        const QByteArray piece = r.endlessHead ? QByteArray(int(n), 'a') : r.bodyPiece(m_sent, n);
        // A chunk is its size in hexadecimal, a line end, the data and another line end; 64 KiB
        // starts with "10000".
        if (r.framing == HttpCannedResponse::Chunked && !r.endlessHead)
            m_socket->write(QByteArray::number(n, 16) + "\r\n" + piece + "\r\n");
        else
            m_socket->write(piece);
        m_sent += n;
        if (trickle && m_sent < m_limit) {
            m_trickle.start(r.trickleMs);
            return;
        }
    }
    // With a Content-Length, a cut at or past the full size changes nothing. With chunked framing
    // it still counts, as the body then lacks its final chunk.
    const bool cut = r.cutAfter >= 0 && m_sendBody
                     && (r.cutAfter < r.bodySize() || r.framing == HttpCannedResponse::Chunked);
    finish(cut);
}

void HttpServerConnection::finish(bool cut)
{
    // The zero-size chunk tells the client that the body is complete, so a cut answer must go
    // without it.
    if (!cut && m_sendBody && m_response.framing == HttpCannedResponse::Chunked)
        m_socket->write("0\r\n\r\n");
    m_state = Closing;
    if (!m_response.tlsCloseAlert && qobject_cast<QSslSocket *>(m_socket))
        closeWithoutAlert();
    else
        m_socket->disconnectFromHost();
}

void HttpServerConnection::closeWithoutAlert()
{
    // Once everything is handed to the system, end the TCP stream under the TLS layer: the
    // client gets all the data and then the end of the connection, but no close_notify. Checked
    // from the event loop, as the socket encrypts and hands over its data in steps.
    if (m_closeTimer.isActive())
        return;
    m_closeTimer.start(pendingBytes() > 0 ? 10 : 0);
}

void HttpServerConnection::onCloseTimer()
{
    if (pendingBytes() > 0 || m_socket->socketDescriptor() < 0) {
        closeWithoutAlert();
        return;
    }
    ::shutdown(int(m_socket->socketDescriptor()), SHUT_RDWR);
}

// Answers without asking the route table, so the request is not logged. m_sendBody is cleared to
// keep finish() from writing a final chunk. A 431 has no entry in standardReason() and is sent
// with the phrase "Status".
void HttpServerConnection::fail(int status)
{
    m_state = Sending;
    m_response = HttpCannedResponse::withStatus(status);
    m_sendBody = false;
    m_socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + m_response.reasonPhrase()
                    + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    finish(false);
}
