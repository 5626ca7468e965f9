/*
 * Carries a message through a future: clone() lets Qt store the exception, and raise() throws it
 * with its own type, so handlers can catch TaskException.
 */
#include "download/taskexception.h"

namespace Payload {

TaskException::TaskException(const QString &message)
    : m_message(message)
{
}

TaskException::~TaskException() noexcept = default;

void TaskException::raise() const
{
    TaskException copy(*this);
    throw copy;
}

TaskException *TaskException::clone() const
{
    return new TaskException(*this);
}

QString TaskException::message() const
{
    return m_message;
}

} // namespace Payload
