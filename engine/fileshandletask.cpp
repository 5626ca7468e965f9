#include "engine/fileshandletask.h"

#include "engine/copyjournal.h"
#include "engine/copylanes.h"
#include "engine/ownedpath.h"
#include "engine/recordedfiles.h"
#include "engine/paths.h"
#include "platform/filechunkcopy.h"
#include "platform/filesystem.h"
#include "progress/progressmanager.h"
#include "tools/log/logcall.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>

namespace {

// Files of a tree are copied on this many threads: most of a copy is the kernel's work on the
// file system, which goes on in parallel; the walk, the texts and the list stay on the task's
// thread.
const int copyLaneCount = 4;
// Copies added and not yet reported; bounds the memory a large tree takes.
const int maxQueuedCopies = 256;

QByteArray local8(const QString &text)
{
    return text.toLocal8Bit();
}

// A path as a log line names it.
QByteArray nativeLocal8(const QString &path)
{
    return local8(QDir::toNativeSeparators(path));
}

// The system's text for an error number, for a log line.
QByteArray errorLocal8(int error)
{
    return local8(QString::fromLocal8Bit(std::strerror(error)));
}

// Why `entry` cannot take part in a copy: it is not there, or not a folder (`folderWanted`),
// or neither a file nor a folder.
QString whyUnusable(const QFileInfo &entry, bool folderWanted)
{
    if (!entry.exists())
        return entry.isSymLink() ? QStringLiteral("it is a link that leads nowhere") : QStringLiteral("it does not exist");
    return folderWanted ? QStringLiteral("it is not a folder") : QStringLiteral("it is not a file or a folder");
}

// A file of another user's (see platform::isAnotherUsers) is never replaced or removed; what
// the run did about it is shown on the progress page and in an ERROR line.
void tellAnotherUsers(const char *method, const QString &text)
{
    LOGBOOK_ERROR("[FilesHandleTask::%s] %s", method, local8(text).constData());
    ProgressManager::instance()->appendLog(text);
}

QString anotherUsersLeft(const QString &path)
{
    return FilesHandleTask::tr("\"%1\" belongs to another user, it is left where it is")
        .arg(QDir::toNativeSeparators(path));
}

QString folderOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash > 0 ? path.left(slash) : QStringLiteral(".");
}

} // namespace

FilesHandleTask::FilesHandleTask(const FilesHandleInfo &info, QObject *parent)
    : QObject(parent)
    , info(info)
{
}

FilesHandleTask::~FilesHandleTask() = default;

void FilesHandleTask::run()
{
    switch (info.mode) {
    case CopyFiles:
        copyFile();
        break;
    case DeleteFiles:
        deleteFile();
        break;
    default:
        break;
    }
    runs.remove();
}

bool FilesHandleTask::commitCopy()
{
    std::lock_guard<std::mutex> lock(endMutex);
    if (!copyPending)
        return true;
    copyPending = false;
    return journal->commit();
}

void FilesHandleTask::discardCopy()
{
    std::lock_guard<std::mutex> lock(endMutex);
    if (!copyPending)
        return;
    copyPending = false;
    LOGBOOK_INFO("[FilesHandleTask::discardCopy] the copy into %s is undone, its item is not recorded",
                 local8(info.targetPaths.join(QStringLiteral(", "))).constData());
    journal->rollBack();
    writtenFiles.clear();
}

void FilesHandleTask::endCopy(bool &failed)
{
    std::lock_guard<std::mutex> lock(endMutex);
    if (!failed && !stopFlag) {
        copyPending = true;
        return;
    }
    failed = true;
    if (journal) {
        if (journal->rollBack())
            LOGBOOK_INFO("[FilesHandleTask::copyFile] what the copy wrote is undone");
        else
            LOGBOOK_ERROR("[FilesHandleTask::copyFile] not all of the copy could be undone, the next start tries again");
    }
    writtenFiles.clear();
}

