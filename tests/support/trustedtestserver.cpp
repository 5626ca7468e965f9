/*
 * Ties a certificate, trust in its authority and an HTTPS server together.
 */
#include "tests/support/trustedtestserver.h"

// m_cert is declared first, so it is complete when the other two initializers read it.
TrustedTestServer::TrustedTestServer()
    : m_trust(m_cert.caCertificates())
    , m_server(m_cert.serverConfiguration())
{
}

bool TrustedTestServer::start()
{
    if (!m_cert.isValid()) {
        m_error = m_cert.errorString();
        return false;
    }
    if (!m_server.start()) {
        m_error = QStringLiteral("the test server did not start");
        return false;
    }
    return true;
}
