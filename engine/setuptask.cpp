#include "engine/setuptask.h"

#include "download/downloadfiletask.h"
#include "download/storedinterfacememberfunctioncall0.h"
#include "archive/extractfiles.h"
#include "download/taskexception.h"
#include "engine/clienttaskworker.h"
#include "engine/commandworker.h"
#include "engine/fileshandletask.h"
#include "engine/itempackages.h"
#include "engine/keptfiles.h"
#include "engine/paths.h"
#include "engine/pluginandclientmananger.h"
#include "engine/recordedfiles.h"
#include "engine/settingconfig.h"
#include "engine/uninstallnote.h"
#include "progress/progressmanager.h"
#include "tools/log/logcall.h"

#include <QDir>
#include <QException>
#include <QFile>
#include <QFileInfo>
#include <QDeadlineTimer>
#include <QThread>
#include <QThreadPool>

namespace {

// A stopped download ends within the downloader's poll interval (a second).
constexpr int kDownloadEndWaitMs = 10000;

QByteArray local(const QString &text)
{
    return text.toLocal8Bit();
}

// The step whose outcome a result code reports; -1 for codes without a step.
int stepOfResult(int result)
{
    switch (result) {
    case ResultDownloadFinished:
    case ResultDownloadFailed:
        return StepDownload;
    case ResultExtractFinished:
    case ResultExtractFailed:
        return StepExtract;
    case ResultHandleFileFinished:
    case ResultHandleFileFailed:
        return StepHandleFile;
    case ResultCommandFinished:
    case ResultCommandFailed:
        return StepCommand;
    case ResultClientInstallFinished:
    case ResultClientInstallFailed:
        return StepClientInstall;
    default:
        return -1;
    }
}

QString resultText(int result)
{
    switch (result) {
    case ResultDownloadFinished:
        return SetupTask::tr("Download file task finished!");
    case ResultExtractFinished:
        return SetupTask::tr("Extract file task finished!");
    case ResultHandleFileFinished:
        return SetupTask::tr("Handle file task finished!");
    case ResultCommandFinished:
        return SetupTask::tr("Command task finished!");
    case ResultClientInstallFinished:
        return SetupTask::tr("Client install task finished!");
    case ResultDownloadFailed:
        return SetupTask::tr("Download file task failed!");
    case ResultExtractFailed:
        return SetupTask::tr("Extract file task failed!");
    case ResultHandleFileFailed:
        return SetupTask::tr("Handle file task failed!");
    case ResultCommandFailed:
        return SetupTask::tr("Command task failed!");
    case ResultClientInstallFailed:
        return SetupTask::tr("Client install task failed!");
    default:
        return QString();
    }
}

} // namespace

SetupTask::SetupTask(int index, const SetupItem &item, QObject *parent)
    : QObject(parent), item(item), index(index)
{
    connect(&downloadWatcher, &QFutureWatcherBase::finished, this, &SetupTask::onDownloadFinished);
    connect(&downloadWatcher, &QFutureWatcherBase::progressTextChanged, this,
            &SetupTask::onProgressTextChanged);
}

SetupTask::~SetupTask()
{
    stopped = true;
    downloadWatcher.disconnect(this);
    waitForDownloadEnd();
    releaseDownloadTask();

    if (extractFiles) {
        if (extracting) {
            // The archive run cannot be interrupted: free the object once it has reported.
            connect(extractFiles, &Payload::ExtractFiles::taskFinished, extractFiles,
                    &QObject::deleteLater);
        } else {
            delete extractFiles;
        }
    }

    // A copy or a client install is never left behind half done or unrecorded. Idle workers go
    // with the task; a worker still running is stopped and left to end on its own, its report
    // reaching nobody.
    stopCopy();
    stopClientInstall();
    QRunnable *running = busyWorker;
    auto release = [running](auto *worker) {
        if (!worker)
            return false;
        worker->stop();
        const bool taken = QThreadPool::globalInstance()->tryTake(worker);
        if (taken || worker != running) {
            delete worker;
            return false;
        }
        return true;
    };
    const bool copying = release(filesHandleTask);
    release(commandWorker);
    release(clientTaskWorker);

    // The unpack folder is the task's own; one that an unpacking or a copy still uses is left
    // to the sweep at the next start.
    if (!extractDir.isEmpty() && !extracting && !copying)
        removeTree(extractDir);
    settlePackages();
}

