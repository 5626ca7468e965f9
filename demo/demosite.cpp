/*
 * Serves the demo's files over HTTP or HTTPS on the loopback address and prints the requests it
 * receives. load() turns the configuration and the files into canned responses in m_routes,
 * listen() starts a server that answers from that table, and a timer then writes the recorded
 * requests to stdout. The server keeps a pointer to m_routes, so the table has to outlive it.
 */
#include "demo/demosite.h"

#include "tests/support/httpservercore.h"

#include <QFile>
#include <QHostAddress>
#include <QTextStream>

namespace {

const QByteArray kRoot = "/client/desktop/vedediz/";

QByteArray contentType(const QString &path)
{
    if (path.endsWith(QLatin1String(".7z")))
        return "application/x-7z-compressed";
    return "application/octet-stream";
}

// The request target as printable text: control bytes become '?'.
QByteArray printable(QByteArray text)
{
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative and be
    // replaced as if below 0x20. Bytes from 0x80 up pass unchanged.
    for (char &c : text) {
        if (uchar(c) < 0x20 || uchar(c) == 0x7f)
            c = '?';
    }
    return text;
}

} // namespace

DemoSite::DemoSite(QObject *parent) : QObject(parent)
{
    m_printer.setInterval(200);
    connect(&m_printer, &QTimer::timeout, this, &DemoSite::printRequests);
}

DemoSite::~DemoSite()
{
    delete m_server; // before the route table it uses
    // Prints what arrived since the last timer tick, which would otherwise be lost.
    printRequests();
}

bool DemoSite::load(const QList<DemoSetup::ServedFile> &files, const QByteArray &siteConfiguration,
                    int paceMs, int trickleMs, QString *error)
{
    m_routes.clearRoutes();
    m_routes.setRoute(kRoot + "plugin_config.php",
                      HttpCannedResponse::ok(siteConfiguration, "application/xml; charset=utf-8"));
    for (const DemoSetup::ServedFile &served : files) {
        QFile file(served.localPath);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1").arg(served.localPath);
            return false;
        }
        // The whole file is held in memory, so later changes on disk are not served until load()
        // runs again.
        HttpCannedResponse response = HttpCannedResponse::ok(file.readAll(), contentType(served.localPath));
        response.delayMs = paceMs;
        if (trickleMs > 0) {
            response.trickleBytes = 4096;
            response.trickleMs = trickleMs;
        }
        const QByteArray rel = served.relativePath.toUtf8();
        // kRoot already ends in a slash, so this path has a double one, as in "vedediz//a/b.7z".
        // The next route covers the single slash; both give the same response.
        m_routes.setRoute(kRoot + '/' + rel, response);
        m_routes.setRoute(kRoot + rel, response);
    }
    return true;
}

bool DemoSite::listen(quint16 port, const QSslConfiguration &tls, QString *error)
{
    delete m_server;
    m_server = new HttpServerCore(&m_routes, tls);
    if (!m_server->listen(QHostAddress::LocalHost, port)) {
        *error = QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(port).arg(m_server->errorString());
        return false;
    }
    m_printer.start();
    return true;
}

QString DemoSite::hostUrl() const
{
    if (!m_server)
        return QString();
    return QStringLiteral("%1://127.0.0.1:%2/client")
        .arg(m_server->isSecure() ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(m_server->serverPort());
}

void DemoSite::printRequests()
{
    // The server serves on this thread, so nothing arrives between reading and clearing.
    const QList<HttpRequestRecord> requests = m_routes.requests();
    if (requests.isEmpty())
        return;
    m_routes.clearRequests();
    QTextStream out(stdout);
    for (const HttpRequestRecord &r : requests)
        out << "demo site: " << printable(r.method) << ' ' << printable(r.target) << Qt::endl;
}
