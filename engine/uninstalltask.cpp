#include "engine/uninstalltask.h"

#include "engine/clienttaskworker.h"
#include "engine/copyjournal.h"
#include "engine/fileshandletask.h"
#include "engine/itempackages.h"
#include "engine/keptfiles.h"
#include "engine/paths.h"
#include "engine/pluginandclientmananger.h"
#include "engine/recordedfiles.h"
#include "engine/settingconfig.h"
#include "engine/setupitem.h"
#include "engine/uninstallnote.h"
#include "progress/progressmanager.h"
#include "tools/log/logcall.h"

#include <QDir>
#include <QFile>
#include <QThreadPool>

UninstallTask::UninstallTask(int index, const UninstallItem &item, QObject *parent)
    : QObject(parent), index(index), item(item)
{
}

void UninstallTask::startTask()
{
    started = true;
    // The recorded name locates the file list under the data folder: it must be one plain name.
    if (item.type == 0 && !isSafeLocalName(item.name)) {
        LOGBOOK_ERROR("[UninstallTask::startTask] recorded name \"%s\" cannot name a local folder, uninstall failed!",
                      item.name.toLocal8Bit().constData());
        emit uninstallFinished(index, 1);
        return;
    }
    if (item.type == 0) {
        if (!doUninstallPlugins()) {
            emit uninstallFinished(index, 1);
            return;
        }
    } else if (item.type == 1) {
        doUninstallClient();
    }

    const QString text = tr("%1 start uninstall!").arg(item.name);
    show(text);
    LOGBOOK_INFO("[SetupTask::startTask] %s!", text.toLocal8Bit().constData());
}

void UninstallTask::stopTask()
{
    started = false;
    if (filesHandleTask) {
        filesHandleTask->stop();
        // Taken back before it ran, it deleted nothing: no uninstall is under way.
        if (QThreadPool::globalInstance()->tryTake(filesHandleTask))
            UninstallNote::remove(itemFolder());
    }
    if (clientTaskWorker) {
        clientTaskWorker->stop();
        (void)QThreadPool::globalInstance()->tryTake(clientTaskWorker);
    }
}

QString UninstallTask::taskName() const
{
    return item.name;
}

bool UninstallTask::isStarted() const
{
    return started;
}

int UninstallTask::stepCount() const
{
    return 1;
}

int UninstallTask::runHere()
{
    inPlace = true;
    int state = 1;
    const QMetaObject::Connection reported =
        connect(this, &UninstallTask::uninstallFinished, this, [&state](int, int result) { state = result; });
    startTask();
    disconnect(reported);
    delete filesHandleTask;
    filesHandleTask = nullptr;
    return state;
}

bool UninstallTask::doUninstallPlugins()
{
    // A copy of the item's whose journal was left (its commit failed) is settled first, as a start
    // settles it: the files and list it leaves are then the ones its record names. The files of
    // the record's list go from its folders only; what other records name stays. The uninstall
    // is noted before the first file goes, so that the next start finishes it should this run end first.
    FilesHandleInfo info;
    QString error;
    if (!settleLeftCopy(&error) || !pluginRemovalJob(item.name, info, &error)
        || !UninstallNote::write(itemFolder(), &error)) {
        LOGBOOK_ERROR("[UninstallTask::doUninstallPlugins] %s is kept, nothing of it is deleted: %s",
                      item.name.toLocal8Bit().constData(), error.toLocal8Bit().constData());
        show(tr("Uninstall plugins failed!"));
        return false;
    }

    if (!filesHandleTask) {
        filesHandleTask = new FilesHandleTask(info);
        connect(filesHandleTask, &FilesHandleTask::taskFinished, this, &UninstallTask::onHandleFileFinished);
        filesHandleTask->setAutoDelete(false);
    }
    if (inPlace)
        filesHandleTask->run();
    else
        QThreadPool::globalInstance()->start(filesHandleTask);
    show(tr("Start uninstall plugins soft!"));
    return true;
}