bool FilesHandleTask::readOwnFiles()
{
    // Files the program installed: those other records name and those of this item's list.
    // Read once something is found in the way, which a fresh install never meets, or for a
    // reinstall over the item's own record.
    if (ownFilesRead)
        return true;
    ownFilesRead = true;
    ownFiles.clear();
    oldListed.clear();
    for (const QString &path : qAsConst(info.otherRecordsFiles))
        ownFiles.insert(places.file(path));
    if (platform::entryKind(QFile::encodeName(info.fileListPath).toStdString()) == platform::EntryKind::Missing)
        return true;
    QJsonObject ownList;
    if (!readJson(info.fileListPath, ownList)) {
        LOGBOOK_ERROR("[FilesHandleTask::copyFile] Cannot install: the file list \"%s\" cannot be read",
                      nativeLocal8(info.fileListPath).constData());
        return false;
    }
    const QJsonArray listed = ownList.value(QStringLiteral("file_list")).toArray();
    for (const QJsonValue &value : listed) {
        const QString path = placePath(value.toString());
        if (path.isEmpty())
            continue;
        ownFiles.insert(places.file(path));
        oldListed.append(path);
    }
    return true;
}

bool FilesHandleTask::planFile(int folder, const QByteArray &encodedName, const QString &name,
                               const QByteArray &sourceName)
{
    const PlannedFolder &in = plannedFolders.at(size_t(folder));
    PlannedFile file;
    file.folder = folder;
    file.encodedName = encodedName;
    file.name = name;
    file.sourceName = sourceName;
    if (in.make) {
        // In a folder the copy makes: nothing is there.
        file.kind = CopyJournal::Created;
        plannedFiles.push_back(std::move(file));
        return true;
    }
    // What is there is asked once, at the file's own path: no listing of the folder decides it.
    const QByteArray target = in.target + '/' + encodedName;
    const platform::EntryStatus status = platform::entryStatus(target.toStdString());
    const QString shownTarget = QDir::toNativeSeparators(QFile::decodeName(target));
    switch (status.kind) {
    case platform::EntryKind::Missing:
        file.kind = CopyJournal::Created;
        break;
    case platform::EntryKind::File:
    case platform::EntryKind::Other:
        // Whatever the records say: another user's file is never replaced.
        if (platform::isAnotherUsers(status)) {
            tellAnotherUsers("copyFile", tr("Cannot install: \"%1\" belongs to another user, it is not replaced")
                                             .arg(shownTarget));
            return false;
        }
        if (!readOwnFiles())
            return false;
        if (status.kind == platform::EntryKind::Other && !status.isLink) {
            LOGBOOK_ERROR("[FilesHandleTask::copyFile] Cannot install \"%s\": what is there is no file, folder or "
                          "link (a pipe, a socket or a device), it is left alone",
                          local8(shownTarget).constData());
            return false;
        }
        {
            // A file no record names is a user's own; which file that is, and the name it has,
            // the file system says.
            const QString place = places.file(QFile::decodeName(target));
            file.kind = ownFiles.contains(place) ? CopyJournal::Overwritten : CopyJournal::Replaced;
            const QByteArray held = QFile::encodeName(place.mid(place.lastIndexOf(QLatin1Char('/')) + 1));
            if (held != encodedName)
                file.heldName = held;
        }
        file.identity = CopyJournal::identityOf(status);
        break;
    case platform::EntryKind::Folder:
        LOGBOOK_ERROR("[FilesHandleTask::copyFile] Cannot install \"%s\": a folder is in its place",
                      local8(shownTarget).constData());
        return false;
    case platform::EntryKind::Unknown:
        LOGBOOK_ERROR("[FilesHandleTask::copyFile] Cannot install \"%s\": what is there cannot be looked at: %s",
                      local8(shownTarget).constData(), errorLocal8(status.error).constData());
        return false;
    }
    plannedFiles.push_back(std::move(file));
    return true;
}

