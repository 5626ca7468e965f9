#include "engine/runlock.h"

#include "engine/copyjournal.h"
#include "engine/paths.h"
#include "engine/settingconfig.h"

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

int RunLock::recoverCopies()
{
    if (!isHeld())
        return 0;
    // The records as the file holds them now, read once a journal is found; the program's own
    // records are read later. Records that cannot be read leave the journals for a later start.
    std::unique_ptr<SettingConfig> settings;
    bool loaded = false;
    return CopyJournal::recoverAll(dataDir(), [&](const QString &name, const QString &version,
                                                  const QStringList &targets) {
        if (!settings) {
            settings.reset(new SettingConfig);
            loaded = settings->initConfig();
        }
        if (!loaded)
            return -1;
        const QList<PluginSetupInfo> records = settings->getPluginSetupList();
        for (const PluginSetupInfo &record : records) {
            if (record.cg_name == name && record.is_installed && record.version == version
                && record.install_path == targets)
                return 1;
        }
        return 0;
    });
}
