/*
 * Turns termination signals into an orderly end of the program. The handler sends the signal
 * number as one byte through a socket pair, and a notifier in the event loop reads it and stops
 * the work, because a handler may call only async-signal-safe functions.
 */
#include "ui/terminationsignals.h"

#include "engine/pluginandclientmananger.h"
#include "tools/log/logcall.h"
#include "ui/appexit.h"
#include "ui/updatedialog.h"

#include <QApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The handler writes to [0] and the notifier reads from [1]; -1 means not set up yet.
int signalPipe[2] = {-1, -1};

extern "C" void onTerminationSignal(int number)
{
    // write() may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    const char byte = char(number);
    (void)!::write(signalPipe[0], &byte, 1);
    errno = saved;
}

// What Cancel on the progress page does: stop the tasks, then end.
void endAsCancel(int number)
{
    LOGBOOK_INFO("[watchTerminationSignals] signal %d: the run is stopped and the program ends", number);
    // A self-update under way: its Cancel removes what the download wrote, then ends.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (auto *update = qobject_cast<UpdateDialog *>(window)) {
            // cancel() ends the program itself, so the task manager below is not reached.
            update->cancel();
            return;
        }
    }
    PluginAndClientMananger *manager = PluginAndClientMananger::instance();
    if (manager->setupStepCount() > 0)
        manager->stopSetupTask();
    if (manager->uninstallStepCount() > 0)
        manager->stopUninstallTask();
    appExit(0);
}

} // namespace

void watchTerminationSignals()
{
    if (signalPipe[0] >= 0)
        return;
    // On failure no handler is installed, so the signals keep the action they had.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        LOGBOOK_ERROR("[watchTerminationSignals] no pipe for the signals, they end the program at once");
        return;
    }
    ::fcntl(signalPipe[0], F_SETFL, ::fcntl(signalPipe[0], F_GETFL) | O_NONBLOCK);
    auto *notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier] {
        char byte = 0;
        if (::read(signalPipe[1], &byte, 1) != 1)
            return;
        // Once: the end is under way.
        notifier->setEnabled(false);
        endAsCancel(int(byte));
    });

    // Handlers come last: by the first signal the pair and its notifier exist, and the handler has
    // a valid descriptor.
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets restartable system calls resume after the handler instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}
