#include "archive/extractcallback.h"

#include "archive/archivereader.h"
#include "archive/directoryguard.h"
#include "archive/fileoutstream.h"
#include "archive/refptr.h"
#include "platform/filesystem.h"
#include "platform/filetimes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <memory>

namespace Archive7z {

namespace {

QString translated(const char *text)
{
    return QCoreApplication::translate("ExtractCallbackImpl", text);
}

const QFile::Permissions ownerRights = QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;

bool isLinkAttributes(quint32 attributes)
{
    return (attributes & AttributeUnixExtension) && ((attributes >> 16) & 0xF000) == 0xA000;
}

// Whether a symbolic link already on disk sits between the target folder and the item (the item
// itself included): writing there would land wherever the link points.
bool linkOnTheWay(const QString &targetFolder, const QString &absoluteFilePath)
{
    const QString target = QDir::cleanPath(QFileInfo(targetFolder).absoluteFilePath());
    QString path = absoluteFilePath;
    while (path.size() > target.size() && path.startsWith(target)) {
        if (QFileInfo(path).isSymLink())
            return true;
        path.truncate(path.lastIndexOf(QLatin1Char('/')));
    }
    return false;
}

} // namespace

ExtractCallback::ExtractCallback()
    : m_maskedRights(permissionsOfMode(platform::fileCreationMask()))
{
}

ExtractCallback::~ExtractCallback() = default;

Result ExtractCallback::SetTotal(quint64 total)
{
    m_total = total;
    return ResultOk;
}

Result ExtractCallback::SetCompleted(const quint64 *completeValue)
{
    if (completeValue)
        m_completed = *completeValue;
    if (m_total != 0)
        return reportCompleted(m_completed, m_total);
    return ResultOk;
}

Result ExtractCallback::PrepareOperation(qint32 askExtractMode)
{
    Q_UNUSED(askExtractMode)
    return ResultOk;
}

bool ExtractCallback::itemTargetPath(QString *absolutePath)
{
    QVariant path;
    if (!m_archive || m_archive->GetProperty(m_currentIndex, PropertyPath, &path) != ResultOk
        || path.userType() != QMetaType::QString) {
        setLastError(translated("Cannot retrieve path of archive item %1.").arg(m_currentIndex));
        return false;
    }
    *absolutePath = Archive7z::itemTargetPath(m_absoluteTarget, path.toString());
    return !absolutePath->isEmpty();
}

Result ExtractCallback::GetStream(quint32 index, SequentialOutStream **outStream, qint32 askExtractMode)
{
    Q_UNUSED(askExtractMode)
    if (!outStream)
        return ResultInvalidArgument;
    *outStream = nullptr;
    if (m_target.isEmpty())
        return ResultFail;
    m_currentIndex = index;

    QString absoluteFilePath;
    if (!itemTargetPath(&absoluteFilePath))
        return ResultFail; // unnamed or outside the target folder: nothing is made
    const QFileInfo fileInfo(absoluteFilePath);
    const QString folder = fileInfo.absolutePath();
    const bool isFolder = itemProperty(m_archive, index, PropertyIsFolder).toBool();

    // Behind a link nothing is made. A folder already checked (made or found as a real folder
    // during this extraction) is not looked at again; a file is opened without following a link
    // in its own place, a folder item is looked at.
    const bool checked = m_checkedFolders.contains(folder);
    if (checked ? isFolder && fileInfo.isSymLink() : linkOnTheWay(m_absoluteTarget, isFolder ? absoluteFilePath : folder))
        return ResultFail;

    // Links are never created, not even as plain files.
    if (isLinkAttributes(itemProperty(m_archive, index, PropertyAttributes).toUInt())) {
        setLastError(translated("Creating a link from archive is not implemented for windows. "
                                "Link filename: %1").arg(absoluteFilePath));
        return ResultFail;
    }

    DirectoryGuard guard(folder);
    QStringList madeFolders;
    if (!checked) {
        madeFolders = guard.createMissing();
        m_checkedFolders.insert(folder);
    }

    if (isFolder)
        QDir(folder).mkdir(fileInfo.fileName());

    for (const QString &made : madeFolders)
        reportCurrentFile(made);

    if (!isFolder && !beforeFileWrite(absoluteFilePath))
        return ResultFail;

    reportCurrentFile(absoluteFilePath);

    if (isFolder) {
        guard.keep();
        return ResultOk;
    }

    RefPtr<FileOutStream> stream(new FileOutStream);
    if (!stream->open(absoluteFilePath)) {
        setLastError(translated("Cannot open file \"%1\" for writing: %2")
                         .arg(QDir::toNativeSeparators(absoluteFilePath), stream->errorString()));
        return ResultFail;
    }
    stream->AddRef();
    *outStream = stream.get();
    guard.keep();
    return ResultOk;
}

Result ExtractCallback::SetOperationResult(qint32 resultEOperationResult)
{
    // The archive level fails the extraction itself when an item's data is bad.
    Q_UNUSED(resultEOperationResult)
    if (m_target.isEmpty())
        return ResultOk;

    QString absoluteFilePath;
    if (!itemTargetPath(&absoluteFilePath))
        return ResultFail;

    const quint32 attributes = itemProperty(m_archive, m_currentIndex, PropertyAttributes).toUInt();
    if (isLinkAttributes(attributes)) {
        setLastError(translated("Creating a link from archive is not implemented for windows. "
                                "Link filename: %1").arg(absoluteFilePath));
        return ResultFail;
    }
    const bool isFolder = attributes & AttributeDirectory;

    // Folders keep the times of their making: their items change them anyway.
    if (!isFolder) {
        try {
            // A time that is not stored ends this step (without the cost of a throw).
            const auto storedTime = [this](quint32 property, FileTime *time) {
                return itemProperty(m_archive, m_currentIndex, property).userType() == qMetaTypeId<FileTime>()
                    && itemFileTime(m_archive, m_currentIndex, property, time);
            };
            FileTime modified;
            if (storedTime(PropertyModificationTime, &modified)) {
                platform::setFileTimes(absoluteFilePath, modified.seconds, modified.nanoseconds,
                                       modified.seconds, modified.nanoseconds);
                FileTime created;
                FileTime accessed;
                if (storedTime(PropertyCreationTime, &created) && storedTime(PropertyAccessTime, &accessed)) {
                    platform::setFileTimes(absoluteFilePath, accessed.seconds, accessed.nanoseconds,
                                           modified.seconds, modified.nanoseconds);
                }
            }
        } catch (...) {
            // Times are best effort.
        }
    }

    bool hasPosixMode = false;
    const QFile::Permissions permissions(int(itemPermissions(m_archive, m_currentIndex, &hasPosixMode))
                                         & ~int(m_maskedRights));
    if (hasPosixMode) {
        // Whatever a folder was stored with, its owner can still list, fill and empty it.
        if (isFolder)
            m_folderPermissions.append(qMakePair(absoluteFilePath, permissions | ownerRights));
        else
            QFile::setPermissions(absoluteFilePath, permissions);
    }
    return ResultOk;
}

bool ExtractCallback::beforeFileWrite(const QString &path) const
{
    Q_UNUSED(path)
    return true;
}

void ExtractCallback::reportCurrentFile(const QString &path)
{
    Q_UNUSED(path)
}

Result ExtractCallback::reportCompleted(quint64 completed, quint64 total)
{
    Q_UNUSED(completed)
    Q_UNUSED(total)
    return ResultOk;
}

void ExtractCallback::setTarget(const QString &targetFolder)
{
    m_target = targetFolder;
    m_absoluteTarget = targetFolder.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(targetFolder).absoluteFilePath());
    m_checkedFolders.clear();
}

void ExtractCallback::setArchive(ArchiveReader *archive)
{
    m_archive = archive;
}

void ExtractCallback::applyFolderPermissions()
{
    for (const auto &entry : qAsConst(m_folderPermissions))
        QFile::setPermissions(entry.first, entry.second);
    m_folderPermissions.clear();
}

} // namespace Archive7z
