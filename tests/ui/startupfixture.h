#pragma once

#include "tests/support/httptestserver.h"

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <memory>

// A machine for one start-up run: a temporary data folder ("APPDATA") and temporary folder
// ("TMPDIR"), a "WSConfig.xml" that points at a loopback server, and the site configuration that
// server answers with.
class StartupFixture
{
public:
    // A TLS server when `tls` is given (see TestCertificate::serverConfiguration).
    explicit StartupFixture(const QSslConfiguration &tls = QSslConfiguration());

    bool isValid() const { return m_valid; }
    HttpTestServer &server() { return *m_server; }
    QString root() const { return m_dir.path(); }
    QString dataFolder() const; // APPDATA/Kestrelgrid/Plugin-client
    QString tempFolder() const; // TMPDIR
    QString settingPath() const;

    static QByteArray siteXml(const QByteArray &updateInfo = QByteArray(), bool pluginEnabled = false);
    static QByteArray updateInfo(const QByteArray &version, const QByteArray &force,
                                 const QByteArray &fileName = "Addonwright-1.0.0.6.run",
                                 const QByteArray &content = "A new version 1.0.0.6 is available. Update now?");

    // Answers the site-configuration request with `xml`.
    void serveSite(const QByteArray &xml);
    // Writes "setting.json" with one installed plug-in, or `raw` bytes as they are.
    void writeInstalledSetting();
    void writeSetting(const QByteArray &raw);
    void writeConfig(const QByteArray &raw); // "WSConfig.xml" as it is

    // The child's environment: data folder, temporary folder, configuration folder, scan root.
    QProcessEnvironment environment() const;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<HttpTestServer> m_server;
    bool m_valid = false;
};