void SetupTask::addStep(int step)
{
    steps.append(step);
}

int SetupTask::stepCount() const
{
    return steps.size();
}

QString SetupTask::taskName() const
{
    return item.name;
}

bool SetupTask::isStarted() const
{
    return started;
}

void SetupTask::startTask()
{
    started = true;
    if (stopped)
        return;
    if (!checkLocalNames()) {
        emit setupFinished(index, 1);
        return;
    }

    if (!item.downloadPath.isEmpty())
        packageFolder = QFileInfo(item.downloadPath).path();
    nextStep();

    if (stopped)
        return;
    show(tr("%1 start setup!").arg(item.name));
    LOGBOOK_INFO("[SetupTask::startTask] %s start setup!", local(item.name).constData());
}

void SetupTask::stopTask()
{
    stopped = true;

    downloadWatcher.pause();
    downloadWatcher.cancel();
    waitForDownloadEnd();

    if (extractFiles)
        extractFiles->stop();

    auto stopWorker = [this](auto *worker) {
        if (!worker)
            return;
        worker->stop();
        if (QThreadPool::globalInstance()->tryTake(worker) && busyWorker == worker)
            busyWorker = nullptr;
    };
    stopCopy();
    stopClientInstall();
    stopWorker(commandWorker);

    // The run ends with this stop: a package that was not installed goes now.
    settlePackages();
}

void SetupTask::stopCopy()
{
    // The copy ends (quickly: between two chunks of a file) and undoes itself; a copy that has
    // ended and is not yet recorded is undone here. Either way, once this returns no file of
    // the copy is left that no record names.
    stopAndUndo(filesHandleTask, &FilesHandleTask::discardCopy);
}

void SetupTask::stopClientInstall()
{
    // The installer ends with every process it started, and an install that is not recorded
    // takes away what it wrote before this returns: the next run, or the end of the program,
    // finds nothing of it.
    stopAndUndo(clientTaskWorker, &ClientTaskWorker::discardInstall);
}

template <typename Worker>
void SetupTask::stopAndUndo(Worker *worker, void (Worker::*undo)())
{
    if (!worker)
        return;
    worker->stop();
    if (QThreadPool::globalInstance()->tryTake(worker))
        worker->unscheduled();
    worker->waitForRuns();
    (worker->*undo)();
    if (busyWorker == worker)
        busyWorker = nullptr;
}

void SetupTask::nextStep()
{
    if (stopped)
        return;
    for (const int step : qAsConst(steps)) {
        if (!doneSteps.contains(step)) {
            runStep(step);
            return;
        }
    }
    // The package's list learns first which record comes, so that a start after a kill between
    // the record and installedFrom keeps the package the record was installed from.
    if (!packageFolder.isEmpty())
        ItemPackages::noteRecording(packageFolder, QFileInfo(item.downloadPath).fileName(), item.version);
    // An uninstall of the item that an earlier run could not finish is over: this install takes
    // its place, and the next start must not remove what it recorded.
    if (item.type == 0)
        UninstallNote::remove(dataDir() + QDir::separator() + item.name);
    // An item that cannot be recorded could never be uninstalled: it fails, and its copy is undone.
    if (!saveSetupConfig()) {
        if (filesHandleTask)
            filesHandleTask->discardCopy();
        if (clientTaskWorker)
            clientTaskWorker->discardInstall();
        if (!packageFolder.isEmpty())
            ItemPackages::dropRecording(packageFolder);
        settlePackages();
        emit setupFinished(index, 1);
        return;
    }
    // Recorded: the copy's journal has done its work, and of the packages only this one stays.
    // Places the record no longer names get the users' files kept for them back. A journal that
    // cannot be committed stays; the record names its copy, so an uninstall or start commits it.
    if (clientTaskWorker)
        clientTaskWorker->keepInstall();
    if (filesHandleTask && !filesHandleTask->commitCopy())
        LOGBOOK_ERROR("[SetupTask::nextStep] %s is recorded, but the journal of its copy cannot be committed; "
                      "it stays for an uninstall or the next start to commit",
                      local(item.name).constData());
    if (!packageFolder.isEmpty())
        ItemPackages::installedFrom(packageFolder, QFileInfo(item.downloadPath).fileName());
    QString keptError;
    if (item.type == 0 && !restoreUnclaimedKeptFiles(replacedFolders, &keptError))
        LOGBOOK_ERROR("[SetupTask::nextStep] %s: %s; they stay kept, a later uninstall or start puts them back",
                      local(item.name).constData(), local(keptError).constData());
    emit setupFinished(index, 0);
}

