/*
 * Finds 7zz on the PATH and runs it as a child process, blocking until it ends or a time limit
 * passes. A missing program, a failed start, a timeout, a crash and a non-zero exit code all come
 * back as false.
 */
#include "tests/support/sevenziptool.h"

#include <QProcess>
#include <QStandardPaths>

QString SevenZipTool::program()
{
    return QStandardPaths::findExecutable(QStringLiteral("7zz"));
}

// The 7zz command has to be the first argument, since two switches are inserted right after it: a,
// -t7z becomes a, -bd, -y, -t7z.
bool SevenZipTool::run(const QStringList &arguments, const QString &workingDirectory, QString *output)
{
    const QString path = program();
    if (path.isEmpty())
        return false;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    // -bd: no progress indicator; -y: yes to every question.
    process.start(path, QStringList { arguments.value(0), QStringLiteral("-bd"), QStringLiteral("-y") }
                            + arguments.mid(1));
    if (!process.waitForStarted(10000)) {
        if (output)
            *output = process.errorString();
        return false;
    }
    // The child reads end-of-file on its standard input, so it can't hang waiting for an answer.
    process.closeWriteChannel();
    const bool finished = process.waitForFinished(120000);
    if (!finished)
        process.kill();
    // Collects the child after a kill; after a normal end it returns at once.
    process.waitForFinished(1000);
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}
