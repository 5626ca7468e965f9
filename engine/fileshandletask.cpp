#include "engine/fileshandletask.h"

#include "engine/copylanes.h"
#include "engine/ownedpath.h"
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

    bool failed = !usable;
    const QStringList handled = usable ? targets : QStringList();
    for (const QString &target : handled) {
        if (stopFlag) {
            failed = true;
            break;
        }
        const QFileInfo targetInfo(target);
        if (sourceIsFile && targetInfo.isFile()) {
            if (doCopyFile(info.sourcePath, target))
                writtenFiles.append(target);
            else
                failed = true;
        } else if (sourceIsFile && targetInfo.isDir()) {
            const QString destination = target + QLatin1Char('/') + source.fileName();
            if (doCopyFile(info.sourcePath, destination))
                writtenFiles.append(destination);
            else
                failed = true;
        } else if (sourceIsDir && targetInfo.isDir()) {
            lanes = std::make_unique<CopyLanes>(copyLaneCount, stopFlag);
            treeCopyFailed = false;
            const bool folderMade = copyDir(info.sourcePath, target);
            finishCopies();
            lanes.reset();
            if (!folderMade || treeCopyFailed)
                failed = true;
        }
    }

    if (!failed) {
        LOGBOOK_INFO("[FilesHandleTask::copyFile] Copy Task successed");
        if (!writeConfigFile()) {
            LOGBOOK_ERROR("[FilesHandleTask::copyFile] Write config file failed!");
            failed = true;
        }
    } else {
        LOGBOOK_ERROR("[FilesHandleTask::copyFile] Copy Task failed");
    }
    emit taskFinished(CopyFiles, failed ? 1 : 0);
}

bool FilesHandleTask::copyDir(const QString &sourceFolder, const QString &targetFolder)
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

    const QByteArray encodedTarget = QFile::encodeName(targetFolder);
    if (!platform::makeFolders(encodedTarget.toStdString())) {
        const int error = errno;
        finishCopies();
        LOGBOOK_ERROR("[FilesHandleTask::copyDir] Cannot create folder \"%s\": %s",
                      nativeLocal8(targetFolder).constData(), errorLocal8(error).constData());
        return false;
    }

    copyingFolders.insert(canonical);
    // A file that cannot be copied fails the tree (when it is reported), but the other files
    // are still copied; a folder that cannot be made ends the walk.
    bool ok = true;
    const QByteArray sourcePrefix = encodedSource.endsWith('/') ? encodedSource : encodedSource + '/';
    const QByteArray targetPrefix = encodedTarget + '/';
    for (const FolderItem &entry : entries) {
        if (stopFlag) {
            ok = false;
            break;
        }
        const QString targetPath = targetFolder + QLatin1Char('/') + entry.name;
        const QByteArray &encodedName = entry.encodedName;
        if (entry.isDir) {
            if (!copyDir(QFile::decodeName(sourcePrefix + encodedName), targetPath)) {
                ok = false;
                break;
            }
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
    // A file that other records name goes with the last of them.
    QSet<QString> shared;
    for (const QString &path : qAsConst(info.otherRecordsFiles))
        shared.insert(QDir::cleanPath(path));

    bool failed = false;
    for (const QString &path : qAsConst(list)) {
        if (stopFlag) {
            failed = true;
            break;
        }
        if (path == listFile)
            continue;
        if (!shared.isEmpty() && shared.contains(QDir::cleanPath(path))) {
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
        emit taskFinished(DeleteFiles, doDeleteFile(listFile) ? 0 : 1);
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
    QJsonObject document;
    if (!readJson(listPath, document)) {
        LOGBOOK_ERROR("[FilesHandleTask::parseConfigFile] Config file load failed!");
        return false;
    }
    const QJsonValue files = document.value(QStringLiteral("file_list"));
    if (files.isArray()) {
        const QJsonArray array = files.toArray();
        for (const QJsonValue &value : array)
            list.append(value.toString());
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
    QJsonObject document;
    document.insert(QStringLiteral("file_list"), QJsonArray::fromStringList(writtenFiles));
    return writeJson(info.fileListPath, document);
}
