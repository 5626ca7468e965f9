/*
 * Reads the file lists of recorded plug-ins and builds from them the job that deletes one
 * plug-in's files; nothing is deleted here. pluginRemovalJob takes the item's folders from its
 * record and hands on the path of its own list unread. The other records' lists go through
 * filesOfOtherRecords, which calls readFileList once per name, and their files enter the job as
 * ones to keep.
 */
#include "engine/recordedfiles.h"

#include "engine/fileshandletask.h"
#include "engine/ownedpath.h"
#include "engine/paths.h"
#include "engine/settingconfig.h"
#include "engine/setupitem.h"
#include "tools/log/logcall.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

namespace {

// The last record of that name, as the selection dialog finds it.
const PluginSetupInfo *lastRecord(const QList<PluginSetupInfo> &records, const QString &name)
{
    // Walked from the back, so of two records with one name the later wins. The pointer leads into
    // the caller's list and must not outlive it.
    for (auto it = records.crbegin(); it != records.crend(); ++it) {
        if (it->cg_name == name)
            return &*it;
    }
    return nullptr;
}

} // namespace

bool readFileList(const QString &listPath, QStringList &files, QString *error)
{
    files.clear();
    if (!QFileInfo::exists(listPath))
        return true;
    QJsonObject document;
    QString reason;
    if (!readJson(listPath, document, &reason)) {
        LOGBOOK_ERROR("[readFileList] Cannot read the file list \"%s\": %s",
                      QDir::toNativeSeparators(listPath).toLocal8Bit().constData(), reason.toLocal8Bit().constData());
        if (error)
            *error = reason;
        return false;
    }
    const QJsonArray list = document.value(QStringLiteral("file_list")).toArray();
    for (const QJsonValue &value : list) {
        // An entry that is not a string reads as empty text and is still appended;
        // filesOfOtherRecords drops it.
        const QString path = value.toString();
        const QString place = placePath(path);
        files.append(place.isEmpty() ? path : place);
    }
    return true;
}

bool filesOfOtherRecords(const QString &itemName, QSet<QString> &files, QStringList *unreadable)
{
    files.clear();
    if (unreadable)
        unreadable->clear();
    bool ok = true;
    const QList<PluginSetupInfo> records = SettingConfig::instance()->getPluginSetupList();
    QSet<QString> seen;
    for (const PluginSetupInfo &record : records) {
        // The name goes into the list's path, so an unsafe one must not reach fileListPath.
        if (record.cg_name == itemName || !isSafeLocalName(record.cg_name) || seen.contains(record.cg_name))
            continue;
        seen.insert(record.cg_name);
        QStringList listed;
        if (!readFileList(fileListPath(record.cg_name), listed)) {
            ok = false;
            if (unreadable)
                unreadable->append(record.cg_name);
            // Going on lets `unreadable` name every such record, since pluginRemovalJob has to
            // check the folders of each.
            continue;
        }
        for (const QString &path : qAsConst(listed)) {
            if (!path.isEmpty())
                files.insert(path);
        }
    }
    return ok;
}

bool pluginRemovalJob(const QString &itemName, FilesHandleInfo &job, QString *error)
{
    const QList<PluginSetupInfo> records = SettingConfig::instance()->getPluginSetupList();
    const PluginSetupInfo *own = lastRecord(records, itemName);
    job = FilesHandleInfo();
    job.mode = DeleteFiles;
    // Without a record there are no folders, so no unreadable list can refuse the job below.
    job.targetPaths = own ? own->install_path : QStringList();
    job.fileListPath = fileListPath(itemName);

    QStringList unreadable;
    if (filesOfOtherRecords(itemName, job.otherRecordsFiles, &unreadable))
        return true;
    // A list that cannot be read matters only where its record's folders meet the item's.
    for (const QString &name : qAsConst(unreadable)) {
        // These names were just taken from the same settings, so a record is found.
        const PluginSetupInfo *other = lastRecord(records, name);
        for (const QString &theirs : other->install_path) {
            for (const QString &ours : qAsConst(job.targetPaths)) {
                if (foldersMeet(theirs, ours)) {
                    *error = QStringLiteral("the file list of %1, which installed into %2 too, cannot be read")
                                 .arg(name, QDir::toNativeSeparators(QDir::cleanPath(theirs)));
                    return false;
                }
            }
        }
    }
    return true;
}
