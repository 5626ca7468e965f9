#pragma once

#include "tests/support/httptestserver.h"
#include "tests/support/scopedssltrust.h"
#include "tests/support/testcertificate.h"

#include <QString>

// A loopback HTTPS server with a certificate authority of its own, which every request of this
// process trusts while the object lives.
//
//     TrustedTestServer https;
//     QVERIFY2(https.start(), qPrintable(https.errorString()));
//     HttpTestServer &server = https.server();
class TrustedTestServer
{
public:
    TrustedTestServer();
    TrustedTestServer(const TrustedTestServer &) = delete;
    TrustedTestServer &operator=(const TrustedTestServer &) = delete;

    // Starts listening; false, with errorString(), when the certificate or the server failed.
    bool start();
    QString errorString() const { return m_error; }

    HttpTestServer &server() { return m_server; }

private:
    TestCertificate m_cert;
    ScopedSslTrust m_trust;
    HttpTestServer m_server;
    QString m_error;
};
