/*
 * Carries an unanswered request for credentials out of a run as an exception, together with the
 * proxy or the download it concerns. The thrower sets that proxy or item after construction; until
 * then both hold default values.
 */
#include "download/authenticationrequiredexception.h"

namespace Payload {

AuthenticationRequiredException::AuthenticationRequiredException(Type type, const QString &message)
    : TaskException(message)
    , m_type(type)
{
}

AuthenticationRequiredException::~AuthenticationRequiredException() noexcept = default;

// Throws as this class, not as its base, so a handler can still read the proxy and item.
void AuthenticationRequiredException::raise() const
{
    AuthenticationRequiredException copy(*this);
    throw copy;
}

AuthenticationRequiredException *AuthenticationRequiredException::clone() const
{
    return new AuthenticationRequiredException(*this);
}

AuthenticationRequiredException::Type AuthenticationRequiredException::type() const
{
    return m_type;
}

QNetworkProxy AuthenticationRequiredException::proxy() const
{
    return m_proxy;
}

void AuthenticationRequiredException::setProxy(const QNetworkProxy &proxy)
{
    m_proxy = proxy;
}

FileTaskItem AuthenticationRequiredException::taskItem() const
{
    return m_item;
}

void AuthenticationRequiredException::setTaskItem(const FileTaskItem &item)
{
    m_item = item;
}

} // namespace Payload
