#include "engine/clienttaskworker.h"

#include "engine/childprocesswait.h"
#include "engine/folderwalk.h"
#include "engine/paths.h"
#include "engine/wsconfig.h"
#include "platform/filesystem.h"
#include "platform/program.h"
#include "progress/progressmanager.h"
#include "tools/log/logcall.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutexLocker>
#include <QProcess>
#include <QThread>

namespace {

// Waits are cut into slices so that a stop request is seen quickly.
const int waitSliceMs = 20;

// How much of a program's standard error is kept for the log (a log line holds 8 KiB): its end.
const int errorTextLimit = 4096;

void postText(const QString &text)
{
    ProgressManager::instance()->appendLog(text);
}

int remainingMs(const QElapsedTimer &timer, int limitMs)
{
    return int(qMax<qint64>(0, limitMs - timer.elapsed()));
}

const char uninstallerFileName[] = "uninst.exe";

// The file names a program named by the site stands for: the name itself and, its Windows
// ".exe" taken off, the name with this platform's program suffix. None for an empty name.
QStringList programFileNames(const QString &name)
{
    QStringList names;
    if (name.isEmpty())
        return names;
    names << name;
    QString stem = name;
    if (stem.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        stem.chop(4);
    if (!stem.isEmpty() && !names.contains(stem + platform::programSuffix(), Qt::CaseInsensitive))
        names << stem + platform::programSuffix();
    return names;
}

// Whether a file's own name is one of `names`, in any letter case.
bool isNamed(const QString &fileName, const QStringList &names)
{
    return names.contains(fileName, Qt::CaseInsensitive);
}

QByteArray local(const QString &text)
{
    return text.toLocal8Bit();
}

bool isThere(const QString &path)
{
    return platform::entryKind(QFile::encodeName(path).toStdString()) != platform::EntryKind::Missing;
}

QFileInfoList entriesOf(const QString &folder)
{
    return QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// Every path below `folder` (relative to it, below `relative`); links are not followed.
void listBelow(const QString &folder, const QString &relative, QSet<QString> &paths)
{
    const QFileInfoList entries = entriesOf(folder);
    for (const QFileInfo &entry : entries) {
        const QString path = relative.isEmpty() ? entry.fileName() : relative + QLatin1Char('/') + entry.fileName();
        paths.insert(path);
        if (entry.isDir() && !entry.isSymLink())
            listBelow(entry.filePath(), path, paths);
    }
}

// Removes what lies below `folder` and is not among `before`, counting it in `removed`; what
// cannot be removed goes to `left`. What was there stays, and so do the folders that hold it.
void removeAdded(const QString &folder, const QString &relative, const QSet<QString> &before, int &removed,
                 QStringList &left)
{
    const QFileInfoList entries = entriesOf(folder);
    for (const QFileInfo &entry : entries) {
        const QString path = relative.isEmpty() ? entry.fileName() : relative + QLatin1Char('/') + entry.fileName();
        if (!before.contains(path)) {
            if (removeTree(entry.filePath()))
                ++removed;
            else
                left << QDir::toNativeSeparators(entry.filePath());
        } else if (entry.isDir() && !entry.isSymLink()) {
            removeAdded(entry.filePath(), path, before, removed, left);
        }
    }
}

} // namespace

ClientTaskWorker::ClientTaskWorker(const ClientTaskInfo &info, QObject *parent)
    : QObject(parent)
    , info(info)
{
}

ClientTaskWorker::~ClientTaskWorker()
{
    QMutexLocker lock(&processMutex);
    if (!process)
        return;
    // Between runs the object belongs to no thread, so it can be taken over here.
    process->moveToThread(QThread::currentThread());
    if (process->state() != QProcess::NotRunning) {
        process->killGroup();
        process->waitForFinished(childProcessWaitMs());
    }
    delete process;
    process = nullptr;
}

void ClientTaskWorker::run()
{
    bool ok = false;
    if (info.isUninstall) {
        postText(tr("Client uninstalling..."));
        ok = doUninstallTask();
    } else {
        if (uninstallExtraClient()) {
            LOGBOOK_INFO("[ProgressDialog::startInstall] Extra client uninstall finished!");
            postText(tr("Extra client uninstall finished"));
        }
        postText(tr("Client installing..."));
        ok = doInstallTask();
    }
    emit clientTaskFinished(ok ? 0 : 1);

    runs.remove();
}

void ClientTaskWorker::stop()
{
    QMutexLocker lock(&processMutex);
    stopFlag = true;
    // A run in progress sees the flag and kills its process on its own thread. Otherwise no
    // thread uses the object: an installer left running by an earlier run is killed here.
    if (!process || processInUse || process->state() == QProcess::NotRunning)
        return;
    process->moveToThread(QThread::currentThread());
    process->killGroup();
    process->waitForFinished(childProcessWaitMs());
    process->moveToThread(nullptr);
}

void ClientTaskWorker::readOutput()
{
    if (!process)
        return;
    char buffer[16384];
    while (process->read(buffer, sizeof buffer) > 0) {
    }
}

void ClientTaskWorker::readErrors()
{
    if (!process)
        return;
    errorTail += process->readAllStandardError();
    if (errorTail.size() > errorTextLimit)
        errorTail.remove(0, errorTail.size() - errorTextLimit);
}

void ClientTaskWorker::startProgram(platform::GroupProcess &child, const QString &program,
                                    const QStringList &arguments)
{
    // Nothing of the standard output is wanted: it goes nowhere, however much there is.
    child.setStandardOutputFile(QProcess::nullDevice());
    child.start(program, arguments, QIODevice::ReadOnly);
}

bool ClientTaskWorker::runOwnProcess(const QString &program, const QStringList &arguments, QString &failure,
                                     bool *ended)
{
    const QString name = QDir::toNativeSeparators(program);
    if (ended)
        *ended = true;
    {
        QMutexLocker lock(&processMutex);
        if (stopFlag) {
            failure = QStringLiteral("%1 was not started: the run was stopped").arg(name);
            return false;
        }
        if (!process) {
            process = new platform::GroupProcess;
            // Read on the thread that runs the worker, never on the worker's own thread.
            connect(process, &QProcess::readyReadStandardOutput, this, &ClientTaskWorker::readOutput,
                    Qt::DirectConnection);
            connect(process, &QProcess::readyReadStandardError, this, &ClientTaskWorker::readErrors,
                    Qt::DirectConnection);
        } else {
            process->moveToThread(QThread::currentThread());
        }
        processInUse = true;
    }

    // A process still running from an earlier run refuses the start; the waits then concern it.
    if (process->state() == QProcess::NotRunning) {
        errorTail.clear();
        startProgram(*process, program, arguments);
    }

    const int limitMs = childProcessWaitMs();
    QElapsedTimer timer;
    timer.start();
    while (process->state() == QProcess::Starting && !stopFlag && timer.elapsed() < limitMs)
        process->waitForStarted(qMin(waitSliceMs, remainingMs(timer, limitMs)));
    timer.restart();
    while (process->state() != QProcess::NotRunning && !stopFlag && timer.elapsed() < limitMs)
        process->waitForFinished(qMin(waitSliceMs, remainingMs(timer, limitMs)));

    bool ok;
    {
        QMutexLocker lock(&processMutex);
        const bool stopped = stopFlag;
        if (stopped && process->state() != QProcess::NotRunning) {
            process->killGroup();
            process->waitForFinished(limitMs);
        }
        const bool running = process->state() != QProcess::NotRunning;
        const bool failedToStart = process->error() == QProcess::FailedToStart;
        ok = !running && process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0 && !failedToStart;
        readErrors();
        if (!ok) {
            if (failedToStart)
                failure = QStringLiteral("%1 did not start: %2").arg(name, process->errorString());
            else if (running)
                failure = QStringLiteral("%1 is still running after %2 s").arg(name).arg(limitMs / 1000.0);
            else if (stopped)
                failure = QStringLiteral("%1 was stopped").arg(name);
            else if (process->exitStatus() != QProcess::NormalExit)
                failure = QStringLiteral("%1 was ended by a signal").arg(name);
            else
                failure = QStringLiteral("%1 ended with exit code %2").arg(name).arg(process->exitCode());
            const QString errors = QString::fromLocal8Bit(errorTail).trimmed();
            if (!errors.isEmpty())
                failure += QStringLiteral(": ") + errors;
        }
        if (ended)
            *ended = !running;
        processInUse = false;
        process->moveToThread(nullptr);
    }
    return ok;
}

bool ClientTaskWorker::doInstallTask()
{
    QStringList arguments;
    arguments << QStringLiteral("silent") << info.installDir << info.arguments;
    if (!info.language.isEmpty())
        arguments << info.language;

    // Only what this run finds counts.
    foundClientExePath.clear();
    foundUninstallDir.clear();

    if (!keepsClearOfData(info.installDir, "doInstallTask"))
        return false;
    noteInstallFolder();

    QString failure;
    bool ended = true;
    if (!runOwnProcess(info.installerPath, arguments, failure, &ended)) {
        if (stopFlag)
            LOGBOOK_INFO("[ClientTaskWorker::doInstallTask] %s", local(failure).constData());
        else
            LOGBOOK_ERROR("[ClientTaskWorker::doInstallTask] %s", local(failure).constData());
        // An installer still running past its time may go on writing: a retry waits for it, a
        // stop ends it, and what it wrote goes then.
        if (ended)
            discardInstall();
        return false;
    }
    findInstalledFiles();
    if (stopFlag) {
        LOGBOOK_INFO("[ClientTaskWorker::doInstallTask] the client install into \"%s\" was stopped",
                     local(QDir::toNativeSeparators(info.installDir)).constData());
        discardInstall();
        return false;
    }
    // An install that left neither could never be started, found again or removed.
    if (foundClientExePath.isEmpty() && foundUninstallDir.isEmpty()) {
        LOGBOOK_ERROR("[ClientTaskWorker::doInstallTask] neither the client program \"%s\" nor the uninstaller "
                      "\"%s\" was found in \"%s\" after the install",
                      info.processName.toLocal8Bit().constData(), info.uninstallerName.toLocal8Bit().constData(),
                      info.installDir.toLocal8Bit().constData());
        discardInstall();
        return false;
    }
    return true;
}

bool ClientTaskWorker::keepsClearOfData(const QString &folder, const char *method) const
{
    if (folder.isEmpty() || !foldersMeet(folder, dataDir()))
        return true;
    LOGBOOK_ERROR("[ClientTaskWorker::%s] the client folder \"%s\" is, holds or lies in the data folder \"%s\", "
                  "whose records the client's uninstaller could delete: the client is not installed or "
                  "uninstalled there",
                  method, local(QDir::toNativeSeparators(folder)).constData(),
                  local(QDir::toNativeSeparators(dataDir())).constData());
    return false;
}

void ClientTaskWorker::noteInstallFolder()
{
    std::lock_guard<std::mutex> lock(installMutex);
    // A retry keeps what the first attempt found: an installer still running from it may have
    // written since. A folder that names no place of its own is nothing to take back.
    if (installPending || !QDir::isAbsolutePath(info.installDir))
        return;
    installPending = true;
    madeFolder.clear();
    entriesBefore.clear();
    const QString folder = QDir::cleanPath(info.installDir);
    for (QString path = folder; !path.isEmpty() && !isThere(path);) {
        madeFolder = path;
        const QString above = QFileInfo(path).path();
        if (above == path)
            break;
        path = above;
    }
    if (madeFolder.isEmpty())
        listBelow(folder, QString(), entriesBefore);
}

void ClientTaskWorker::keepInstall()
{
    std::lock_guard<std::mutex> lock(installMutex);
    installPending = false;
}

void ClientTaskWorker::discardInstall()
{
    std::lock_guard<std::mutex> lock(installMutex);
    if (!installPending)
        return;
    installPending = false;
    const QByteArray folder = local(QDir::toNativeSeparators(info.installDir));
    if (!madeFolder.isEmpty()) {
        const QByteArray made = local(QDir::toNativeSeparators(madeFolder));
        if (!isThere(madeFolder))
            LOGBOOK_INFO("[ClientTaskWorker::discardInstall] the client install into \"%s\" ended without a record; "
                         "it left nothing", folder.constData());
        else if (removeTree(madeFolder))
            LOGBOOK_INFO("[ClientTaskWorker::discardInstall] the client install into \"%s\" ended without a record; "
                         "\"%s\", which it made, is removed", folder.constData(), made.constData());
        else
            LOGBOOK_ERROR("[ClientTaskWorker::discardInstall] the client install into \"%s\" ended without a record; "
                          "\"%s\", which it made, cannot be removed completely", folder.constData(), made.constData());
        return;
    }
    int removed = 0;
    QStringList left;
    removeAdded(QDir::cleanPath(info.installDir), QString(), entriesBefore, removed, left);
    if (left.isEmpty())
        LOGBOOK_INFO("[ClientTaskWorker::discardInstall] the client install into \"%s\" ended without a record; the %d "
                     "entries it added there are removed, what was there before stays",
                     folder.constData(), removed);
    else
        LOGBOOK_ERROR("[ClientTaskWorker::discardInstall] the client install into \"%s\" ended without a record; of "
                      "what it added there, these cannot be removed: %s",
                      folder.constData(), local(left.join(QStringLiteral(", "))).constData());
}

bool ClientTaskWorker::doUninstallTask()
{
    // No folder recorded means no uninstaller: never look for one at the root.
    if (info.uninstallDir.isEmpty()) {
        LOGBOOK_ERROR("[ClientTaskWorker::doUninstallTask] Uninstall app not exsit %s", uninstallerFileName);
        return false;
    }
    const QString uninstaller = findUninstaller();
    if (!QFileInfo::exists(uninstaller)) {
        LOGBOOK_ERROR("[ClientTaskWorker::doUninstallTask] Uninstall app not exsit %s",
                      uninstaller.toLocal8Bit().constData());
        return true;
    }
    if (!keepsClearOfData(info.uninstallDir, "doUninstallTask") || !keepsClearOfData(info.installDir, "doUninstallTask"))
        return false;

    QStringList arguments;
    arguments << QStringLiteral("silent") << info.arguments;

    QString failure;
    if (!runOwnProcess(uninstaller, arguments, failure)) {
        LOGBOOK_ERROR("[ClientTaskWorker::doUninstallTask] %s", local(failure).constData());
        return false;
    }
    return true;
}

void ClientTaskWorker::findInstalledFiles()
{
    if (!QFileInfo(info.installDir).isDir())
        return;

    // A file counts by its own name, never by the folders above it.
    const QStringList uninstallerNames = programFileNames(info.uninstallerName);
    const QStringList processNames = programFileNames(info.processName);

    // Breadth-first (see FolderWalk for links).
    FolderWalk walk(info.installDir);
    for (int i = 0; i < walk.size(); ++i) {
        if (stopFlag)
            return;
        if (!walk.enter(i))
            continue;

        const QFileInfoList entries = QDir(walk.path(i)).entryInfoList(
            QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::DirsFirst | QDir::Name);
        for (const QFileInfo &entry : entries) {
            if (stopFlag)
                return;
            if (entry.isDir()) {
                walk.addChild(i, entry);
                continue;
            }
            if (isNamed(entry.fileName(), uninstallerNames))
                foundUninstallDir = entry.absolutePath();
            else if (isNamed(entry.fileName(), processNames))
                foundClientExePath = entry.absoluteFilePath();
        }
    }
}

QString ClientTaskWorker::findUninstaller() const
{
    const QString exact = QStringLiteral("%1/%2").arg(info.uninstallDir, QLatin1String(uninstallerFileName));
    if (QFileInfo::exists(exact))
        return exact;
    // Otherwise the file the install search would take for it.
    const QStringList names = programFileNames(QLatin1String(uninstallerFileName));
    const QFileInfoList files = QDir(info.uninstallDir).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo &file : files) {
        if (isNamed(file.fileName(), names))
            return file.absoluteFilePath();
    }
    return exact;
}

bool ClientTaskWorker::uninstallExtraClient()
{
    const ClientInfo client = WSConfig::instance()->getClientInfo();
    if (client.uninst_extra_client == QLatin1String("false"))
        return false;

    scanExtraClient();
    LOGBOOK_INFO("[PluginAndClientMananger::uninstallExtraClient] Start uninstall extra client!");
    postText(tr("Start uninstall extra client!"));
    const QList<ExtraClientInfo> entries = extraClients;
    for (const ExtraClientInfo &entry : entries) {
        if (stopFlag)
            break;
        doUninstallExtraClient(entry);
    }
    return true;
}

void ClientTaskWorker::scanExtraClient()
{
    postText(tr("Scan Extra client!"));
    const ClientInfo client = WSConfig::instance()->getClientInfo();
    for (const QString &key : client.extraClientKeys) {
        ExtraClientInfo entry;
        entry.installLocation = readUninstallValue(key, QStringLiteral("InstallLocation"));
        entry.uninstallString = readUninstallValue(key, QStringLiteral("UninstallString"));
        entry.displayName = readUninstallValue(key, QStringLiteral("DisplayName"));
        entry.exists = QFileInfo::exists(entry.uninstallString);
        extraClients.append(entry);
    }
}

bool ClientTaskWorker::doUninstallExtraClient(const ExtraClientInfo &entry)
{
    if (!entry.exists)
        return true;

    postText(tr("start uninstall %1!").arg(entry.displayName));
    // A process object of its own, used on this thread only; what it writes is not wanted.
    platform::GroupProcess uninstaller;
    uninstaller.setStandardErrorFile(QProcess::nullDevice());
    startProgram(uninstaller, entry.uninstallString, {QStringLiteral("silent")});
    const int limitMs = childProcessWaitMs();
    QElapsedTimer timer;
    timer.start();
    while (uninstaller.state() == QProcess::Starting && !stopFlag && timer.elapsed() < limitMs)
        uninstaller.waitForStarted(qMin(waitSliceMs, remainingMs(timer, limitMs)));
    timer.restart();
    while (uninstaller.state() != QProcess::NotRunning && !stopFlag && timer.elapsed() < limitMs)
        uninstaller.waitForFinished(qMin(waitSliceMs, remainingMs(timer, limitMs)));
    postText(tr("%1 uninstall finished!").arg(entry.displayName));
    // Past its time, or stopped: it ends, and so does everything it started.
    if (uninstaller.state() != QProcess::NotRunning) {
        uninstaller.killGroup();
        uninstaller.waitForFinished(limitMs);
    }
    return true;
}