void SetupTask::runStep(int step)
{
    switch (step) {
    case StepDownload:
        doDownloadTask();
        break;
    case StepExtract:
        doExtractTask();
        break;
    case StepHandleFile:
        doHandleFileTask();
        break;
    case StepClientInstall:
        doClientInstallTask();
        break;
    case StepCommand:
        doCommandTask();
        break;
    default:
        break;
    }
}

void SetupTask::finishStep(int result)
{
    if (stopped)
        return;

    if (result >= ResultDownloadFinished && result <= ResultClientInstallFinished) {
        show(resultText(result));
        doneSteps.append(stepOfResult(result));
        nextStep();
    } else if (result >= ResultDownloadFailed && result <= ResultClientInstallFailed) {
        show(resultText(result));
        const int step = stepOfResult(result);
        if (retryLimitReached(step))
            finishStep(ResultSetupFailed);
        else
            runStep(step);
    } else if (result == ResultSetupFailed) {
        // The unpacked files go now, not at the end of the run: the items after this one may
        // need the room.
        if (!extractDir.isEmpty() && !extracting && !busyWorker && removeTree(extractDir))
            extractDir.clear();
        settlePackages();
        emit setupFinished(index, 1);
    }
}

bool SetupTask::retryLimitReached(int step)
{
    const int used = retryCounts.value(step, 0);
    if (used >= 2)
        return true;
    retryCounts.insert(step, used + 1);
    return false;
}

void SetupTask::doDownloadTask()
{
    if (item.downloadUrl.isEmpty() || item.downloadPath.isEmpty()) {
        finishStep(ResultSetupFailed);
        return;
    }

    releaseDownloadTask();
    // Whatever lies at the target is from an earlier attempt or run; only this download counts.
    // The download is noted before its file exists, so that the package is known as the
    // program's however the run ends.
    QString error;
    if (!removeDownloadedFile(&error)
        || !ItemPackages::noteDownload(packageFolder, QFileInfo(item.downloadPath).fileName(), &error)) {
        LOGBOOK_ERROR("[SetupTask::doDownloadTask] %s file download failed: %s", local(item.name).constData(),
                      local(error).constData());
        finishStep(ResultDownloadFailed);
        return;
    }

    downloadTask = new Payload::DownloadFileTask(Payload::FileTaskItem(item.downloadUrl, item.downloadPath));
    // The run creates the file itself: nothing that appears at the path meanwhile is written into.
    downloadTask->setNewTargetsOnly(true);
    downloadWatcher.setFuture(QtConcurrent::run(&Payload::DownloadFileTask::execute, downloadTask));
    show(tr("Download file task start!"));
}

void SetupTask::onDownloadFinished()
{
    QString error;
    const bool ok = downloadSucceeded(&error);

    if (stopped) {
        removeDownloadedFile();
        return;
    }
    if (!ok) {
        LOGBOOK_ERROR("[SetupTask::onDownloadFinished] %s file download failed: %s",
                      local(item.name).constData(), local(error).constData());
        removeDownloadedFile();
        finishStep(ResultDownloadFailed);
        return;
    }
    LOGBOOK_INFO("[SetupTask::onDownloadFinished] %s file download finished!", local(item.name).constData());
    finishStep(ResultDownloadFinished);
}