bool FilesHandleTask::planFolder(const QByteArray &source, const QByteArray &target, bool make)
{
    // A link that leads back into a folder being copied would copy it into itself forever.
    const QString canonical = QFileInfo(QFile::decodeName(source)).canonicalFilePath();
    if (copyingFolders.contains(canonical)) {
        LOGBOOK_ERROR("[FilesHandleTask::copyDir] %s leads back into the copied folder, skipped",
                      local8(QFile::decodeName(source)).constData());
        return true;
    }
    QVector<FolderItem> entries;
    int listError = 0;
    if (!sortedEntries(source, entries, listError)) {
        LOGBOOK_ERROR("[FilesHandleTask::copyDir] Cannot read folder \"%s\": %s",
                      nativeLocal8(QFile::decodeName(source)).constData(), errorLocal8(listError).constData());
        return false;
    }
    if (!make) {
        const platform::EntryStatus status = platform::entryStatus(target.toStdString());
        bool usable = true;
        if (status.kind == platform::EntryKind::Missing)
            make = true;
        else if (status.kind == platform::EntryKind::Other && status.isLink)
            usable = platform::isDirectory(target.toStdString()); // checked by linkLeadingOut
        else
            usable = status.kind == platform::EntryKind::Folder;
        if (!usable) {
            LOGBOOK_ERROR("[FilesHandleTask::copyDir] Cannot create folder \"%s\": %s",
                          nativeLocal8(QFile::decodeName(target)).constData(),
                          errorLocal8(status.kind == platform::EntryKind::Unknown ? status.error : EEXIST).constData());
            return false;
        }
    }
    const int folder = int(plannedFolders.size());
    plannedFolders.push_back(PlannedFolder{source, target, make, int(plannedFiles.size()), 0});
    steps.push_back(Step{true, folder});
    for (const FolderItem &entry : qAsConst(entries)) {
        if (!entry.isDir && !planFile(folder, entry.encodedName, entry.name, QByteArray()))
            return false;
    }
    plannedFolders[size_t(folder)].fileCount = int(plannedFiles.size()) - plannedFolders[size_t(folder)].firstFile;

    copyingFolders.insert(canonical);
    int file = plannedFolders[size_t(folder)].firstFile;
    bool ok = true;
    for (const FolderItem &entry : qAsConst(entries)) {
        if (!entry.isDir) {
            steps.push_back(Step{false, file++});
            continue;
        }
        if (!planFolder(source + '/' + entry.encodedName, target + '/' + entry.encodedName, make)) {
            ok = false;
            break;
        }
    }
    copyingFolders.remove(canonical);
    return ok;
}

bool FilesHandleTask::planCopy(const QString &target, bool sourceIsFile)
{
    const QByteArray encodedTarget = QFile::encodeName(target);
    if (!sourceIsFile)
        return planFolder(QFile::encodeName(info.sourcePath), encodedTarget, false);
    // One file, onto the file `target` or into the folder `target`.
    const QByteArray source = QFile::encodeName(info.sourcePath);
    const int sourceCut = source.lastIndexOf('/');
    const QByteArray sourceName = source.mid(sourceCut + 1);
    QByteArray folder = encodedTarget;
    QByteArray name = sourceName;
    if (!QFileInfo(target).isDir()) {
        const int cut = encodedTarget.lastIndexOf('/');
        folder = encodedTarget.left(cut);
        name = encodedTarget.mid(cut + 1);
    }
    const int index = int(plannedFolders.size());
    plannedFolders.push_back(PlannedFolder{source.left(sourceCut), folder, false, int(plannedFiles.size()), 1});
    steps.push_back(Step{true, index});
    if (!planFile(index, name, QFile::decodeName(name), sourceName))
        return false;
    steps.push_back(Step{false, int(plannedFiles.size()) - 1});
    return true;
}

bool FilesHandleTask::enterFolder(const PlannedFolder &folder)
{
    if (folder.make)
        journal->add(CopyJournal::MadeFolder, folder.target);
    const QByteArray prefix = folder.target + '/';
    for (int i = folder.firstFile; i < folder.firstFile + folder.fileCount; ++i) {
        PlannedFile &file = plannedFiles[size_t(i)];
        file.temporary = journal->newTemporaryName();
        if (file.kind == CopyJournal::Created) {
            journal->add(CopyJournal::Created, prefix + file.encodedName, QByteArray(), file.temporary);
            continue;
        }
        file.backup = journal->newBackupPath();
        journal->add(CopyJournal::Kind(file.kind), prefix + file.encodedName, file.backup, file.temporary,
                     file.identity, file.heldName.isEmpty() ? QByteArray() : prefix + file.heldName);
    }
    if (!journal->flush()) {
        journalFailed = true;
        return false;
    }
    if (folder.make && !platform::createDirectory(folder.target.toStdString())) {
        const int error = errno;
        finishCopies();
        LOGBOOK_ERROR("[FilesHandleTask::copyDir] Cannot create folder \"%s\": %s",
                      nativeLocal8(QFile::decodeName(folder.target)).constData(), errorLocal8(error).constData());
        return false;
    }
    // Whatever is replaced keeps a second name until the item is recorded.
    for (int i = folder.firstFile; i < folder.firstFile + folder.fileCount; ++i) {
        PlannedFile &file = plannedFiles[size_t(i)];
        if (file.backup.isEmpty())
            continue;
        const QByteArray target = prefix + file.encodedName;
        if (!platform::keepSecondName(target, file.backup)) {
            const int error = errno;
            LOGBOOK_ERROR("[FilesHandleTask::copyFile] Cannot keep a copy of %s, it is not replaced: %s",
                          nativeLocal8(QFile::decodeName(target)).constData(), errorLocal8(error).constData());
            file.kind = 0;
        }
    }
    return true;
}

