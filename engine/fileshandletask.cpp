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
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>

namespace {

const qint64 copyBlockSize = 32768;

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

// Every name in the folder, hidden ones and links included; false when it cannot be read.
bool namesIn(const QByteArray &folder, QSet<QByteArray> &names)
{
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return false;
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        names.insert(QByteArray(name));
    }
    ::closedir(dir);
    return true;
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
    , copyBuffer(int(copyBlockSize), Qt::Uninitialized)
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
    std::lock_guard<std::mutex> lock(runMutex);
    if (runsScheduled > 0)
        --runsScheduled;
    runEnded.notify_all();
}

void FilesHandleTask::scheduled()
{
    std::lock_guard<std::mutex> lock(runMutex);
    ++runsScheduled;
}

void FilesHandleTask::unscheduled()
{
    std::lock_guard<std::mutex> lock(runMutex);
    if (runsScheduled > 0)
        --runsScheduled;
    runEnded.notify_all();
}

void FilesHandleTask::waitForRuns()
{
    std::unique_lock<std::mutex> lock(runMutex);
    runEnded.wait(lock, [this] { return runsScheduled <= 0; });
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

bool FilesHandleTask::enterExisting(const QByteArray &target, const QString &targetPath, int kind)
{
    if (!ownFilesRead) {
        // Files the program installed: those other records name and those of this item's list.
        // Read once a file is found in the way, which a fresh install never meets.
        ownFilesRead = true;
        ownFiles = info.otherRecordsFiles;
        QJsonObject ownList;
        if (QFileInfo::exists(info.fileListPath) && readJson(info.fileListPath, ownList)) {
            const QJsonArray listed = ownList.value(QStringLiteral("file_list")).toArray();
            for (const QJsonValue &value : listed)
                ownFiles.insert(value.toString());
        }
    }
    if (kind == int(platform::EntryKind::Folder) || ownFiles.contains(targetPath)) {
        journal->add(CopyJournal::Overwritten, target);
        return true;
    }
    // A file that was there and that no record names is someone's own: a copy of it is kept
    // before it is replaced.
    const QByteArray backup = journal->newBackupPath();
    journal->add(CopyJournal::Replaced, target, backup);
    if (!journal->flush()) {
        journalFailed = true;
        return false;
    }
    if (!CopyJournal::keepCopy(target, backup)) {
        LOGBOOK_ERROR("[FilesHandleTask::copyFile] Cannot keep a copy of %s, it is not replaced",
                      nativeLocal8(targetPath).constData());
        return false;
    }
    return true;
}

bool FilesHandleTask::enterFile(const QByteArray &target, const QString &targetPath)
{
    const platform::EntryKind kind = platform::entryKind(target.toStdString());
    bool ok = true;
    if (kind == platform::EntryKind::Missing)
        journal->add(CopyJournal::Created, target);
    else
        ok = enterExisting(target, targetPath, int(kind));
    if (!journal->flush())
        journalFailed = true;
    return ok && !journalFailed;
}

void FilesHandleTask::enterMissingFolders(const QString &folder)
{
    QStringList missing;
    QString at = folder;
    while (!at.isEmpty() && at != QLatin1String("/")
           && platform::entryKind(QFile::encodeName(at).toStdString()) == platform::EntryKind::Missing) {
        missing.prepend(at);
        const int slash = at.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            break;
        at = at.left(slash);
    }
    for (const QString &made : qAsConst(missing))
        journal->add(CopyJournal::MadeFolder, QFile::encodeName(made));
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
    bool failed = !usable;
    if (usable && !stopFlag) {
        journal = std::make_unique<CopyJournal>(folderOf(info.fileListPath));
        QString error;
        if (!journal->begin(info.recordVersion, targets, &error)) {
            LOGBOOK_ERROR("[FilesHandleTask::copyFile] Cannot keep the journal of the copy in %s: %s",
                          nativeLocal8(folderOf(info.fileListPath)).constData(), local8(error).constData());
            journal.reset();
            failed = true;
        }
        ownFilesRead = false;
    }
    const QStringList handled = usable && journal ? targets : QStringList();
    for (const QString &target : handled) {
        if (stopFlag) {
            failed = true;
            break;
        }
        const QFileInfo targetInfo(target);
        if (sourceIsFile && targetInfo.isFile()) {
            if (enterFile(QFile::encodeName(target), target) && doCopyFile(info.sourcePath, target))
                writtenFiles.append(target);
            else
                failed = true;
        } else if (sourceIsFile && targetInfo.isDir()) {
            const QString destination = target + QLatin1Char('/') + source.fileName();
            if (enterFile(QFile::encodeName(destination), destination) && doCopyFile(info.sourcePath, destination))
                writtenFiles.append(destination);
            else
                failed = true;
        } else if (sourceIsDir && targetInfo.isDir()) {
            lanes = std::make_unique<CopyLanes>(copyLaneCount, stopFlag);
            treeCopyFailed = false;
            const bool folderMade = copyDir(info.sourcePath, target, false);
            finishCopies();
            lanes.reset();
            if (!folderMade || treeCopyFailed)
                failed = true;
        }
        if (journalFailed)
            break;
    }
    if (journalFailed) {
        LOGBOOK_ERROR("[FilesHandleTask::copyFile] Cannot write the journal of the copy in %s, the copy ends",
                      nativeLocal8(folderOf(info.fileListPath)).constData());
        failed = true;
    }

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

bool FilesHandleTask::copyDir(const QString &sourceFolder, const QString &targetFolder, bool targetMissing)
{
    // A link that leads back into a folder being copied would copy it into itself forever.
    const QString canonical = QFileInfo(sourceFolder).canonicalFilePath();
    if (copyingFolders.contains(canonical)) {
        finishCopies();
        LOGBOOK_ERROR("[FilesHandleTask::copyDir] %s leads back into the copied folder, skipped",
                      local8(sourceFolder).constData());
        return true;
    }

    // A folder that cannot be read fails the tree; the walk goes on with the other files.
    const QByteArray encodedSource = QFile::encodeName(sourceFolder);
    QVector<FolderItem> entries;
    int listError = 0;
    if (!sortedEntries(encodedSource, entries, listError)) {
        finishCopies();
        LOGBOOK_ERROR("[FilesHandleTask::copyDir] Cannot read folder \"%s\": %s",
                      nativeLocal8(sourceFolder).constData(), errorLocal8(listError).constData());
        treeCopyFailed = true;
        return true;
    }

    // What the target folder holds already: those files are replaced, the others created. A
    // folder the copy makes is entered before it is made.
    const QByteArray encodedTarget = QFile::encodeName(targetFolder);
    QSet<QByteArray> present;
    bool made = targetMissing;
    if (targetMissing) {
        journal->add(CopyJournal::MadeFolder, encodedTarget);
    } else if (platform::entryKind(encodedTarget.toStdString()) == platform::EntryKind::Missing) {
        enterMissingFolders(targetFolder);
        made = true;
    } else {
        namesIn(encodedTarget, present);
    }
    if (made && !journal->flush()) {
        journalFailed = true;
        return false;
    }
    if (!platform::makeFolders(encodedTarget.toStdString())) {
        const int error = errno;
        finishCopies();
        LOGBOOK_ERROR("[FilesHandleTask::copyDir] Cannot create folder \"%s\": %s",
                      nativeLocal8(targetFolder).constData(), errorLocal8(error).constData());
        return false;
    }

    const QByteArray sourcePrefix = encodedSource.endsWith('/') ? encodedSource : encodedSource + '/';
    const QByteArray targetPrefix = encodedTarget + '/';
    // The folder's files are entered at once, before any of them is handed to the lanes.
    QVector<bool> replaceable(entries.size(), true);
    for (int i = 0; i < entries.size(); ++i) {
        const FolderItem &entry = entries.at(i);
        if (entry.isDir)
            continue;
        const QByteArray target = targetPrefix + entry.encodedName;
        if (!present.contains(entry.encodedName)) {
            journal->add(CopyJournal::Created, target);
            continue;
        }
        const int kind = int(platform::entryKind(target.toStdString()));
        replaceable[i] = enterExisting(target, targetFolder + QLatin1Char('/') + entry.name, kind);
        if (journalFailed)
            return false;
    }
    if (!journal->flush()) {
        journalFailed = true;
        return false;
    }

    copyingFolders.insert(canonical);
    // A file that cannot be copied fails the tree (when it is reported), but the other files
    // are still copied; a folder that cannot be made ends the walk.
    bool ok = true;
    for (int i = 0; i < entries.size(); ++i) {
        const FolderItem &entry = entries.at(i);
        if (stopFlag) {
            ok = false;
            break;
        }
        const QString targetPath = targetFolder + QLatin1Char('/') + entry.name;
        const QByteArray &encodedName = entry.encodedName;
        if (entry.isDir) {
            if (!copyDir(QFile::decodeName(sourcePrefix + encodedName), targetPath,
                         made || !present.contains(encodedName))) {
                ok = false;
                break;
            }
            continue;
        }
        if (!replaceable.at(i)) {
            finishCopies();
            treeCopyFailed = true;
            continue;
        }
        queueCopy(sourcePrefix + encodedName, targetPrefix + encodedName, targetPath, entry.name);
    }
    copyingFolders.remove(canonical);
    return ok;
}

void FilesHandleTask::queueCopy(const QByteArray &sourceFile, const QByteArray &targetFile, const QString &targetPath,
                                const QString &name)
{
    while (int(queuedCopies.size()) >= maxQueuedCopies)
        finishOldestCopy();
    lanes->add(sourceFile, targetFile);
    queuedCopies.push_back(QueuedCopy{sourceFile, targetFile, targetPath, name});
}

void FilesHandleTask::finishOldestCopy()
{
    const QueuedCopy copy = std::move(queuedCopies.front());
    queuedCopies.pop_front();
    const platform::FileReplaceResult result = lanes->takeOldest();
    if (reportCopy(result, copy.source, copy.target, copy.name)) {
        writtenFiles.append(copy.targetPath);
        return;
    }
    if (result.outcome != platform::FileReplaceResult::Stopped)
        LOGBOOK_ERROR("[FilesHandleTask::doCopyFile] %s copy failed", local8(copy.targetPath).constData());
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

bool FilesHandleTask::doCopyFile(const QString &sourceFile, const QString &targetFile)
{
    const QByteArray encodedSource = QFile::encodeName(sourceFile);
    const QByteArray encodedTarget = QFile::encodeName(targetFile);
    const platform::FileReplaceResult result =
        platform::replaceWithCopy(encodedSource, encodedTarget, copyBuffer.data(), copyBuffer.size(), stopFlag);
    return reportCopy(result, encodedSource, encodedTarget, sourceFile);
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
    // A file that other records name goes with the last of them (both sets in one path form).
    const QSet<QString> &shared = info.otherRecordsFiles;

    bool failed = false;
    for (const QString &path : qAsConst(list)) {
        if (stopFlag) {
            failed = true;
            break;
        }
        if (path == listFile)
            continue;
        if (shared.contains(path)) {
            LOGBOOK_INFO("[FilesHandleTask::deleteFile] %s is named by another record, it is kept",
                         local8(path).constData());
            continue;
        }
        // Only files inside the item's folders are the item's own.
        if (!isGone(path) && !isOwnedPath(path, info.targetPaths)) {
            LOGBOOK_ERROR("[FilesHandleTask::deleteFile] %s is not inside the item's folders, it is kept!",
                          local8(path).constData());
            failed = true;
            continue;
        }
        if (!doDeleteFile(path))
            failed = true;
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
        if (!isGone(path))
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

bool FilesHandleTask::doDeleteFile(const QString &path)
{
    if (path.isEmpty())
        return true;
    const std::string encoded = QFile::encodeName(path).toStdString();
    const platform::EntryKind kind = platform::entryKind(encoded);
    if (kind == platform::EntryKind::Missing)
        return true;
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
    if (platform::entryKind(listPath.toStdString()) != platform::EntryKind::Missing) {
        backup = journal->newBackupPath();
        if (!CopyJournal::keepCopy(listPath, backup))
            return false;
    }
    journal->add(CopyJournal::ListWritten, listPath, backup);
    if (!journal->flush())
        return false;
    QJsonObject document;
    document.insert(QStringLiteral("file_list"), QJsonArray::fromStringList(writtenFiles));
    return writeJson(info.fileListPath, document);
}