bool SetupTask::downloadSucceeded(QString *error)
{
    QFuture<Payload::FileTaskResult> future = downloadWatcher.future();
    try {
        future.waitForFinished();
    } catch (const Payload::TaskException &e) {
        *error = e.message();
        return false;
    } catch (const QException &e) {
        *error = QString::fromLocal8Bit(e.what());
        return false;
    } catch (...) {
        *error = QStringLiteral("unknown exception");
        return false;
    }
    if (future.isCanceled()) {
        *error = QStringLiteral("canceled");
        return false;
    }
    if (future.resultCount() < 1) {
        *error = QStringLiteral("no result");
        return false;
    }
    // Only the file this run wrote counts; an answer without data writes none.
    const QString written = future.resultAt(0).value(Payload::TargetFile).toString();
    if (written.isEmpty()) {
        *error = QStringLiteral("nothing was written: the answer had no data");
        return false;
    }
    if (written != item.downloadPath || !QFileInfo(written).isFile()) {
        *error = QStringLiteral("the data went to %1, not to the download path").arg(QDir::toNativeSeparators(written));
        return false;
    }
    return true;
}

void SetupTask::onProgressTextChanged(const QString &progressText)
{
    if (stopped)
        return;
    show(tr("File download progress %1!").arg(progressText));
    LOGBOOK_INFO("[SetupTask::progress] File download progress %s!", local(progressText).constData());
}

void SetupTask::doExtractTask()
{
    if (!QFileInfo::exists(item.downloadPath)) {
        finishStep(ResultDownloadFailed);
        return;
    }

    // A folder of the task's own, made once: no other task, here or in another run, unpacks into
    // it or empties it. It is emptied before each attempt, so that files of an earlier attempt
    // cannot be installed.
    if (extractDir.isEmpty())
        extractDir = newUnpackDir(item.name);
    if (extractDir.isEmpty()) {
        LOGBOOK_ERROR("[SetupTask::doExtractTask] %s has no private unpack folder!", local(item.name).constData());
        finishStep(ResultExtractFailed);
        return;
    }
    emptyFolder(extractDir);
    if (!extractFiles) {
        extractFiles = new Payload::ExtractFiles(item.downloadPath, extractDir);
        connect(extractFiles, &Payload::ExtractFiles::taskFinished, this, &SetupTask::onExtractFinished);
    }
    extracting = true;
    extractFiles->start();
    show(tr("Extract file task start!"));
}

void SetupTask::onExtractFinished(int state)
{
    extracting = false;
    if (stopped || (state != 0 && state != 1))
        return;
    if (state == 0) {
        LOGBOOK_INFO("[SetupTask::onExtractFinished] %s file extract finished!", local(item.name).constData());
        finishStep(ResultExtractFinished);
    } else {
        finishStep(ResultExtractFailed);
    }
}

void SetupTask::doHandleFileTask()
{
    FilesHandleInfo info;
    info.mode = CopyFiles;
    info.sourcePath = extractFiles ? extractDir : QString();
    info.targetPaths = item.installPaths;
    info.fileListPath = fileListPath(item.name);
    info.recordVersion = item.version;
    // Files that other records name are the program's, not a user's: no copy is kept of them.
    filesOfOtherRecords(item.name, info.otherRecordsFiles);
    info.knownFolders = PluginAndClientMananger::instance()->knownFolders();
    // Installed over its own record: the new files go over the old ones, then what the old list
    // names and the new package lacks goes; the record written after the copy replaces the old
    // one. Until then all of it can be undone.
    if (item.type == 0) {
        const QList<PluginSetupInfo> records = SettingConfig::instance()->getPluginSetupList();
        for (const PluginSetupInfo &record : records) {
            if (record.cg_name == item.name && record.is_installed) {
                info.recordFolders = record.install_path;
                info.recordedVersion = record.version;
            }
        }
        replacedFolders = info.recordFolders;
    }

    if (!filesHandleTask) {
        filesHandleTask = new FilesHandleTask(info);
        filesHandleTask->setAutoDelete(false);
        connect(filesHandleTask, &FilesHandleTask::taskFinished, this, &SetupTask::onHandleFileFinished);
    }
    startWorker(filesHandleTask);
    show(tr("Handle file task start!"));
}

