/*
 * Keeps a marker file in an item's folder while its uninstall runs, and at start deals with the
 * markers still there. write() has to succeed before the first deletion, and remove() follows once
 * the uninstall has reported, so a marker outlives a run that ended in between. finishLeft() then
 * lets the records decide: an item still recorded is uninstalled again, one that is gone is only
 * cleared up.
 */
#include "engine/uninstallnote.h"

#include "engine/itempackages.h"
#include "engine/paths.h"
#include "engine/settingconfig.h"
#include "engine/setupitem.h"
#include "engine/uninstallitem.h"
#include "engine/uninstalltask.h"
#include "tools/log/logcall.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray notePath(const QString &itemFolder)
{
    return QFile::encodeName(itemFolder + QLatin1Char('/') + UninstallNote::noteName());
}

// lstat does not follow links, so a symbolic link or a folder of that name does not count as a
// note.
bool hasNote(const QString &itemFolder)
{
    struct stat info;
    return ::lstat(notePath(itemFolder).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

QByteArray local(const QString &text)
{
    return text.toLocal8Bit();
}

} // namespace

QString UninstallNote::noteName()
{
    return QStringLiteral("uninstalling");
}

bool UninstallNote::write(const QString &itemFolder, QString *error)
{
    QDir().mkpath(itemFolder);
    const QByteArray path = notePath(itemFolder);
    int failure = 0;
    // Without O_EXCL a note left by an earlier run is reused, so noting the same uninstall twice
    // succeeds; O_NOFOLLOW refuses a symbolic link in its place.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        failure = errno;
    } else {
        if (::fsync(fd) != 0)
            failure = errno;
        ::close(fd);
    }
    // The note's name in its folder reaches the disk too.
    const int folder = ::open(QFile::encodeName(itemFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!failure && (folder < 0 || ::fsync(folder) != 0))
        failure = errno;
    if (folder >= 0)
        ::close(folder);
    if (!failure)
        return true;
    *error = QStringLiteral("the uninstall cannot be noted in %1: %2")
                 .arg(QDir::toNativeSeparators(QFile::decodeName(path)), QString::fromLocal8Bit(std::strerror(failure)));
    return false;
}

void UninstallNote::remove(const QString &itemFolder)
{
    const QByteArray path = notePath(itemFolder);
    if (::unlink(path.constData()) == 0 || errno == ENOENT)
        return;
    const int failure = errno;
    LOGBOOK_ERROR("[UninstallNote::remove] %s cannot be removed: %s; the next start finishes the uninstall again",
                  local(QDir::toNativeSeparators(QFile::decodeName(path))).constData(), std::strerror(failure));
}

int UninstallNote::finishLeft()
{
    SettingConfig *records = SettingConfig::instance();
    if (!records)
        return 0;
    const QString data = dataDir();
    int found = 0;
    const QStringList names = itemFolderNames(data);
    for (const QString &name : names) {
        const QString folder = data + QLatin1Char('/') + name;
        if (!hasNote(folder))
            continue;
        ++found;
        if (!records->containsPlugin(name)) {
            // Only a record that "setting.json" does not hold either is gone: records that are
            // not loaded, or cannot be read, leave the note for a later start.
            SettingConfig stored;
            if (!stored.initConfig() || stored.containsPlugin(name))
                continue;
            LOGBOOK_INFO("[UninstallNote::finishLeft] the uninstall of %s had ended, its note goes",
                         local(name).constData());
            // The packages go before the note: if the run ends between the two, the next start
            // finds the note and repeats this.
            ItemPackages::settle(folder, ItemPackages::recordOf(*records, name));
            remove(folder);
            continue;
        }
        LOGBOOK_INFO("[UninstallNote::finishLeft] the uninstall of %s was cut short, it is finished now",
                     local(name).constData());
        // The name is enough: for type 0 the task takes the folders and files from the item's
        // record.
        UninstallItem item;
        item.type = 0;
        item.name = name;
        UninstallTask task(0, item);
        // runHere() works on this thread and returns 0 only when the record is gone and the kept
        // files are back. The task removes the note once its file job has reported; if it gives up
        // before that job, the note stays, which decides the ending of the message below.
        if (task.runHere() == 0)
            continue;
        LOGBOOK_ERROR("[UninstallNote::finishLeft] the uninstall of %s that an earlier run left cannot be finished: "
                      "it stays recorded, with the files that are still there listed; %s tries again",
                      local(name).constData(), hasNote(folder) ? "the next start" : "a later uninstall");
    }
    return found;
}
