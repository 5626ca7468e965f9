#pragma once

#include "archive/archive7z.h"
#include "archive/refcounted.h"

#include <QFile>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

namespace Archive7z {

class ArchiveReader;
class SequentialOutStream;

// Decides where each item of an archive goes: makes its folders, opens its file, and sets its
// times and permissions once written. The last three operations are hooks for subclasses.
class ExtractCallback : public RefCounted
{
public:
    ExtractCallback();

    virtual Result SetTotal(quint64 total);
    virtual Result SetCompleted(const quint64 *completeValue);
    virtual Result GetStream(quint32 index, SequentialOutStream **outStream, qint32 askExtractMode);
    virtual Result PrepareOperation(qint32 askExtractMode);
    virtual Result SetOperationResult(qint32 resultEOperationResult);

    ~ExtractCallback() override;

    virtual bool beforeFileWrite(const QString &path) const;
    virtual void reportCurrentFile(const QString &path);
    virtual Result reportCompleted(quint64 completed, quint64 total);

    void setTarget(const QString &targetFolder);
    void setArchive(ArchiveReader *archive);
    // Gives the folders their stored permissions, the owner's read, write and search rights
    // always among them; done once every item is written.
    void applyFolderPermissions();

private:
    // The absolute path of the current item below the target folder, or false when the item
    // cannot be named or its path leaves the target folder.
    bool itemTargetPath(QString *absolutePath);

    ArchiveReader *m_archive = nullptr;
    QString m_target;
    QString m_absoluteTarget; // cleaned, so that items need not ask for the working folder
    QSet<QString> m_checkedFolders; // real folders, no link on the way from the target
    quint64 m_total = 0;
    quint64 m_completed = 0;
    quint32 m_currentIndex = 0;
    QList<QPair<QString, QFile::Permissions>> m_folderPermissions;
    QFile::Permissions m_maskedRights; // taken from stored modes: the process's umask
};

} // namespace Archive7z
