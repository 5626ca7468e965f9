#include "engine/runlock.h"

#include "engine/paths.h"

#include <QDir>
#include <QLockFile>

#include <memory>

namespace {

std::unique_ptr<QLockFile> &heldLock()
{
    static std::unique_ptr<QLockFile> lock;
    return lock;
}

} // namespace

RunLock::Result RunLock::acquire(QString *reason)
{
    std::unique_ptr<QLockFile> &held = heldLock();
    if (held)
        return Taken;

    std::unique_ptr<QLockFile> lock(new QLockFile(filePath()));
    // A run may take hours: only a lock whose process has ended is stale, never an old one.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        held = std::move(lock);
        return Taken;
    }
    switch (lock->error()) {
    case QLockFile::LockFailedError:
        return HeldElsewhere;
    case QLockFile::PermissionError:
        if (reason)
            *reason = QStringLiteral("permission denied");
        return Failed;
    default:
        if (reason)
            *reason = QStringLiteral("unknown error");
        return Failed;
    }
}

bool RunLock::isHeld()
{
    return bool(heldLock());
}

void RunLock::release()
{
    heldLock().reset();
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
