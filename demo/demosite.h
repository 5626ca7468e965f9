#pragma once

#include "demo/demosetup.h"
#include "tests/support/httproutetable.h"

#include <QByteArray>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>

class HttpServerCore;

// The demo distribution site: answers the program's site-configuration request and serves the
// packages and installers at the paths the program builds from its host URL
// "<scheme>://127.0.0.1:<port>/client":
//
//   /client/desktop/vedediz/plugin_config.php?...   the site configuration
//   /client/desktop/vedediz//<download_path>/<file> a package or installer (the program puts two
//                                                    slashes there; one slash is served as well)
//
// Every other path gets 404. Each request is printed on standard output.
class DemoSite : public QObject
{
    Q_OBJECT
public:
    explicit DemoSite(QObject *parent = nullptr);
    ~DemoSite() override;

    // Loads the files and the configuration into the route table; each file is answered
    // `paceMs` milliseconds after its request, and trickled in pieces of 4 KiB `trickleMs` apart
    // when that is above 0.
    bool load(const QList<DemoSetup::ServedFile> &files, const QByteArray &siteConfiguration, int paceMs, int trickleMs,
              QString *error);
    // Listens on 127.0.0.1 (port 0: any free port); TLS when `tls` has a certificate and key.
    bool listen(quint16 port, const QSslConfiguration &tls, QString *error);

    QString hostUrl() const; // "https://127.0.0.1:<port>/client" (or http)

private:
    void printRequests();

    HttpRouteTable m_routes;
    HttpServerCore *m_server = nullptr;
    QTimer m_printer;
};
