/*
 * Locks a path in one of two ways, chosen by the effective user id: the inode's immutable flag for
 * root, cleared write bits for everyone else. The constructor records which way it took, and
 * unlock() undoes just that one.
 */
#include "tests/support/lockedpath.h"

#include <QFile>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool setImmutable(const QByteArray &path, bool on)
{
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // The set call replaces all flags at once, so the ones read above are carried over.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

} // namespace

LockedPath::LockedPath(const QString &path)
    : path(path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    if (::stat(name.constData(), &st) != 0)
        return;
    if (::geteuid() == 0) {
        byFlag = setImmutable(name, true);
        locked = byFlag;
        return;
    }
    oldMode = st.st_mode & 07777;
    // 0644 becomes 0444, and a folder's 0755 becomes 0555.
    const unsigned int mode = oldMode & ~0222u;
    locked = ::chmod(name.constData(), mode) == 0;
}

LockedPath::~LockedPath()
{
    unlock();
}

void LockedPath::unlock()
{
    // A second call, such as the destructor's after an explicit unlock(), does nothing.
    if (!locked)
        return;
    const QByteArray name = QFile::encodeName(path);
    if (byFlag)
        setImmutable(name, false);
    else
        ::chmod(name.constData(), oldMode);
    locked = false;
}
