/*
 * Runs an HttpServerCore on a separate thread and lets the test control it from its own. start()
 * waits for the thread to report its port, and stop() ends the thread's event loop and joins it.
 * The route table belongs to this object and not to the thread, so routes and logged requests
 * survive a stop and a new start.
 */
#include "tests/support/httptestserver.h"

#include "tests/support/httpservercore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSslKey>
#include <QThread>

#include <future>

HttpTestServer::HttpTestServer(const QSslConfiguration &tls)
    : m_tls(tls), m_secure(!tls.localCertificate().isNull() && !tls.privateKey().isNull())
{
}

HttpTestServer::~HttpTestServer()
{
    stop();
}

bool HttpTestServer::start()
{
    if (m_thread)
        return true;
    // Shared because the thread's function keeps its own copy and may still be using the promise
    // when start() returns.
    auto listening = std::make_shared<std::promise<quint16>>();
    std::future<quint16> port = listening->get_future();
    // The server object is made, run and destroyed on the thread, so its sockets never
    // cross threads.
    m_thread = QThread::create([this, listening] {
        HttpServerCore core(&m_routes, m_tls);
        // Port 0 lets the system pick a free port. As a real port is never 0, the promise can use
        // 0 to report failure.
        if (!core.listen(QHostAddress::LocalHost, 0)) {
            listening->set_value(0);
            return;
        }
        listening->set_value(core.serverPort());
        QEventLoop loop;
        loop.exec(); // ended by QThread::quit
    });
    m_thread->setObjectName(QStringLiteral("HttpTestServer"));
    m_thread->start();
    // Blocks until the thread has set the value, so the port is known and listening when start()
    // returns true.
    m_port = port.get();
    if (m_port == 0) {
        // The thread's function has returned, but the thread must still be joined and deleted
        // before start() can be tried again.
        stop();
        return false;
    }
    return true;
}

void HttpTestServer::stop()
{
    if (!m_thread)
        return;
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    m_port = 0;
}

QString HttpTestServer::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(m_secure ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(m_port);
}

QUrl HttpTestServer::url(const QString &pathAndQuery) const
{
    return QUrl(baseUrl() + pathAndQuery);
}

void HttpTestServer::setRoute(const QByteArray &path, const HttpCannedResponse &response)
{
    m_routes.setRoute(path, response);
}

void HttpTestServer::setFailingRoute(const QByteArray &path, int failures,
                                     const HttpCannedResponse &response,
                                     const HttpCannedResponse &failure)
{
    m_routes.setFailingRoute(path, failures, response, failure);
}

// Counts all requests in the log since it was last cleared, not only those that arrive during the
// call. If there are enough already, it returns true even with a timeout of 0.
bool HttpTestServer::waitForRequests(int count, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (m_routes.requestCount() < count) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Keeps the loop from using a full processor core when there are no events.
        QThread::msleep(1);
    }
    return true;
}
