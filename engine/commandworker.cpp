#include "engine/commandworker.h"

#include "engine/childprocesswait.h"
#include "tools/log/logcall.h"

#include <QProcess>

CommandWorker::CommandWorker(const QStringList &commands, QObject *parent)
    : QObject(parent)
    , commands(commands)
{
}

void CommandWorker::run()
{
    const QStringList list = commands;
    int succeeded = 0;
    for (const QString &command : list) {
        if (doCommad(command))
            ++succeeded;
    }
    emit commandWorkerFinished(succeeded == list.size() ? 0 : 1);
}

bool CommandWorker::doCommad(const QString &command)
{
    // The text is split like a command line into the program and its arguments; no shell
    // sees it.
    QStringList arguments = QProcess::splitCommand(command);
    if (arguments.isEmpty()) {
        LOGBOOK_ERROR("[CommandWorker::doCommad] %s", "no program in the command");
        return false;
    }
    const QString program = arguments.takeFirst();

    QProcess process;
    process.start(program, arguments, QIODevice::ReadWrite);
    const bool finished = process.waitForFinished(childProcessWaitMs());
    if (finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;

    QByteArray errorText = process.readAllStandardError();
    if (process.error() == QProcess::FailedToStart)
        errorText = process.errorString().toLocal8Bit();
    LOGBOOK_ERROR("[CommandWorker::doCommad] %s", errorText.constData());
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(-1);
    }
    return false;
}
