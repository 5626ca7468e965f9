#pragma once

#include "archive/error.h"

namespace Archive7z {

// Every failure of the archive facade leaves it as one of these.
class SevenZipException : public Payload::Error
{
public:
    explicit SevenZipException(const QString &message);
    ~SevenZipException() override;
};

} // namespace Archive7z
