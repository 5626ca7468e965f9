#pragma once

#include <QString>
#include <QtGlobal>

namespace platform {

// Sets the access and modification times of a file or folder (seconds since 1970 UTC and
// nanoseconds) without following a symbolic link at the end of the path. False on failure.
bool setFileTimes(const QString &path, qint64 accessSeconds, qint32 accessNanoseconds,
                  qint64 modificationSeconds, qint32 modificationNanoseconds);

} // namespace platform
