#pragma once

#include <QNetworkProxyFactory>

namespace Payload {

// A proxy factory a download task can hand a fresh copy of to each run's network manager.
class ProxyFactory : public QNetworkProxyFactory
{
public:
    virtual ProxyFactory *clone() const = 0;
};

} // namespace Payload