bool UninstallTask::settleLeftCopy(QString *error) const
{
    PluginSetupInfo record;
    const QList<PluginSetupInfo> records = SettingConfig::instance()->getPluginSetupList();
    for (const PluginSetupInfo &plugin : records) {
        if (plugin.cg_name == item.name && plugin.is_installed)
            record = plugin;
    }
    return CopyJournal::settleLeft(itemFolder(), PluginAndClientMananger::instance()->knownFolders(), record.version,
                                   record.install_path, error);
}

void UninstallTask::doUninstallClient()
{
    ClientTaskInfo info;
    info.isUninstall = 1;
    info.uninstallDir = item.uninstPath;
    info.installDir = item.installPath;
    info.arguments = QStringList{item.uninstallArgument};

    if (!clientTaskWorker) {
        clientTaskWorker = new ClientTaskWorker(info);
        clientTaskWorker->setAutoDelete(false);
        connect(clientTaskWorker, &ClientTaskWorker::clientTaskFinished, this,
                &UninstallTask::onUninstallClientFinished);
    }
    QThreadPool::globalInstance()->start(clientTaskWorker);
    show(tr("Start uninstall client!"));
}

void UninstallTask::onHandleFileFinished(int type, int state)
{
    Q_UNUSED(type)
    bool removed = false;
    // The record's folders are where its users' kept files come back, also once the record is gone.
    const QStringList folders = recordFolders();
    if (state == 0) {
        show(tr("Uninstall plugins finished!"));
        removed = SettingConfig::instance()->removePluginConfig(item.name);
        if (removed)
            dropPackages();
        else
            logRecordKept("onHandleFileFinished");
    } else {
        show(tr("Uninstall plugins failed!"));
    }
    // Places that no record names any more get the users' files kept for them back; a failed
    // uninstall whose list now names less counts too.
    const bool restored = restoreKeptFiles(folders);
    // Its record is gone, or its list names what is still there: the uninstall is over.
    UninstallNote::remove(itemFolder());
    emit uninstallFinished(index, removed && restored ? 0 : 1);
}

void UninstallTask::onUninstallClientFinished(int state)
{
    if (state == 0) {
        show(tr("Uninstall client finished!"));
        // The record goes before the report: whatever the report leads to, no record of a
        // removed client may outlive it.
        const bool removed = SettingConfig::instance()->removeClientConfig();
        if (removed)
            dropPackages();
        else
            logRecordKept("onUninstallClientFinished");
        emit uninstallFinished(index, removed ? 0 : 1);
    } else if (state == 1) {
        show(tr("Uninstall client failed!"));
        emit uninstallFinished(index, 1);
    }
}

QStringList UninstallTask::recordFolders() const
{
    return PluginAndClientMananger::instance()->getPluginSetupInfo(item.name).install_path;
}

bool UninstallTask::restoreKeptFiles(const QStringList &folders) const
{
    QString error;
    if (restoreUnclaimedKeptFiles(folders, &error))
        return true;
    LOGBOOK_ERROR("[UninstallTask::restoreKeptFiles] %s: %s; they stay kept, a later uninstall or start puts them back",
                  item.name.toLocal8Bit().constData(), error.toLocal8Bit().constData());
    show(tr("Files of yours could not be put back: %1").arg(error));
    return false;
}

void UninstallTask::dropPackages() const
{
    // Its record is gone: the package it was installed from goes too.
    if (isSafeLocalName(item.name))
        ItemPackages::settle(itemFolder(), ItemPackages::recordOf(*SettingConfig::instance(), item.name));
}

void UninstallTask::logRecordKept(const char *method) const
{
    const SettingConfig *config = SettingConfig::instance();
    const QString path = QDir::toNativeSeparators(config->filePath());
    LOGBOOK_ERROR("[UninstallTask::%s] the record of %s was not removed, updating %s failed: %s", method,
                  item.name.toLocal8Bit().constData(), path.toLocal8Bit().constData(),
                  config->writeError().toLocal8Bit().constData());
}

QString UninstallTask::itemFolder() const
{
    return dataDir() + QDir::separator() + item.name;
}

void UninstallTask::show(const QString &text) const
{
    ProgressManager::instance()->appendLog(text);
}
