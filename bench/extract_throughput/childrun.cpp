/*
 * Starts a program with posix_spawn, waits for it with wait4 and turns the kernel's usage record
 * for that one child into an Outcome. Each early return leaves ok false, so callers must check ok
 * before using the figures.
 */
#include "childrun.h"

#include <QElapsedTimer>
#include <QFile>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char **environ;

ChildRun::Outcome ChildRun::run(const QString &program, const QStringList &arguments)
{
    Outcome outcome;
    // Owns the bytes that argv points into, so it must be complete before the pointers are taken
    // and must outlive the spawn call.
    std::vector<QByteArray> encoded { QFile::encodeName(program) };
    for (const QString &argument : arguments)
        encoded.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &bytes : encoded)
        argv.push_back(bytes.data());
    argv.push_back(nullptr);

    // The child's output goes nowhere: only its time and memory count.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return outcome;
    int status = 0;
    struct rusage usage {};
    // Unlike getrusage(RUSAGE_CHILDREN), wait4 reports this child alone, so an earlier, larger
    // child can't mask its peak.
    if (wait4(pid, &status, 0, &usage) != pid)
        return outcome;
    outcome.seconds = timer.nsecsElapsed() / 1e9;
    outcome.peakMegabytes = usage.ru_maxrss / 1024.0; // kilobytes on Linux
    outcome.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return outcome;
}