bool FilesHandleTask::runPlan()
{
    bool ok = true;
    for (const Step &step : steps) {
        if (stopFlag)
            return false;
        if (step.isFolder) {
            if (!enterFolder(plannedFolders.at(size_t(step.index))))
                return false;
            continue;
        }
        const PlannedFile &file = plannedFiles.at(size_t(step.index));
        if (file.kind == 0) {
            // No second name could be kept: the file stays as it is, and the copy fails.
            ok = false;
            continue;
        }
        const PlannedFolder &folder = plannedFolders.at(size_t(file.folder));
        const QByteArray target = folder.target + '/' + file.encodedName;
        const QByteArray source = folder.source + '/' + (file.sourceName.isEmpty() ? file.encodedName : file.sourceName);
        queueCopy(source, target, folder.target + '/' + file.temporary, file.name);
    }
    return ok;
}

bool FilesHandleTask::removeOldFiles()
{
    // Installed over its own record: what the old list names and the new package lacks goes
    // now that the new files are in place, each with a second name for an undo.
    // A file is known by what the file system says, looked at now that the copy has written:
    // an old name that now finds a file the copy wrote (another spelling on a case-blind file
    // system, a folder reached through a link) names that file.
    const QStringList folders = info.recordFolders;
    PlaceResolver now;
    QSet<QString> written;
    for (const QString &path : qAsConst(writtenFiles))
        written.insert(now.file(path));
    QSet<QString> shared;
    for (const QString &path : qAsConst(info.otherRecordsFiles))
        shared.insert(now.file(path));
    struct Removal
    {
        QByteArray path;
        QByteArray backup;
    };
    std::vector<Removal> removals;
    for (const QString &path : qAsConst(oldListed)) {
        const QString place = now.file(path);
        if (written.contains(place) || path == placePath(info.fileListPath))
            continue;
        if (shared.contains(place)) {
            LOGBOOK_INFO("[FilesHandleTask::copyFile] %s is named by another record, it is kept", local8(path).constData());
            continue;
        }
        if (!isOwnedPath(path, folders, now)) {
            LOGBOOK_ERROR("[FilesHandleTask::copyFile] %s is not inside the item's folders, it is kept!",
                          local8(path).constData());
            continue;
        }
        written.insert(place); // named twice in the old list: removed once
        const QByteArray encoded = QFile::encodeName(path);
        const platform::EntryStatus status = platform::entryStatus(encoded.toStdString());
        if (status.kind == platform::EntryKind::Missing)
            continue;
        if (platform::isAnotherUsers(status)) {
            // No longer the item's: left, and the new list does not name it.
            tellAnotherUsers("copyFile", anotherUsersLeft(path));
            continue;
        }
        if (status.kind != platform::EntryKind::File && !(status.kind == platform::EntryKind::Other && status.isLink)) {
            LOGBOOK_ERROR("[FilesHandleTask::copyFile] %s of the old install is no file, it is kept!",
                          local8(path).constData());
            return false;
        }
        const QByteArray backup = journal->newBackupPath();
        journal->add(CopyJournal::Removed, encoded, backup, QByteArray(), CopyJournal::identityOf(status));
        removals.push_back(Removal{encoded, backup});
    }
    if (!journal->flush()) {
        journalFailed = true;
        return false;
    }
    for (const Removal &removal : removals) {
        if (stopFlag)
            return false;
        if (!platform::keepSecondName(removal.path, removal.backup)) {
            LOGBOOK_ERROR("[FilesHandleTask::copyFile] Cannot keep a copy of %s, it is not removed: %s",
                          nativeLocal8(QFile::decodeName(removal.path)).constData(), errorLocal8(errno).constData());
            return false;
        }
        if (!platform::removeEntry(removal.path.toStdString())) {
            LOGBOOK_ERROR("[FilesHandleTask::copyFile] Delete file failed %s", local8(QFile::decodeName(removal.path)).constData());
            return false;
        }
        LOGBOOK_INFO("[FilesHandleTask::copyFile] %s of the old install is not in the new package, it is removed",
                     local8(QFile::decodeName(removal.path)).constData());
    }
    return true;
}

