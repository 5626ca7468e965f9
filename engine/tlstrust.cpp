/*
 * Extends the default TLS configuration with the certificate authorities of a PEM file that the
 * environment names. The present list and the file's certificates are joined first and then set as
 * the process-wide default, which connections without a configuration of their own pick up.
 */
#include "engine/tlstrust.h"

#include "tools/log/logcall.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>

const char *const TrustedAuthoritiesEnv = "SSL_CERT_FILE";

int trustAuthoritiesFromEnvironment()
{
    const QString path = qEnvironmentVariable(TrustedAuthoritiesEnv);
    if (path.isEmpty())
        return 0;

    QList<QSslCertificate> added;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        added = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    // A file that cannot be opened leaves the list empty as well, so it ends in the same error,
    // with the default configuration untouched.
    if (added.isEmpty()) {
        LOGBOOK_ERROR("[trustAuthoritiesFromEnvironment] no certificate in %s=%s", TrustedAuthoritiesEnv,
                      path.toLocal8Bit().constData());
        return 0;
    }

    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    // While the system's authorities are loaded on demand the list is empty, and a list set
    // here would replace them: take them explicitly.
    QList<QSslCertificate> authorities = conf.caCertificates();
    if (authorities.isEmpty())
        authorities = QSslConfiguration::systemCaCertificates();
    authorities += added;
    conf.setCaCertificates(authorities);
    QSslConfiguration::setDefaultConfiguration(conf);
    LOGBOOK_INFO("[trustAuthoritiesFromEnvironment] trusting %d certificate authorities from %s", int(added.size()),
                 path.toLocal8Bit().constData());
    return added.size();
}
