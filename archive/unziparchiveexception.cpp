/*
 * Carries an extraction failure's message between threads: clone() makes the copy a future keeps,
 * and raise() throws it again with its own type.
 */
#include "archive/unziparchiveexception.h"

namespace Payload {

UnzipArchiveException::UnzipArchiveException(const QString &message)
    : m_message(message)
{
}

UnzipArchiveException::~UnzipArchiveException() noexcept = default;

void UnzipArchiveException::raise() const
{
    UnzipArchiveException copy(*this);
    throw copy;
}

UnzipArchiveException *UnzipArchiveException::clone() const
{
    return new UnzipArchiveException(*this);
}

QString UnzipArchiveException::message() const
{
    return m_message;
}

} // namespace Payload
