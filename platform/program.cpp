#include "platform/program.h"

#include "platform/argumentvector.h"


#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>
#include <sys/wait.h>
#include <thread>

extern char **environ;

namespace platform {

QString programSuffix()
{
    return QString();
}

bool startDetachedProgram(const QString &program, const QStringList &arguments, QString *error)
{
    const ArgumentVector argv(program, arguments);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);

    // The exec itself happens before posix_spawn returns, so its failure comes back here.
    pid_t pid = 0;
    const int result = posix_spawn(&pid, argv.program(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0) {
        if (error)
            *error = qt_error_string(result);
        return false;
    }

    // Should this process live on, the program's end is collected so that it leaves no zombie.
    std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    if (error)
        error->clear();
    return true;
}

GroupProcess::GroupProcess(QObject *parent)
    : QProcess(parent)
{
}

void GroupProcess::killGroup()
{
    const qint64 pid = processId();
    if (state() == QProcess::NotRunning || pid <= 0)
        return;
    // The group bears the program's id once the child has made it; until then the program has
    // started nothing, and the kill of the program alone does.
    ::kill(-pid_t(pid), SIGKILL);
    kill();
}

void GroupProcess::setupChildProcess()
{
    // In the child, before the program replaces it.
    ::setpgid(0, 0);
}

} // namespace platform
