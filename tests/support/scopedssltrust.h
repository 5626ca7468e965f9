#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>

// Adds certificate authorities to the process's default TLS configuration for the lifetime
// of the object, so every request made meanwhile (on any thread) trusts them; the previous
// default comes back on destruction. Create it before the requests start.
class ScopedSslTrust
{
public:
    explicit ScopedSslTrust(const QList<QSslCertificate> &authorities);
    ~ScopedSslTrust();
    ScopedSslTrust(const ScopedSslTrust &) = delete;
    ScopedSslTrust &operator=(const ScopedSslTrust &) = delete;

private:
    QSslConfiguration m_previous;
};
