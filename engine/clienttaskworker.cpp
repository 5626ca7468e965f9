#include "engine/clienttaskworker.h"

#include "engine/childprocesswait.h"
#include "engine/folderwalk.h"
#include "engine/paths.h"
#include "engine/wsconfig.h"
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

bool ClientTaskWorker::runOwnProcess(const QString &program, const QStringList &arguments,
                                     QByteArray &errorText)
{
    {
        QMutexLocker lock(&processMutex);
        if (stopFlag)
            return false;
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
        if (stopFlag && process->state() != QProcess::NotRunning) {
            process->killGroup();
            process->waitForFinished(limitMs);
        }
        ok = process->state() == QProcess::NotRunning && process->exitStatus() == QProcess::NormalExit
             && process->exitCode() == 0 && process->error() != QProcess::FailedToStart;
        readErrors();
        errorText = errorTail;
        if (errorText.isEmpty() && process->error() == QProcess::FailedToStart)
            errorText = process->errorString().toLocal8Bit();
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

    QByteArray errorText;
    if (!runOwnProcess(info.installerPath, arguments, errorText)) {
        LOGBOOK_ERROR("[ClientTaskWorker::doInstallTask] %s", errorText.constData());
        return false;
    }
    findInstalledFiles();
    // An install that left neither could never be started, found again or removed.
    if (foundClientExePath.isEmpty() && foundUninstallDir.isEmpty()) {
        LOGBOOK_ERROR("[ClientTaskWorker::doInstallTask] neither the client program \"%s\" nor the uninstaller "
                      "\"%s\" was found in \"%s\" after the install",
                      info.processName.toLocal8Bit().constData(), info.uninstallerName.toLocal8Bit().constData(),
                      info.installDir.toLocal8Bit().constData());
        return false;
    }
    return true;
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

    QStringList arguments;
    arguments << QStringLiteral("silent") << info.arguments;

    QByteArray errorText;
    if (!runOwnProcess(uninstaller, arguments, errorText)) {
        LOGBOOK_ERROR("[ClientTaskWorker::doUninstallTask] %s", errorText.constData());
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
