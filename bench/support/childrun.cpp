/*
 * Runs a program under the time tool with both output streams on /dev/null, waits for it and reads
 * the tool's figures back from a scratch file. Outcome.ok is set last, so every early return
 * reports a failed run. The wall time includes the start and end of the tool itself.
 */
#include "childrun.h"

#include "platform/argumentvector.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern char **environ;

ChildRun::Outcome ChildRun::run(const QString &program, const QStringList &arguments)
{
    static const QString timeTool = QStringLiteral("/usr/bin/time");
    if (!QFile::exists(timeTool)) {
        std::fprintf(stderr, "%s is missing (Debian package \"time\")\n", qPrintable(timeTool));
        std::exit(1);
    }
    QTemporaryDir scratch;
    const QString figures = scratch.filePath(QStringLiteral("figures"));
    // The -o file keeps the figures apart from stderr, which is discarded below. A line "1.50 0.25
    // 204800" gives 1.75 s of CPU time and a peak of 200 MiB.
    const ArgumentVector argv(timeTool, QStringList{QStringLiteral("-f"), QStringLiteral("%U %S %M"),
                                                    QStringLiteral("-o"), figures, program}
                                            + arguments);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Outcome outcome;
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv.program(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid)
        return outcome;
    // Taken before the figures are read, so that parsing them does not count as run time.
    outcome.seconds = timer.nsecsElapsed() / 1e9;

    QFile file(figures);
    if (!file.open(QIODevice::ReadOnly))
        return outcome;
    // A failing program makes time write "Command exited with non-zero status N" first.
    const QList<QByteArray> fields = file.readAll().trimmed().split('\n').last().split(' ');
    if (fields.size() != 3)
        return outcome;
    outcome.cpuSeconds = fields.at(0).toDouble() + fields.at(1).toDouble();
    outcome.peakMegabytes = fields.at(2).toDouble() / 1024.0; // kilobytes
    // time exits with the status of the program it ran, so this is the program's own result.
    outcome.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return outcome;
}