void SetupTask::onHandleFileFinished(int type, int state)
{
    Q_UNUSED(type)
    if (!takeReport(filesHandleTask) || (state != 0 && state != 1))
        return;
    if (state == 0) {
        LOGBOOK_INFO("[SetupTask::onHandleFileFinished] %s file handled finished!", local(item.name).constData());
        // Installed: the unpacked files are of no further use.
        if (!extractDir.isEmpty() && removeTree(extractDir))
            extractDir.clear();
        finishStep(ResultHandleFileFinished);
    } else {
        finishStep(ResultHandleFileFailed);
    }
}

void SetupTask::doClientInstallTask()
{
    ClientTaskInfo info;
    info.isUninstall = 0;
    info.installerPath = item.downloadPath;
    info.installDir = item.installPaths.value(0);
    info.uninstallerName = QStringLiteral("uninst.exe");
    info.processName = item.processName;
    info.language = item.language;
    info.arguments = item.commands;

    // A downloaded file carries no execute permission here; the installer must be runnable.
    QFile::setPermissions(item.downloadPath,
                          QFile::permissions(item.downloadPath) | QFileDevice::ExeOwner | QFileDevice::ReadOwner);

    if (!clientTaskWorker) {
        clientTaskWorker = new ClientTaskWorker(info);
        clientTaskWorker->setAutoDelete(false);
        connect(clientTaskWorker, &ClientTaskWorker::clientTaskFinished, this,
                &SetupTask::onClientInstallFinished);
    }
    startWorker(clientTaskWorker);
    show(tr("Install client task start!"));
}

void SetupTask::onClientInstallFinished(int state)
{
    if (!takeReport(clientTaskWorker) || (state != 0 && state != 1))
        return;
    if (state == 0) {
        PluginAndClientMananger::instance()->setClientExePath(clientTaskWorker->clientExePath());
        finishStep(ResultClientInstallFinished);
    } else {
        finishStep(ResultClientInstallFailed);
    }
}

void SetupTask::doCommandTask()
{
    if (!commandWorker) {
        commandWorker = new CommandWorker(item.commands);
        commandWorker->setAutoDelete(false);
        connect(commandWorker, &CommandWorker::commandWorkerFinished, this, &SetupTask::onCommandTaksFinished);
    }
    startWorker(commandWorker);
}

void SetupTask::onCommandTaksFinished(int state)
{
    if (!takeReport(commandWorker) || (state != 0 && state != 1))
        return;
    finishStep(state == 0 ? ResultCommandFinished : ResultCommandFailed);
}

bool SetupTask::saveSetupConfig()
{
    SettingConfig *config = SettingConfig::instance();
    // A record that cannot be written is not kept in memory either: a later write would save it.
    bool saved = false;
    if (item.type == 0) {
        PluginSetupInfo info;
        info.is_installed = true;
        info.version = item.version;
        info.cg_name = item.name;
        info.cg_type = item.cgType;
        info.file_list = fileListPath(item.name);
        info.install_path = item.installPaths;
        saved = config->savePluginSetup(info);
    } else if (item.type == 1) {
        ClientSetupInfo info;
        info.is_installed = true;
        info.version = item.version;
        info.soft_name = item.name;
        info.install_path = item.installPaths.value(0);
        info.uninst_path = clientTaskWorker ? clientTaskWorker->uninstallDir() : QString();
        saved = config->saveClientSetup(info);
    } else {
        saved = config->writeSetupConfig();
    }
    if (saved)
        return true;
    LOGBOOK_ERROR("[SetupTask::saveSetupConfig] %s is not recorded, writing %s failed: %s",
                  local(item.name).constData(), local(QDir::toNativeSeparators(config->filePath())).constData(),
                  local(config->writeError()).constData());
    return false;
}

