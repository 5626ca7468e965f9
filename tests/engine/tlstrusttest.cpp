/*
 * Checks that trustAuthoritiesFromEnvironment() adds the authorities in the PEM file named by an
 * environment variable to the process's default TLS configuration. One HTTPS server, with a
 * certificate from the test's own authority, serves all rows. Each row prepares the file and the
 * variable, then requests the same route before and after the call: the first request must fail,
 * the second must succeed exactly when authorities were added. The environment and the default
 * configuration are process-wide, so each row puts both back.
 */
#include "engine/tlstrust.h"
#include "tests/support/httptestserver.h"
#include "tests/support/loglinecapture.h"
#include "tests/support/testcertificate.h"
#include "tests/support/testregistry.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// GET over the default TLS configuration; true when the answer arrived without error.
bool fetch(const QUrl &url)
{
    // A new manager for each call keeps no connection from an earlier request, so each fetch makes
    // its own handshake under the current default configuration.
    QNetworkAccessManager manager;
    QNetworkReply *reply = manager.get(QNetworkRequest(url));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // wait() sees only later emissions, so the count is checked first. A timeout gives false even
    // though error() may still be NoError.
    const bool ok = (finished.count() > 0 || finished.wait(20000)) && reply->error() == QNetworkReply::NoError;
    reply->deleteLater();
    return ok;
}

} // namespace

class TlsTrustTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        LogLineCapture::instance();
        QVERIFY2(m_cert.isValid(), qPrintable(m_cert.errorString()));
        m_server.reset(new HttpTestServer(m_cert.serverConfiguration()));
        QVERIFY(m_server->start());
        m_server->setRoute("/a", HttpCannedResponse::ok("a"));
    }

    void trust_data()
    {
        QTest::addColumn<QByteArray>("content"); // null: the variable names no file
        QTest::addColumn<bool>("setVariable");
        QTest::addColumn<int>("added");
        QTest::newRow("unset") << QByteArray() << false << 0;
        QTest::newRow("missing file") << QByteArray() << true << 0;
        QTest::newRow("not PEM") << QByteArray("no certificate here\n") << true << 0;
        QTest::newRow("authority") << m_cert.caCertificate().toPem() << true << 1;
        // The server's authority comes second: a reader stopping at the first certificate would
        // return 1, not 2, and the later fetch would fail.
        QTest::newRow("authority among others")
            << (TestCertificate().caCertificate().toPem() + m_cert.caCertificate().toPem()) << true << 2;
    }

    // The file's authorities are trusted for every later request, and the system's stay.
    void trust()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, setVariable);
        QFETCH(int, added);

        const QSslConfiguration previous = QSslConfiguration::defaultConfiguration();
        // Kept apart from the value so that a variable set to nothing is restored as set, not
        // removed.
        const bool wasSet = qEnvironmentVariableIsSet(TrustedAuthoritiesEnv);
        const QByteArray saved = qgetenv(TrustedAuthoritiesEnv);
        // Runs on the early returns of failed checks too, so no row leaks its trust into the next.
        auto restore = qScopeGuard([&] {
            QSslConfiguration::setDefaultConfiguration(previous);
            if (wasSet)
                qputenv(TrustedAuthoritiesEnv, saved);
            else
                qunsetenv(TrustedAuthoritiesEnv);
        });

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("authorities.pem"));
        if (!content.isNull()) {
            // Leaving this scope closes the file, so its bytes are on disk before the call reads
            // them.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        if (setVariable)
            qputenv(TrustedAuthoritiesEnv, QFile::encodeName(path));
        else
            qunsetenv(TrustedAuthoritiesEnv);

        // Without this failure first, a later success would not show that the call made the
        // difference.
        QVERIFY(!fetch(m_server->url(QStringLiteral("/a"))));
        LogLineCapture::instance().clear();
        QCOMPARE(trustAuthoritiesFromEnvironment(), added);
        QCOMPARE(fetch(m_server->url(QStringLiteral("/a"))), added > 0);

        if (added > 0) {
            const QList<QSslCertificate> now = QSslConfiguration::defaultConfiguration().caCertificates();
            const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
            for (const QSslCertificate &c : system)
                QVERIFY2(now.contains(c), "a system authority was dropped");
            QVERIFY(LogLineCapture::instance().waitForLine(QStringLiteral(
                "[trustAuthoritiesFromEnvironment] trusting %1 certificate authorities from ").arg(added)));
        } else if (setVariable) {
            QVERIFY(LogLineCapture::instance().waitForLine(
                QStringLiteral("LOG_ERROR [trustAuthoritiesFromEnvironment] no certificate in SSL_CERT_FILE=")));
        } else {
            QVERIFY(LogLineCapture::instance().lines().isEmpty());
        }
    }

private:
    TestCertificate m_cert;
    // Declared after m_cert, so the server is destroyed before the certificate.
    std::unique_ptr<HttpTestServer> m_server;
};

AW_TEST_CLASS(TlsTrustTest)
#include "tlstrusttest.moc"