void FilesHandleTask::copyFile()
{
    const QFileInfo source(info.sourcePath);
    const bool sourceIsFile = source.isFile();
    const bool sourceIsDir = source.isDir();
    const QStringList targets = info.targetPaths;

    // Every target takes the package, or none does: no file is written that no list would name.
    bool usable = true;
    if (!sourceIsFile && !sourceIsDir) {
        LOGBOOK_ERROR("[FilesHandleTask::copyFile] Nothing to install from \"%s\": %s",
                      nativeLocal8(info.sourcePath).constData(), local8(whyUnusable(source, false)).constData());
        usable = false;
    } else {
        for (const QString &target : targets) {
            const QFileInfo targetInfo(target);
            // What is written through a link out of the item's folders, its uninstall cannot remove.
            const QString link = sourceIsDir && targetInfo.isDir() ? linkLeadingOut(info.sourcePath, target, targets)
                                                                   : QString();
            if (!link.isEmpty()) {
                LOGBOOK_ERROR("[FilesHandleTask::copyFile] Cannot install into \"%s\": \"%s\" is a link that leads out of "
                              "the item's folders",
                              nativeLocal8(target).constData(), nativeLocal8(link).constData());
                usable = false;
                continue;
            }
            if (targetInfo.isDir() || (sourceIsFile && targetInfo.isFile()))
                continue;
            LOGBOOK_ERROR("[FilesHandleTask::copyFile] Cannot install into \"%s\": %s",
                          nativeLocal8(target).constData(), local8(whyUnusable(targetInfo, sourceIsDir)).constData());
            usable = false;
        }
    }

    // A failed attempt was undone: only what this one writes is listed.
    writtenFiles.clear();
    {
        std::lock_guard<std::mutex> lock(endMutex);
        copyPending = false;
        journal.reset();
    }
    journalFailed = false;
    plannedFolders.clear();
    plannedFiles.clear();
    steps.clear();
    // The journal first: what an earlier attempt left is settled before anything is looked at.
    bool failed = !usable;
    if (usable && !stopFlag) {
        journal = std::make_unique<CopyJournal>(folderOf(info.fileListPath),
                                                targets + info.recordFolders + info.knownFolders);
        QString error;
        if (!journal->begin(info.recordVersion, targets, info.recordFolders, info.recordedVersion, &error)) {
            LOGBOOK_ERROR("[FilesHandleTask::copyFile] Cannot keep the journal of the copy in %s: %s",
                          nativeLocal8(folderOf(info.fileListPath)).constData(), local8(error).constData());
            ProgressManager::instance()->appendLog(tr("Nothing is installed: %1").arg(error));
            journal.reset();
            failed = true;
        }
    }
    // Everything the copy will meet is looked at before anything is written. One folder is one
    // target, however it is reached.
    places.forget();
    ownFilesRead = false;
    bool planned = journal && (info.recordFolders.isEmpty() || readOwnFiles());
    QHash<QString, QString> plannedTargets; // place -> target
    for (const QString &target : targets) {
        if (!planned)
            break;
        const QString place = sourceIsFile && !QFileInfo(target).isDir() ? places.file(target) : places.folder(target);
        const auto same = plannedTargets.constFind(place);
        if (same != plannedTargets.constEnd()) {
            LOGBOOK_INFO("[FilesHandleTask::copyFile] %s is %s under another name, it is installed into once",
                         nativeLocal8(target).constData(), nativeLocal8(same.value()).constData());
            continue;
        }
        plannedTargets.insert(place, target);
        planned = planCopy(target, sourceIsFile);
    }
    if (journal && !planned)
        failed = true;
    if (journal && planned) {
        lanes = std::make_unique<CopyLanes>(copyLaneCount, stopFlag);
        treeCopyFailed = false;
        if (!runPlan())
            failed = true;
        finishCopies();
        lanes.reset();
        if (treeCopyFailed)
            failed = true;
    }
    plannedFolders.clear();
    plannedFiles.clear();
    steps.clear();
    if (journalFailed) {
        LOGBOOK_ERROR("[FilesHandleTask::copyFile] Cannot write the journal of the copy in %s, the copy ends",
                      nativeLocal8(folderOf(info.fileListPath)).constData());
        failed = true;
    }

    if (!failed && !stopFlag && !info.recordFolders.isEmpty() && !removeOldFiles())
        failed = true;
    if (!failed && !stopFlag) {
        LOGBOOK_INFO("[FilesHandleTask::copyFile] Copy Task successed");
        if (!writeConfigFile()) {
            LOGBOOK_ERROR("[FilesHandleTask::copyFile] Write config file failed!");
            failed = true;
        }
    }
    // Undone unless it is whole and listed; a stop that came meanwhile counts.
    endCopy(failed);
    if (failed)
        LOGBOOK_ERROR("[FilesHandleTask::copyFile] Copy Task failed");
    emit taskFinished(CopyFiles, failed ? 1 : 0);
}

