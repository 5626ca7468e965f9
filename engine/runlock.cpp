#include "engine/runlock.h"

#include "engine/copyjournal.h"
#include "engine/itempackages.h"
#include "engine/keptfiles.h"
#include "engine/ownedpath.h"
#include "engine/pluginandclientmananger.h"
#include "engine/paths.h"
#include "engine/settingconfig.h"
#include "engine/uninstallnote.h"
#include "tools/log/logcall.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QList>
#include <QSysInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct HeldLock {
    int fd = -1;
    QByteArray path;
    dev_t device = 0;
    ino_t inode = 0;

    // At the process's end (a normal one: the kernel lets the lock go on any other) its file goes.
    ~HeldLock() { letGo(); }

    void letGo()
    {
        if (fd < 0)
            return;
        // Removed while still locked, and only when it is still the file this run locked.
        struct stat named;
        if (::lstat(path.constData(), &named) == 0 && named.st_dev == device && named.st_ino == inode)
            ::unlink(path.constData());
        ::close(fd);
        fd = -1;
    }
};

HeldLock &heldLock()
{
    static HeldLock lock;
    return lock;
}

QString systemReason(int error)
{
    if (error == EACCES || error == EPERM || error == EROFS)
        return QStringLiteral("permission denied");
    return qt_error_string(error);
}

// What a holder writes into the file.
QByteArray holderText()
{
    return QByteArray::number(QCoreApplication::applicationPid()) + '\n'
        + QCoreApplication::applicationName().toUtf8() + '\n' + QSysInfo::machineHostName().toUtf8() + '\n';
}

// The host that a holder's text names, when it is another one than this: "<pid>\n<program>\n<host>\n".
// Any other content names no host.
QString otherHost(const QByteArray &content)
{
    const QList<QByteArray> lines = content.split('\n');
    if (lines.size() < 3)
        return QString();
    bool isNumber = false;
    const qint64 pid = lines.at(0).toLongLong(&isNumber);
    if (!isNumber || pid <= 0)
        return QString();
    const QString host = QString::fromUtf8(lines.at(2)).trimmed();
    if (host.isEmpty() || host == QSysInfo::machineHostName())
        return QString();
    return host;
}

QByteArray readSome(int fd)
{
    QByteArray content(4096, '\0');
    ssize_t got;
    do {
        got = ::pread(fd, content.data(), size_t(content.size()), 0);
    } while (got < 0 && errno == EINTR);
    content.resize(got > 0 ? int(got) : 0);
    return content;
}

bool writeHolder(int fd)
{
    const QByteArray text = holderText();
    if (::ftruncate(fd, 0) != 0)
        return false;
    ssize_t written;
    do {
        written = ::pwrite(fd, text.constData(), size_t(text.size()), 0);
    } while (written < 0 && errno == EINTR);
    return written == text.size();
}

} // namespace

RunLock::Result RunLock::acquire(QString *reason)
{
    HeldLock &held = heldLock();
    if (held.fd >= 0)
        return Taken;

    const QByteArray path = QFile::encodeName(filePath());
    // A few rounds at most: another start may replace the file between the open and the lock.
    for (int round = 0; round < 8; ++round) {
        bool writable = true;
        int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EACCES) {
            // A file this user may not write: a lock on it can still be taken, read-only.
            const int openError = errno;
            fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            writable = false;
            if (fd < 0)
                errno = openError;
        }
        if (fd < 0 && errno == ELOOP && ::unlink(path.constData()) == 0) {
            // A link is no lock and is never followed: it makes way for the file.
            continue;
        }
        if (fd < 0) {
            if (reason)
                *reason = systemReason(errno);
            return Failed;
        }
        struct stat opened;
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            if (reason)
                *reason = QStringLiteral("not a plain file");
            return Failed;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int lockError = errno;
            ::close(fd);
            if (lockError == EWOULDBLOCK)
                return HeldElsewhere;
            if (reason)
                *reason = systemReason(lockError);
            return Failed;
        }
        // The lock counts only on the file that the path names now; one removed or replaced
        // meanwhile was let go by a run that ended: try again.
        struct stat named;
        if (::lstat(path.constData(), &named) != 0 || named.st_dev != opened.st_dev
            || named.st_ino != opened.st_ino) {
            ::close(fd);
            continue;
        }

        // No running process of this machine holds it. A file from another host may belong to
        // a run that goes on there.
        const QString host = otherHost(readSome(fd));
        if (!host.isEmpty()) {
            ::close(fd);
            if (reason)
                *reason = host;
            return HeldOnOtherHost;
        }
        if (!writable && ::unlink(path.constData()) == 0) {
            // Replaced by a file of this run's own in the next round.
            ::close(fd);
            continue;
        }
        // A file that can be neither written nor removed is held as it is.
        if (writable)
            writeHolder(fd);
        held.fd = fd;
        held.path = path;
        held.device = opened.st_dev;
        held.inode = opened.st_ino;
        return Taken;
    }
    if (reason)
        *reason = QStringLiteral("the lock file keeps changing");
    return Failed;
}

bool RunLock::isHeld()
{
    return heldLock().fd >= 0;
}

void RunLock::release()
{
    heldLock().letGo();
}

QString RunLock::filePath()
{
    return dataDir() + QDir::separator() + QStringLiteral("addonwright.lock");
}

bool RunLock::sweepUnpackRoot()
{
    if (!isHeld())
        return false;
    const QString root = unpackRoot();
    return !root.isEmpty() && emptyFolder(root);
}

int RunLock::recoverCopies()
{
    if (!isHeld())
        return 0;
    // The records as the file holds them now, read once; the program's own records are read
    // later. Records that cannot be read leave the journals and kept files for a later start.
    QList<PluginSetupInfo> list;
    int loaded = -1; // not yet read
    const auto records = [&]() -> const QList<PluginSetupInfo> * {
        if (loaded < 0) {
            SettingConfig settings;
            loaded = settings.initConfig() ? 1 : 0;
            list = settings.getPluginSetupList();
        }
        return loaded ? &list : nullptr;
    };
    // A journal or a kept file acts only inside the folders the program knows: its records' and
    // its scan's.
    QStringList folders = PluginAndClientMananger::instance()->knownFolders();
    if (const QList<PluginSetupInfo> *list = records()) {
        for (const PluginSetupInfo &record : *list)
            folders += placePaths(record.install_path);
    }
    const int found = CopyJournal::recoverAll(dataDir(), folders, [&](const QString &name, const QString &version,
                                                                      const QStringList &targets) {
        const QList<PluginSetupInfo> *list = records();
        if (!list)
            return -1;
        for (const PluginSetupInfo &record : *list) {
            if (record.cg_name == name && record.is_installed && record.version == version
                && record.install_path == targets)
                return 1;
        }
        return 0;
    });
    // An uninstall that an earlier run left is finished, as that uninstall would have ended.
    UninstallNote::finishLeft();
    // Then the users' kept files: an earlier version's per-item indexes go into the store, and
    // what an earlier run could not put back is tried again.
    if (const QList<PluginSetupInfo> *list = records()) {
        KeptFiles::takeEarlierIndexes(dataDir(), *list);
        QString error;
        if (!KeptFiles::restoreUnclaimed(dataDir(), *list, folders, &error))
            LOGBOOK_ERROR("[RunLock::recoverCopies] %s", error.toLocal8Bit().constData());
    }
    return found;
}

int RunLock::settlePackages()
{
    if (!isHeld())
        return 0;
    SettingConfig settings;
    if (!settings.initConfig())
        return 0;
    return ItemPackages::settleAll(dataDir(), settings);
}
