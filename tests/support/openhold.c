/* Loaded into a program under test with LD_PRELOAD: the first read-only open of a path that
 * ends with $AW_HOLD_OPEN waits until the file $AW_HOLD_GATE exists (two minutes at most). It
 * creates "$AW_HOLD_GATE.held" when it starts to wait, so the test knows where the program is.
 * With $AW_HOLD_CALL "link" or "unlink" the first link(2) that gives such a path a second
 * name, or unlink(2) of one where something is, waits instead. With $AW_HOLD_WRITES set, an
 * open for writing counts too. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static atomic_int held;

static void hold_if_named(const char *path, const char *call)
{
    const char *end = getenv("AW_HOLD_OPEN");
    const char *gate = getenv("AW_HOLD_GATE");
    const char *held_call = getenv("AW_HOLD_CALL");
    if (!held_call || !*held_call)
        held_call = "open";
    if (!path || !end || !gate || !*end || strcmp(call, held_call) != 0)
        return;
    const size_t length = strlen(path), endLength = strlen(end);
    if (length < endLength || strcmp(path + length - endLength, end) != 0 || atomic_exchange(&held, 1) != 0)
        return;
    const int saved = errno;
    char mark[4096];
    snprintf(mark, sizeof mark, "%s.held", gate);
    const int fd = (int)syscall(SYS_openat, AT_FDCWD, mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
    const struct timespec pause = {0, 5 * 1000 * 1000};
    for (int i = 0; i < 24000 && access(gate, F_OK) != 0; ++i)
        nanosleep(&pause, NULL);
    errno = saved;
}

/* Straight to the kernel: no lookup of the next definition, which is unsafe while a sanitizer
 * runtime is still starting. */
static int open_at(int dir, const char *path, int flags, mode_t mode)
{
    if ((flags & O_ACCMODE) == O_RDONLY || getenv("AW_HOLD_WRITES"))
        hold_if_named(path, "open");
    return (int)syscall(SYS_openat, dir, path, flags, mode);
}

int link(const char *from, const char *to)
{
    hold_if_named(from, "link");
    return (int)syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0);
}

int unlink(const char *path)
{
    struct stat status;
    if (lstat(path, &status) == 0)
        hold_if_named(path, "unlink");
    return (int)syscall(SYS_unlinkat, AT_FDCWD, path, 0);
}

#define MODE_ARGUMENT(flags, mode)                          \
    mode_t mode = 0;                                        \
    if ((flags) & (O_CREAT | __O_TMPFILE)) {                \
        va_list arguments;                                  \
        va_start(arguments, flags);                         \
        mode = (mode_t)va_arg(arguments, int);              \
        va_end(arguments);                                  \
    }

int open(const char *path, int flags, ...)
{
    MODE_ARGUMENT(flags, mode)
    return open_at(AT_FDCWD, path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    MODE_ARGUMENT(flags, mode)
    return open_at(AT_FDCWD, path, flags | O_LARGEFILE, mode);
}

int openat(int dir, const char *path, int flags, ...)
{
    MODE_ARGUMENT(flags, mode)
    return open_at(dir, path, flags, mode);
}

int openat64(int dir, const char *path, int flags, ...)
{
    MODE_ARGUMENT(flags, mode)
    return open_at(dir, path, flags | O_LARGEFILE, mode);
}
