/*
 * Creates a certificate authority and a server certificate signed by it, using the openssl program
 * in a temporary folder, and supplies TLS configurations for both ends of a test connection. The
 * constructor does all the work: make runs three commands that pass files to each other by name,
 * then loads the results. The first failure stops it and leaves the reason in m_error.
 */
#include "tests/support/testcertificate.h"

#include <QFile>
#include <QProcess>

namespace {
QByteArray readAll(const QString &path)
{
    // An unreadable file gives an empty array, hence a null certificate or key, which the check at
    // the end of make catches.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

TestCertificate::TestCertificate()
{
    m_valid = make();
}

bool TestCertificate::run(const QStringList &arguments)
{
    QProcess openssl;
    // Lets the commands name their files without a path, such as ca.pem.
    openssl.setWorkingDirectory(m_dir.path());
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    // waitForFinished also returns false when the program could not be started, so a missing
    // openssl ends up here, with errorString giving the cause. For a non-zero exit code the useful
    // text is in the merged output.
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit
        || openssl.exitCode() != 0) {
        m_error = QStringLiteral("openssl %1 failed: %2 %3")
                      .arg(arguments.value(0), openssl.errorString(),
                           QString::fromLocal8Bit(openssl.readAll()));
        return false;
    }
    return true;
}

bool TestCertificate::make()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    // -nodes leaves the private keys unencrypted, so neither the signing step nor QSslKey needs a
    // passphrase.
    const QStringList ecKey = {QStringLiteral("-newkey"), QStringLiteral("ec"),
                               QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                               QStringLiteral("-nodes")};
    QFile ext(m_dir.filePath(QStringLiteral("server.ext")));
    if (!ext.open(QIODevice::WriteOnly)
        || ext.write("basicConstraints=critical,CA:FALSE\n"
                     "keyUsage=critical,digitalSignature,keyEncipherment\n"
                     "extendedKeyUsage=serverAuth\n"
                     "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost\n") < 0) {
        m_error = QStringLiteral("cannot write the extension file");
        return false;
    }
    // Flushes the buffered text to disk before openssl reads the file.
    ext.close();

    // With -x509 the request signs itself and becomes the authority's certificate. CA:TRUE and
    // keyCertSign are what let a verifier accept it as an issuer.
    if (!run(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey
             + QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"),
                           QStringLiteral("-out"), QStringLiteral("ca.pem"),
                           QStringLiteral("-days"), QStringLiteral("30"),
                           QStringLiteral("-subj"), QStringLiteral("/CN=Addonwright Test CA"),
                           QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                           QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")}))
        return false;
    // Without -x509 this yields a key and a signing request, which the next command turns into a
    // certificate.
    if (!run(QStringList{QStringLiteral("req")} + ecKey
             + QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"),
                           QStringLiteral("-out"), QStringLiteral("server.csr"),
                           QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")}))
        return false;
    // Needs the files of both earlier commands. -CAcreateserial makes the serial number file that
    // a fresh folder lacks.
    if (!run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
              QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
              QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
              QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-extfile"),
              QStringLiteral("server.ext"), QStringLiteral("-out"), QStringLiteral("server.pem")}))
        return false;

    m_ca = QSslCertificate(readAll(m_dir.filePath(QStringLiteral("ca.pem"))), QSsl::Pem);
    m_certificate = QSslCertificate(readAll(m_dir.filePath(QStringLiteral("server.pem"))), QSsl::Pem);
    // The algorithm has to match the -newkey type above; reading this key as RSA would give a null
    // key.
    m_key = QSslKey(readAll(m_dir.filePath(QStringLiteral("server.key"))), QSsl::Ec, QSsl::Pem);
    if (m_ca.isNull() || m_certificate.isNull() || m_key.isNull()) {
        m_error = QStringLiteral("cannot read the generated certificate or key");
        return false;
    }
    return true;
}

QSslConfiguration TestCertificate::serverConfiguration() const
{
    // A copy, so the process-wide default stays as it is.
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setLocalCertificate(m_certificate);
    conf.setPrivateKey(m_key);
    // The server asks the client for no certificate, so only the server's identity is checked.
    conf.setPeerVerifyMode(QSslSocket::VerifyNone);
    return conf;
}

QSslConfiguration TestCertificate::clientConfiguration() const
{
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    // Adds to the default authorities instead of replacing them.
    conf.addCaCertificates(caCertificates());
    return conf;
}