void FilesHandleTask::queueCopy(const QByteArray &sourceFile, const QByteArray &targetFile, const QByteArray &temporary,
                                const QString &name)
{
    while (int(queuedCopies.size()) >= maxQueuedCopies)
        finishOldestCopy();
    lanes->add(sourceFile, targetFile, temporary);
    queuedCopies.push_back(QueuedCopy{sourceFile, targetFile, name});
}

void FilesHandleTask::finishOldestCopy()
{
    const QueuedCopy copy = std::move(queuedCopies.front());
    queuedCopies.pop_front();
    const platform::FileReplaceResult result = lanes->takeOldest();
    if (reportCopy(result, copy.source, copy.target, copy.name)) {
        writtenFiles.append(QFile::decodeName(copy.target));
        return;
    }
    if (result.outcome != platform::FileReplaceResult::Stopped)
        LOGBOOK_ERROR("[FilesHandleTask::doCopyFile] %s copy failed", local8(QFile::decodeName(copy.target)).constData());
    treeCopyFailed = true;
}

void FilesHandleTask::finishCopies()
{
    while (!queuedCopies.empty())
        finishOldestCopy();
}

bool FilesHandleTask::sortedEntries(const QByteArray &folder, QVector<FolderItem> &entries, int &error)
{
    // Read once, without a status call per entry; sorted by name ignoring case, as the default
    // directory listing sorts (names equal but for case keep the order they were read in).
    std::vector<platform::FolderEntry> listed;
    if (!platform::listFolder(folder.toStdString(), listed, error))
        return false;
    entries.clear();
    entries.reserve(int(listed.size()));
    for (const platform::FolderEntry &entry : listed) {
        FolderItem item;
        item.encodedName = QByteArray(entry.name.data(), int(entry.name.size()));
        item.name = QFile::decodeName(item.encodedName);
        item.sortKey = item.name.toLower();
        item.isDir = entry.isDir;
        entries.append(item);
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const FolderItem &a, const FolderItem &b) { return a.sortKey < b.sortKey; });
    return true;
}

