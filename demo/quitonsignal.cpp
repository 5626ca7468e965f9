/*
 * Carries SIGINT and SIGTERM into the event loop over a socket pair: handle() writes a byte to one
 * end, and the notifier on the other end calls onSignal(), which quits the application.
 */
#include "demo/quitonsignal.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

int QuitOnSignal::s_fds[2] = {-1, -1};
volatile sig_atomic_t QuitOnSignal::s_received = 0;

QuitOnSignal::QuitOnSignal(QObject *parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, s_fds) != 0)
        return;
    m_notifier = new QSocketNotifier(s_fds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitOnSignal::onSignal);

    struct sigaction action = {};
    action.sa_handler = &QuitOnSignal::handle;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

QuitOnSignal::~QuitOnSignal()
{
    // The default handling returns before the descriptors close, so a late signal does not make
    // handle() write to a closed one.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    for (int &fd : s_fds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void QuitOnSignal::handle(int)
{
    s_received = 1;
    const char byte = 1;
    if (s_fds[0] >= 0)
        (void)!::write(s_fds[0], &byte, 1);
}

void QuitOnSignal::onSignal()
{
    // An unread byte would keep the notifier firing.
    char byte;
    (void)!::read(s_fds[1], &byte, 1);
    QCoreApplication::quit();
}
