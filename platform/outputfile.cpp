/*
 * Writes a file through a raw descriptor; m_fd is -1 while none is open.
 */
#include "platform/outputfile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

OutputFile::~OutputFile()
{
    close();
}

bool OutputFile::open(const QString &path)
{
    // An earlier descriptor is given up first, since overwriting m_fd would leak it.
    close();
    m_path = path;
    const QByteArray encoded = QFile::encodeName(path);
    do {
        m_fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0) {
        m_error = qt_error_string(errno);
        return false;
    }
    return true;
}

bool OutputFile::write(const char *data, qint64 size)
{
    if (m_fd < 0) {
        m_error = qt_error_string(EBADF);
        return false;
    }
    // The system may take fewer bytes than asked: if 4 of 10 are taken, the loop goes on at data +
    // 4 with size 6.
    while (size > 0) {
        const ssize_t written = ::write(m_fd, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A result of 0 sets no errno, so a full disk is reported instead.
            m_error = qt_error_string(written < 0 ? errno : ENOSPC);
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

void OutputFile::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

} // namespace platform