bool SetupTask::checkLocalNames() const
{
    if (!isItemFolderName(item.name)) {
        LOGBOOK_ERROR("[SetupTask::startTask] item name \"%s\" cannot name a local folder, setup failed!",
                      local(item.name).constData());
        return false;
    }
    if (item.downloadPath.isEmpty())
        return true;

    // The package must land as one plain file right in the item's own folder.
    const int cut = item.downloadPath.lastIndexOf(QLatin1Char('/'));
    const QString fileName = item.downloadPath.mid(cut + 1);
    const QString folder = cut < 0 ? QString() : item.downloadPath.left(cut);
    const QString itemFolder = dataDir() + QDir::separator() + item.name;
    if (!isPackageFileName(fileName) || QDir::cleanPath(folder) != QDir::cleanPath(itemFolder)) {
        LOGBOOK_ERROR("[SetupTask::startTask] %s download path \"%s\" is not a file of the item folder, setup failed!",
                      local(item.name).constData(), local(item.downloadPath).constData());
        return false;
    }
    return true;
}

bool SetupTask::removeDownloadedFile(QString *error) const
{
    const QFileInfo info(item.downloadPath);
    if (item.downloadPath.isEmpty() || (!info.exists() && !info.isSymLink()))
        return true;
    const QString shown = QDir::toNativeSeparators(item.downloadPath);
    if (info.isDir() && !info.isSymLink()) {
        if (error)
            *error = QStringLiteral("a folder is in the way at %1").arg(shown);
        return false;
    }
    // A link is removed, not what it leads to.
    QFile file(item.downloadPath);
    if (file.remove())
        return true;
    if (error)
        *error = QStringLiteral("the earlier file %1 cannot be removed: %2").arg(shown, file.errorString());
    return false;
}

void SetupTask::waitForDownloadEnd()
{
    // A cancelled download ends within the downloader's poll interval; until then it may
    // still create or write its file.
    QFuture<Payload::FileTaskResult> future = downloadWatcher.future();
    if (!downloadTask || future.isFinished())
        return;
    future.cancel();
    // Polled rather than waited for: a run that has not begun would be run right here. One that
    // begins after the cancel ends at once.
    QDeadlineTimer deadline(kDownloadEndWaitMs);
    while (!future.isFinished() && !deadline.hasExpired())
        QThread::msleep(10);
}

void SetupTask::settlePackages()
{
    if (packageFolder.isEmpty())
        return;
    const SettingConfig *config = SettingConfig::instance();
    // Without the records (the program is ending) the package the item was installed from stays.
    ItemPackages::ItemRecord record;
    record.installed = true;
    ItemPackages::settle(packageFolder, config ? ItemPackages::recordOf(*config, item.name) : record);
}

void SetupTask::releaseDownloadTask()
{
    if (!downloadTask)
        return;
    Payload::DownloadFileTask *task = downloadTask;
    downloadTask = nullptr;

    QFuture<Payload::FileTaskResult> future = downloadWatcher.future();
    if (future.isFinished()) {
        delete task;
        return;
    }
    // The run still uses the task object: cancel it and free the object when the run is over.
    future.cancel();
    auto *watcher = new QFutureWatcher<Payload::FileTaskResult>();
    connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, task] {
        delete task;
        watcher->deleteLater();
    });
    watcher->setFuture(future);
}

void SetupTask::startWorker(QRunnable *worker)
{
    busyWorker = worker;
    if (worker == filesHandleTask)
        filesHandleTask->scheduled();
    else if (worker == clientTaskWorker)
        clientTaskWorker->scheduled();
    QThreadPool::globalInstance()->start(worker);
}

bool SetupTask::takeReport(QRunnable *worker)
{
    if (busyWorker == worker)
        busyWorker = nullptr;
    return !stopped;
}

void SetupTask::show(const QString &text) const
{
    ProgressManager::instance()->appendLog(text);
}
