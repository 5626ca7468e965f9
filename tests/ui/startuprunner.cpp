/*
 * Starts the running test executable again with only the probe class selected, waits up to the
 * timeout, and turns the child's merged output into a StartupRun.
 */
#include "tests/ui/startuprunner.h"

#include <QCoreApplication>
#include <QtGlobal>

StartupRun runStartupProbe(const QString &mode, const QStringList &answers, QProcessEnvironment env,
                           int timeoutMs)
{
    env.insert(QStringLiteral("AW_PROBE_MODE"), mode);
    env.insert(QStringLiteral("AW_PROBE_ANSWERS"), answers.join(QLatin1Char(';')));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("-class"), QStringLiteral("StartupProbe")});

    StartupRun run;
    run.finished = child.waitForFinished(timeoutMs);
    if (!run.finished) {
        // An overrunning child is killed and waited for again, so its exit state and the output it
        // left can still be read; finished stays false.
        child.kill();
        child.waitForFinished(5000);
    }
    run.status = child.exitStatus();
    run.exitCode = child.exitCode();
    run.output = QString::fromUtf8(child.readAll());
    if (!run.finished || qEnvironmentVariableIsSet("AW_PROBE_VERBOSE"))
        qWarning("start-up probe did not finish; its output ends:\n%s", qPrintable(run.output.right(4000)));
    for (const QString &line : run.output.split(QLatin1Char('\n'))) {
        // The prefix is six characters with its space: "PROBE page 1" is kept as "page 1".
        if (line.startsWith(QLatin1String("PROBE ")))
            run.lines << line.mid(6);
    }
    return run;
}
