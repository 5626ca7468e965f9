/*
 * Hands the message to the base error class and adds nothing.
 */
#include "archive/sevenzipexception.h"

namespace Archive7z {

SevenZipException::SevenZipException(const QString &message)
    : Payload::Error(message)
{
}

SevenZipException::~SevenZipException() = default;

} // namespace Archive7z
