/*
 * Takes a Linux write lease through fcntl on a descriptor of its own, and until the object is
 * destroyed ignores SIGIO, whose default action would end the process.
 */
#include "tests/support/heldlease.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

HeldLease::HeldLease(const QString &path)
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGIO, &ignore, &before);
    fd = ::open(QFile::encodeName(path).constData(), O_RDWR);
    held = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
    if (!held)
        error = std::strerror(errno);
}

HeldLease::~HeldLease()
{
    letGo();
    ::sigaction(SIGIO, &before, nullptr);
}

void HeldLease::letGo()
{
    // A repeated call, such as the destructor's after an explicit one, finds -1 and does nothing.
    if (fd < 0)
        return;
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::close(fd);
    fd = -1;
}
