#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>
#include <QTemporaryDir>

// A throw-away certificate authority and a server certificate it signed for 127.0.0.1 and
// localhost, made with the openssl command in a temporary folder (removed with the object).
// Each object is a different authority, so a second one serves as an untrusted certificate.
//
//     TestCertificate cert;
//     QVERIFY2(cert.isValid(), qPrintable(cert.errorString()));
//     HttpTestServer server(cert.serverConfiguration());
//     ScopedSslTrust trust(cert.caCertificates());   // requests of this process trust it
class TestCertificate
{
public:
    TestCertificate();

    bool isValid() const { return m_valid; }
    QString errorString() const { return m_error; }

    QSslCertificate caCertificate() const { return m_ca; }
    QList<QSslCertificate> caCertificates() const { return {m_ca}; }
    QSslCertificate certificate() const { return m_certificate; }
    QSslKey privateKey() const { return m_key; }

    // For HttpTestServer / HttpServerCore: this certificate and key.
    QSslConfiguration serverConfiguration() const;
    // For one request: the default configuration with this authority added.
    QSslConfiguration clientConfiguration() const;

private:
    bool run(const QStringList &arguments);
    bool make();

    QTemporaryDir m_dir;
    bool m_valid = false;
    QString m_error;
    QSslCertificate m_ca;
    QSslCertificate m_certificate;
    QSslKey m_key;
};
