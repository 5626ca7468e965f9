/*
 * Carries the text of an archive error to whoever catches it.
 */
#include "archive/error.h"

namespace Payload {

Error::Error(const QString &message)
    : m_message(message)
{
}

Error::~Error() = default;

QString Error::message() const
{
    return m_message;
}

} // namespace Payload