bool FilesHandleTask::reportCopy(const platform::FileReplaceResult &result, const QByteArray &sourceFile,
                                 const QByteArray &targetFile, const QString &shownPath)
{
    if (result.outcome == platform::FileReplaceResult::Copied) {
        fileHandleProgress(shownPath);
        return true;
    }
    if (result.outcome == platform::FileReplaceResult::Stopped)
        return false;
    QString text;
    const QString source = QDir::toNativeSeparators(QFile::decodeName(sourceFile));
    const QString target = QDir::toNativeSeparators(QFile::decodeName(targetFile));
    switch (result.outcome) {
    case platform::FileReplaceResult::Copied:
    case platform::FileReplaceResult::Stopped:
        break;
    case platform::FileReplaceResult::SourceOpenFailed:
        text = QStringLiteral("Cannot open file \"%1\" for reading: %2").arg(source, result.errorText);
        break;
    case platform::FileReplaceResult::TargetOpenFailed:
        text = QStringLiteral("Cannot open file \"%1\" for writing: %2").arg(target, result.errorText);
        break;
    case platform::FileReplaceResult::ReadFailed:
        text = QStringLiteral("Reading from file \"%1\" failed: %2").arg(source, result.errorText);
        break;
    case platform::FileReplaceResult::WriteFailed:
        text = QStringLiteral("Writing to file \"%1\" failed: %2").arg(target, result.errorText);
        break;
    case platform::FileReplaceResult::ReplaceFailed:
        text = QStringLiteral("Cannot replace file \"%1\": %2").arg(target, result.errorText);
        break;
    }
    LOGBOOK_ERROR("[FilesHandleTask::doCopyFile] copy file failed %s", local8(text).constData());
    return false;
}

void FilesHandleTask::deleteFile()
{
    QStringList list;
    if (!parseConfigFile(info.fileListPath, list)) {
        LOGBOOK_ERROR("[FilesHandleTask::deleteFile] Config file parse failed, file is %s!",
                      local8(info.fileListPath).constData());
        emit taskFinished(DeleteFiles, 1);
        return;
    }
    if (list.isEmpty()) {
        emit taskFinished(DeleteFiles, 0); // no list: nothing to delete
        return;
    }
    // The list file goes last, and only once every file it names is gone.
    const QString listFile = list.takeLast();
    // A file that other records name goes with the last of them, under whatever name they name it.
    PlaceResolver now;
    QSet<QString> shared;
    for (const QString &path : qAsConst(info.otherRecordsFiles))
        shared.insert(now.file(path));

    bool failed = false;
    QSet<QString> anotherUsersFiles; // left where they are, named by no list any more
    for (const QString &path : qAsConst(list)) {
        if (stopFlag) {
            failed = true;
            break;
        }
        if (path == listFile)
            continue;
        if (!shared.isEmpty() && shared.contains(now.file(path))) {
            LOGBOOK_INFO("[FilesHandleTask::deleteFile] %s is named by another record, it is kept",
                         local8(path).constData());
            continue;
        }
        // Only files inside the item's folders are the item's own.
        if (!isGone(path) && !isOwnedPath(path, info.targetPaths, now)) {
            LOGBOOK_ERROR("[FilesHandleTask::deleteFile] %s is not inside the item's folders, it is kept!",
                          local8(path).constData());
            failed = true;
            continue;
        }
        bool anotherUsers = false;
        if (!doDeleteFile(path, &anotherUsers))
            failed = true;
        else if (anotherUsers)
            anotherUsersFiles.insert(path);
    }
    if (!failed) {
        // The users' files kept for these places come back once the record is gone (see KeptFiles).
        const bool listGone = doDeleteFile(listFile);
        emit taskFinished(DeleteFiles, listGone ? 0 : 1);
        return;
    }

    // What is still there stays listed, so that a later uninstall can finish the job.
    QStringList left;
    QSet<QString> seen;
    for (const QString &path : qAsConst(list)) {
        if (path.isEmpty() || path == listFile || seen.contains(path))
            continue;
        seen.insert(path);
        if (!isGone(path) && !anotherUsersFiles.contains(path))
            left.append(path);
    }
    QJsonObject document;
    document.insert(QStringLiteral("file_list"), QJsonArray::fromStringList(left));
    QString error;
    if (!writeJson(listFile, document, &error)) {
        LOGBOOK_ERROR("[FilesHandleTask::deleteFile] Cannot rewrite the file list \"%s\": %s, it is left as it was!",
                      nativeLocal8(listFile).constData(), local8(error).constData());
    }
    emit taskFinished(DeleteFiles, 1);
}

bool FilesHandleTask::isGone(const QString &path)
{
    return platform::entryKind(QFile::encodeName(path).toStdString()) == platform::EntryKind::Missing;
}

