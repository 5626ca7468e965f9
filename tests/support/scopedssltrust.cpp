/*
 * Swaps the default TLS configuration for an extended copy and later puts the kept one back, so
 * nested objects must end in reverse order.
 */
#include "tests/support/scopedssltrust.h"

ScopedSslTrust::ScopedSslTrust(const QList<QSslCertificate> &authorities)
    : m_previous(QSslConfiguration::defaultConfiguration())
{
    QSslConfiguration conf = m_previous;
    conf.addCaCertificates(authorities);
    QSslConfiguration::setDefaultConfiguration(conf);
}

ScopedSslTrust::~ScopedSslTrust()
{
    QSslConfiguration::setDefaultConfiguration(m_previous);
}
