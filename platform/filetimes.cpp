/*
 * Stamps a path's access and modification times with nanosecond precision in a single utimensat
 * call.
 */
#include "platform/filetimes.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

namespace platform {

bool setFileTimes(const QString &path, qint64 accessSeconds, qint32 accessNanoseconds,
                  qint64 modificationSeconds, qint32 modificationNanoseconds)
{
    // 999999999 is the largest count below one second. UTIME_NOW and UTIME_OMIT lie outside this
    // range, so they cannot reach the call by way of an argument.
    if (accessNanoseconds < 0 || accessNanoseconds > 999999999
        || modificationNanoseconds < 0 || modificationNanoseconds > 999999999)
        return false;
    struct timespec times[2];
    times[0].tv_sec = time_t(accessSeconds);
    times[0].tv_nsec = accessNanoseconds;
    times[1].tv_sec = time_t(modificationSeconds);
    times[1].tv_nsec = modificationNanoseconds;
    const QByteArray encoded = QFile::encodeName(path);
    return utimensat(AT_FDCWD, encoded.constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace platform
