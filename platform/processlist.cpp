/*
 * Names running processes by scanning the numeric folders under a proc root. forEachProcessName
 * drives the scan and gets each name from executableName; its two callers differ in the visitor
 * they pass, one collecting names, the other stopping at a match. A process can end between being
 * listed and being read, so failed reads give an empty name and the entry is skipped.
 */
#include "platform/processlist.h"

#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

QByteArray baseName(const QByteArray &path)
{
    // A path that ends in a slash gives an empty name, which executableName takes as a miss.
    const int slash = path.lastIndexOf('/');
    return slash < 0 ? path : path.mid(slash + 1);
}

// Small files of a proc folder; their size is not known in advance.
QByteArray readSmallFile(const QByteArray &path)
{
    QByteArray data;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return data;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(buffer, int(n));
        // The limit is tested after appending, so the result can exceed 1 MiB by up to one buffer.
        if (data.size() > (1 << 20))
            break;
    }
    ::close(fd);
    return data;
}

QByteArray exeLinkName(const QByteArray &dir)
{
    char target[4096];
    // readlink adds no terminating zero, so n alone bounds the name. The link cannot be read for
    // kernel threads, for example, which is where the fallbacks come in.
    const ssize_t n = ::readlink((dir + "/exe").constData(), target, sizeof target - 1);
    if (n <= 0)
        return QByteArray();
    QByteArray path(target, int(n));
    // A program file replaced or removed while it runs shows as "<path> (deleted)".
    static const QByteArray deleted(" (deleted)");
    if (path.endsWith(deleted)) {
        struct stat st;
        // If the full path exists, the suffix is part of the real file name and stays. Otherwise
        // "/opt/app (deleted)" loses 10 characters and gives "app".
        if (::lstat(path.constData(), &st) != 0)
            path.chop(deleted.size());
    }
    return baseName(path);
}

QByteArray firstArgumentName(const QByteArray &dir)
{
    const QByteArray cmdline = readSmallFile(dir + "/cmdline");
    // Arguments end with a zero byte, so "/usr/bin/foo\0-v\0" is cut to "/usr/bin/foo" and gives
    // "foo".
    const int end = cmdline.indexOf('\0');
    return baseName(end < 0 ? cmdline : cmdline.left(end));
}

QByteArray commandName(const QByteArray &dir)
{
    QByteArray comm = readSmallFile(dir + "/comm");
    if (comm.endsWith('\n'))
        comm.chop(1);
    return comm;
}

QByteArray executableName(const QByteArray &dir)
{
    QByteArray name = exeLinkName(dir);
    if (name.isEmpty())
        name = firstArgumentName(dir);
    if (name.isEmpty())
        name = commandName(dir);
    return name;
}

bool isPidName(const char *name)
{
    if (!*name)
        return false;
    for (const char *p = name; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
    }
    return true;
}

// Calls `visit` with each process's name until it returns false.
template <typename Visit>
void forEachProcessName(const QString &procRoot, Visit visit)
{
    const QByteArray root = QFile::encodeName(procRoot);
    DIR *dir = ::opendir(root.constData());
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        if (!isPidName(entry->d_name))
            continue;
        const QByteArray name = executableName(root + '/' + entry->d_name);
        if (name.isEmpty())
            continue;
        if (!visit(name))
            break;
    }
    ::closedir(dir);
}

} // namespace

QByteArray processExecutableName(const QString &procDir)
{
    return executableName(QFile::encodeName(procDir));
}

QList<QByteArray> runningProcessNames(const QString &procRoot)
{
    QList<QByteArray> names;
    forEachProcessName(procRoot, [&names](const QByteArray &name) {
        names.append(name);
        return true;
    });
    return names;
}

bool isProcessNameRunning(const QByteArray &name, const QString &procRoot)
{
    if (name.isEmpty())
        return false;
    bool found = false;
    forEachProcessName(procRoot, [&](const QByteArray &candidate) {
        // Stopping at the first match also keeps a later candidate from resetting found to false.
        found = candidate == name;
        return !found;
    });
    return found;
}

} // namespace platform