bool FilesHandleTask::doDeleteFile(const QString &path, bool *anotherUsers)
{
    if (path.isEmpty())
        return true;
    const std::string encoded = QFile::encodeName(path).toStdString();
    const platform::EntryStatus status = platform::entryStatus(encoded);
    const platform::EntryKind kind = status.kind;
    if (kind == platform::EntryKind::Missing)
        return true;
    if (anotherUsers && platform::isAnotherUsers(status)) {
        tellAnotherUsers("doDeleteFile", anotherUsersLeft(path));
        *anotherUsers = true;
        return true;
    }
    if (kind == platform::EntryKind::Folder) {
        LOGBOOK_ERROR("[FilesHandleTask::doDeleteFile] %s is a folder, it is kept!", local8(path).constData());
        return false;
    }
    // A file that cannot be opened for writing (in use, read-only) is left alone, and the check
    // does not change it. A link or a special file is removed as it is, never opened: a pipe
    // would keep the open waiting.
    int error = 0;
    if (kind != platform::EntryKind::Other && !platform::canOpenFileForWriting(encoded, error)) {
        const QString text = QStringLiteral("Cannot open file \"%1\" for writing: %2")
                                 .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(error)));
        LOGBOOK_ERROR("[FilesHandleTask::doDeleteFile] copy file failed %s", local8(text).constData());
        return false;
    }
    if (!platform::removeEntry(encoded)) {
        LOGBOOK_ERROR("[FilesHandleTask::doDeleteFile] Delete file failed %s", local8(path).constData());
        return false;
    }
    fileHandleProgress(path);
    return true;
}

void FilesHandleTask::fileHandleProgress(const QString &path)
{
    // Once per task: a text per file is the copy's main cost after the file itself. Where the
    // name stands once in the text, the text is what comes before it, the name and what follows.
    if (handledFormat.isNull()) {
        handledFormat = info.mode == DeleteFiles ? tr("%1 delete %2!") : tr("%1 copy %2!");
        successText = tr("success");
        const QString marker(QChar(0xFDD0));
        const QString pattern = handledFormat.arg(marker, successText);
        const int at = pattern.indexOf(marker);
        nameSplit = at >= 0 && pattern.indexOf(marker, at + 1) < 0;
        if (nameSplit) {
            handledPrefix = pattern.left(at);
            handledSuffix = pattern.mid(at + 1);
            handledPrefixLocal = local8(handledPrefix);
            handledSuffixLocal = local8(handledSuffix);
        }
    }
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (!nameSplit) {
        const QString text = handledFormat.arg(name, successText);
        LOGBOOK_INFO("[FilesHandleTask::fileHandleProgress] %s!", local8(text).constData());
        ProgressManager::instance()->appendLog(text);
        return;
    }
    const QByteArray line = handledPrefixLocal + local8(name) + handledSuffixLocal;
    LOGBOOK_INFO("[FilesHandleTask::fileHandleProgress] %s!", line.constData());
    ProgressManager::instance()->appendLog(handledPrefix + name + handledSuffix);
}

bool FilesHandleTask::parseConfigFile(const QString &listPath, QStringList &list)
{
    if (!QFileInfo::exists(listPath)) {
        LOGBOOK_ERROR("[FilesHandleTask::parseConfigFile] Config file not exist!");
        return true;
    }
    if (!readFileList(listPath, list)) {
        LOGBOOK_ERROR("[FilesHandleTask::parseConfigFile] Config file load failed!");
        return false;
    }
    list.append(listPath);
    return true;
}

bool FilesHandleTask::writeConfigFile()
{
    if (writtenFiles.isEmpty()) {
        LOGBOOK_ERROR("[FilesHandleTask::writeConfigFile] Config file list is empty!");
        return false;
    }
    // The list is part of the copy: undoing the copy takes it away (or puts the old one back).
    const QByteArray listPath = QFile::encodeName(info.fileListPath);
    QByteArray backup;
    if (platform::entryKind(listPath.toStdString()) != platform::EntryKind::Missing)
        backup = journal->newBackupPath();
    journal->add(CopyJournal::ListWritten, listPath, backup);
    if (!journal->flush() || (!backup.isEmpty() && !platform::keepSecondName(listPath, backup)))
        return false;
    QJsonObject document;
    document.insert(QStringLiteral("file_list"), QJsonArray::fromStringList(writtenFiles));
    return writeJson(info.fileListPath, document);
}
